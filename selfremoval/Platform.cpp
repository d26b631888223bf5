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

// Windows 95, 98 and Me have the token calls only as stubs that fail.
bool HasTokens(IServices& services)
{
    HANDLE token;
    if (!services.OpenProcessToken(services.GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    services.CloseHandle(token);
    return true;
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
    if (!SaysNt(version) && !HasTokens(services))
        return Platform::Windows9x;
    if (SaysWindows2000OrLater(version) || CanProtectAccessList(services))
        return Platform::Windows2000OrLater;
    return Platform::WindowsNt4;
}
