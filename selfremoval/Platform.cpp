#include "Platform.h"

namespace
{
constexpr BYTE WINDOWS_2000_MAJOR = 5;

// The 9x platform sets the top bit of GetVersion's answer; the NT family
// doesn't. The low byte is the major version.
bool SaysNt(DWORD version)
{
    return (version & 0x80000000u) == 0;
}

bool SaysWindows2000OrLater(DWORD version)
{
    return SaysNt(version) && LOBYTE(LOWORD(version)) >= WINDOWS_2000_MAJOR;
}

enum class Tokens
{
    Present,
    Missing, // the 9x platform
    Unknown
};

// Windows 95, 98 and Me have the token calls only as stubs, which fail with
// ERROR_CALL_NOT_IMPLEMENTED, the error that the 9x platform's unimplemented
// Win32 calls leave; the lookup leaves it too where the call isn't there at
// all. The NT family implements the call: it fails there only for another
// reason (access denied, no memory), which proves nothing either way.
Tokens FindTokens(IServices& services)
{
    HANDLE token;
    if (services.OpenProcessToken(services.GetCurrentProcess(), TOKEN_QUERY, &token)) {
        services.CloseHandle(token);
        return Tokens::Present;
    }
    return services.GetLastError() == ERROR_CALL_NOT_IMPLEMENTED ? Tokens::Missing
                                                                  : Tokens::Unknown;
}

// The call that protects an access list came with Windows 2000.
bool CanProtectAccessList(IServices& services)
{
    SECURITY_DESCRIPTOR probe;
    return services.InitializeSecurityDescriptor(&probe, SECURITY_DESCRIPTOR_REVISION) &&
           services.SetSecurityDescriptorControl(&probe, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}
}

Platform FindPlatform(IServices& services)
{
    const DWORD version = services.GetVersion();
    if (!SaysNt(version)) {
        const Tokens tokens = FindTokens(services);
        if (tokens == Tokens::Missing)
            return Platform::Windows9x;
        if (tokens == Tokens::Unknown)
            return Platform::Unknown;
    }
    if (SaysWindows2000OrLater(version) || CanProtectAccessList(services))
        return Platform::Windows2000OrLater;
    return Platform::WindowsNt4;
}
