#pragma once

#include "Services.h"

// An open file and the services that close it. Close() is called where the
// work with the file ends; the destructor closes a file still open on any
// other way out, an exception's included.
class CFileHandle
{
public:
    // What CreateFileA returned, INVALID_HANDLE_VALUE included.
    CFileHandle(IServices& services, HANDLE file) : m_services(services), m_file(file) {}
    ~CFileHandle() { Close(); }

    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;

    bool IsOpen() const { return m_file != INVALID_HANDLE_VALUE; }
    HANDLE Handle() const { return m_file; }

    // The result is not examined: a close that fails leaves nothing to do.
    void Close()
    {
        if (IsOpen())
            m_services.CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
    }

private:
    IServices& m_services;
    HANDLE m_file;
};

// Every byte written, or false: a write cut short counts as failed.
inline bool WriteWhole(IServices& services, HANDLE file, const char* data, DWORD size)
{
    DWORD written = 0;
    return services.WriteFile(file, data, size, &written, nullptr) && written == size;
}
