#include "PrivateFileSecurity.h"

#include <cstring>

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

// A SID's bytes: the revision, the count of its parts, the authority, then
// the parts.
DWORD SidSize(PSID sid)
{
    constexpr DWORD FIXED_PART = 8;
    return FIXED_PART + sizeof(DWORD) * static_cast<const BYTE*>(sid)[1];
}

bool IsSameSid(PSID one, const WellKnownSid& other)
{
    return SidSize(one) == SidSize(Sid(other)) && std::memcmp(one, &other, SidSize(one)) == 0;
}
}

bool CPrivateFileSecurity::Build(IServices& services, Platform platform)
{
    return ReadOwner(services) && BuildAccessList(services) && BuildDescriptor(services, platform);
}

// The owner the program's token gives what it creates: the administrators
// for an elevated run on Vista and later, the user for a limited one. Not
// the token's user: that user's programs that run without elevation carry
// the same SID, and could change a script that runs elevated.
bool CPrivateFileSecurity::ReadOwner(IServices& services)
{
    HANDLE token;
    if (!services.OpenProcessToken(services.GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size;
    const BOOL read =
        services.GetTokenInformation(token, TokenOwner, &m_owner, sizeof m_owner, &size);
    services.CloseHandle(token);
    return read != FALSE;
}

PSID CPrivateFileSecurity::Owner()
{
    return m_owner.record.Owner;
}

// The system and the administrators, so that the interpreter, elevated or
// run by the system, may read and delete the file; the owner, when another,
// so that a limited user's own run may too.
bool CPrivateFileSecurity::BuildAccessList(IServices& services)
{
    if (!services.InitializeAcl(AccessList(), sizeof m_accessList, ACL_REVISION))
        return false;
    const auto grant = [&](PSID sid) {
        return services.AddAccessAllowedAce(AccessList(), ACL_REVISION, FILE_ALL_ACCESS, sid) !=
               FALSE;
    };
    if (!grant(Sid(LOCAL_SYSTEM)) || !grant(Sid(ADMINISTRATORS)))
        return false;
    const bool ownerGranted =
        IsSameSid(Owner(), LOCAL_SYSTEM) || IsSameSid(Owner(), ADMINISTRATORS);
    return ownerGranted || grant(Owner());
}

// Windows 2000 and later add the folder's inheritable entries to a given
// access list unless it is protected; NT 4.0 adds none, and has no call to
// protect it.
bool CPrivateFileSecurity::BuildDescriptor(IServices& services, Platform platform)
{
    if (!services.InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !services.SetSecurityDescriptorOwner(&m_descriptor, Owner(), FALSE) ||
        !services.SetSecurityDescriptorDacl(&m_descriptor, TRUE, AccessList(), FALSE))
        return false;
    if (platform == Platform::Windows2000OrLater &&
        !services.SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED,
                                               SE_DACL_PROTECTED))
        return false;
    m_attributes.nLength = sizeof m_attributes;
    m_attributes.lpSecurityDescriptor = &m_descriptor;
    m_attributes.bInheritHandle = FALSE;
    return true;
}
