#pragma once

#include <windows.h>

// What GetVersion's answer says of the system.

// The 9x platform (Windows 95, 98, Me) sets the top bit; the NT family doesn't.
inline bool IsNtPlatform(DWORD version)
{
    return (version & 0x80000000u) == 0;
}

// Windows 2000 and later: NT 5.0 on. The low byte is the major version.
inline bool IsWindows2000OrLater(DWORD version)
{
    constexpr BYTE WINDOWS_2000_MAJOR = 5;
    return IsNtPlatform(version) && LOBYTE(LOWORD(version)) >= WINDOWS_2000_MAJOR;
}
