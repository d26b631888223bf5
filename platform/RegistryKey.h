#pragma once

#include "Services.h"

// An open registry key and the services that close it. Close() is called
// where the work with the key ends; the destructor closes a key still open
// on any other way out, an exception's included.
class CRegistryKey
{
public:
    // A handle that a successful create or open call returned.
    CRegistryKey(IServices& services, HKEY key) : m_services(services), m_key(key) {}
    ~CRegistryKey() { Close(); }

    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    HKEY Handle() const { return m_key; }

    // The result is not examined: a close that fails leaves nothing to do.
    void Close()
    {
        if (m_key != nullptr)
            m_services.RegCloseKey(m_key);
        m_key = nullptr;
    }

private:
    IServices& m_services;
    HKEY m_key;
};
