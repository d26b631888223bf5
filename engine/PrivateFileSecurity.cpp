#include "PrivateFileSecurity.h"

#include "WindowsVersion.h"

namespace
{
// A SID as the system lays one out, for the two well-known ones with at most
// two parts after the authority.
struct WellKnownSid
{
    BYTE revision;
    BYTE subAuthorityCount;
    SID_IDENTIFIER_AUTHORITY authority;
    DWORD subAuthorities[2];
};

// S-1-5-18, the system itself.
const WellKnownSid LOCAL_SYSTEM = { SID_REVISION, 1, SECURITY_NT_AUTHORITY,
                                    { SECURITY_LOCAL_SYSTEM_RID, 0 } };
// S-1-5-32-544, the administrators of the machine.
const WellKnownSid ADMINISTRATORS = { SID_REVISION, 2, SECURITY_NT_AUTHORITY,
                                      { SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS } };

PSID Sid(const WellKnownSid& sid)
{
    // The calls take the SID to copy it; they never write it.
    return const_cast<WellKnownSid*>(&sid);
}
}

bool CPrivateFileSecurity::Build(IServices& services, DWORD version)
{
    return ReadUser(services) && BuildAccessList(services) && BuildDescriptor(services, version);
}

// The user of the program's own token: for a program run elevated with
// another account's password, that account.
bool CPrivateFileSecurity::ReadUser(IServices& services)
{
    HANDLE token;
    if (!services.OpenProcessToken(services.GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size;
    const BOOL read = services.GetTokenInformation(token, TokenUser, m_user, sizeof m_user, &size);
    services.CloseHandle(token);
    return read != FALSE;
}

PSID CPrivateFileSecurity::User()
{
    return reinterpret_cast<TOKEN_USER*>(m_user)->User.Sid;
}

// The system and the administrators, so that the interpreter, elevated or
// run by the system, may read and delete the file; the user, so that a
// limited user's own run may too.
bool CPrivateFileSecurity::BuildAccessList(IServices& services)
{
    if (!services.InitializeAcl(AccessList(), sizeof m_accessList, ACL_REVISION))
        return false;
    const PSID granted[] = { Sid(LOCAL_SYSTEM), Sid(ADMINISTRATORS), User() };
    for (PSID sid : granted) {
        if (!services.AddAccessAllowedAce(AccessList(), ACL_REVISION, FILE_ALL_ACCESS, sid))
            return false;
    }
    return true;
}

// Windows 2000 and later add the folder's inheritable entries to a given
// access list unless it is protected; NT 4.0 adds none, and has no call to
// protect it.
bool CPrivateFileSecurity::BuildDescriptor(IServices& services, DWORD version)
{
    if (!services.InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !services.SetSecurityDescriptorOwner(&m_descriptor, User(), FALSE) ||
        !services.SetSecurityDescriptorDacl(&m_descriptor, TRUE, AccessList(), FALSE))
        return false;
    if (IsWindows2000OrLater(version) &&
        !services.SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED,
                                               SE_DACL_PROTECTED))
        return false;
    m_attributes.nLength = sizeof m_attributes;
    m_attributes.lpSecurityDescriptor = &m_descriptor;
    m_attributes.bInheritHandle = FALSE;
    return true;
}
