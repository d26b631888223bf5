#pragma once

#include "Platform.h"

// The security of a new file that only the system, the administrators and the
// owner the program's token gives what it creates may open: that owner owns
// it, and its access list names those and takes nothing from the folder the
// file lies in. It holds everything its descriptor points to, so it must
// outlive the call that creates the file.
class CPrivateFileSecurity
{
public:
    CPrivateFileSecurity() = default;
    CPrivateFileSecurity(const CPrivateFileSecurity&) = delete;
    CPrivateFileSecurity& operator=(const CPrivateFileSecurity&) = delete;

    // False when any part of it can't be made.
    bool Build(IServices& services, Platform platform);

    LPSECURITY_ATTRIBUTES Attributes() { return &m_attributes; }

private:
    bool ReadOwner(IServices& services);
    bool BuildAccessList(IServices& services);
    bool BuildDescriptor(IServices& services, Platform platform);
    PSID Owner();
    PACL AccessList() { return reinterpret_cast<PACL>(m_accessList); }

    // The token's owner record, then the SID it points to.
    struct
    {
        TOKEN_OWNER record;
        BYTE sid[SECURITY_MAX_SID_SIZE];
    } m_owner;
    // Room for three entries of the longest SID.
    DWORD m_accessList[(sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) +
                                           SECURITY_MAX_SID_SIZE)) /
                       sizeof(DWORD)];
    SECURITY_DESCRIPTOR m_descriptor;
    SECURITY_ATTRIBUTES m_attributes;
};
