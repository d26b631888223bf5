#pragma once

#include <windows.h>

// The system services that the uninstall engine calls: registry, files,
// processes and message boxes. Each operation has the name, arguments and
// result of the Win32 call it stands for, and success is judged as Windows
// defines it (a registry call succeeds on ERROR_SUCCESS, a file or process
// call on non-zero), so the engine reads like the list of calls it makes.
class IServices
{
public:
    // Registry (advapi32).
    virtual LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass,
                                    DWORD options, REGSAM access,
                                    LPSECURITY_ATTRIBUTES security, PHKEY result,
                                    LPDWORD disposition) = 0;
    virtual LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access,
                                  PHKEY result) = 0;
    virtual LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved,
                                     LPDWORD type, LPBYTE data, LPDWORD dataSize) = 0;
    virtual LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type,
                                   const BYTE* data, DWORD dataSize) = 0;
    virtual LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) = 0;
    virtual LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName) = 0;
    virtual LSTATUS RegCloseKey(HKEY key) = 0;

    // Files (kernel32).
    virtual BOOL DeleteFileA(LPCSTR path) = 0;
    virtual BOOL RemoveDirectoryA(LPCSTR path) = 0;
    virtual HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD shareMode,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition,
                               DWORD flagsAndAttributes, HANDLE templateFile) = 0;
    virtual BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                           LPOVERLAPPED overlapped) = 0;
    virtual BOOL CloseHandle(HANDLE handle) = 0;
    virtual DWORD GetFileAttributesA(LPCSTR path) = 0;
    virtual BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) = 0;

    // Processes (kernel32).
    virtual DWORD GetModuleFileNameA(HMODULE module, LPSTR path, DWORD size) = 0;
    virtual HMODULE GetModuleHandleA(LPCSTR moduleName) = 0;
    virtual BOOL CreateProcessA(LPCSTR application, LPSTR commandLine,
                                LPSECURITY_ATTRIBUTES processSecurity,
                                LPSECURITY_ATTRIBUTES threadSecurity, BOOL inheritHandles,
                                DWORD creationFlags, LPVOID environment,
                                LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                                LPPROCESS_INFORMATION processInformation) = 0;
    virtual BOOL SetThreadPriority(HANDLE thread, int priority) = 0;
    virtual HANDLE GetCurrentThread() = 0;
    virtual BOOL SetPriorityClass(HANDLE process, DWORD priorityClass) = 0;
    virtual HANDLE GetCurrentProcess() = 0;
    virtual DWORD ResumeThread(HANDLE thread) = 0;

    // Text in the code page of the command interpreter (user32).
    virtual BOOL CharToOemA(LPCSTR source, LPSTR destination) = 0;

    // Message boxes (user32).
    virtual int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) = 0;

protected:
    ~IServices() = default;
};
