#include "Win32Services.h"

CWin32Services g_win32Services;

LSTATUS CWin32Services::RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition)
{
    return ::RegCreateKeyExA(key, subKey, reserved, keyClass, options, access, security, result, disposition);
}

LSTATUS CWin32Services::RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    return ::RegOpenKeyExA(key, subKey, options, access, result);
}

LSTATUS CWin32Services::RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    return ::RegQueryValueExA(key, valueName, reserved, type, data, dataSize);
}

LSTATUS CWin32Services::RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize)
{
    return ::RegSetValueExA(key, valueName, reserved, type, data, dataSize);
}

LSTATUS CWin32Services::RegDeleteKeyA(HKEY key, LPCSTR subKey)
{
    return ::RegDeleteKeyA(key, subKey);
}

LSTATUS CWin32Services::RegDeleteValueA(HKEY key, LPCSTR valueName)
{
    return ::RegDeleteValueA(key, valueName);
}

LSTATUS CWin32Services::RegCloseKey(HKEY key)
{
    return ::RegCloseKey(key);
}

BOOL CWin32Services::DeleteFileA(LPCSTR path)
{
    return ::DeleteFileA(path);
}

BOOL CWin32Services::RemoveDirectoryA(LPCSTR path)
{
    return ::RemoveDirectoryA(path);
}

HANDLE CWin32Services::CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile)
{
    return ::CreateFileA(path, access, shareMode, security, disposition, flagsAndAttributes, templateFile);
}

BOOL CWin32Services::WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    return ::WriteFile(file, data, size, written, overlapped);
}

BOOL CWin32Services::CloseHandle(HANDLE handle)
{
    return ::CloseHandle(handle);
}

DWORD CWin32Services::GetFileAttributesA(LPCSTR path)
{
    return ::GetFileAttributesA(path);
}

BOOL CWin32Services::SetFileAttributesA(LPCSTR path, DWORD attributes)
{
    return ::SetFileAttributesA(path, attributes);
}

DWORD CWin32Services::GetModuleFileNameA(HMODULE module, LPSTR path, DWORD size)
{
    return ::GetModuleFileNameA(module, path, size);
}

BOOL CWin32Services::CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES processSecurity, LPSECURITY_ATTRIBUTES threadSecurity, BOOL inheritHandles, DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION processInformation)
{
    return ::CreateProcessA(application, commandLine, processSecurity, threadSecurity, inheritHandles, creationFlags, environment, currentDirectory, startupInfo, processInformation);
}

BOOL CWin32Services::SetThreadPriority(HANDLE thread, int priority)
{
    return ::SetThreadPriority(thread, priority);
}

HANDLE CWin32Services::GetCurrentThread()
{
    return ::GetCurrentThread();
}

BOOL CWin32Services::SetPriorityClass(HANDLE process, DWORD priorityClass)
{
    return ::SetPriorityClass(process, priorityClass);
}

HMODULE CWin32Services::GetModuleHandleA(LPCSTR moduleName)
{
    return ::GetModuleHandleA(moduleName);
}

HANDLE CWin32Services::GetCurrentProcess()
{
    return ::GetCurrentProcess();
}

DWORD CWin32Services::ResumeThread(HANDLE thread)
{
    return ::ResumeThread(thread);
}

BOOL CWin32Services::CharToOemA(LPCSTR source, LPSTR destination)
{
    return ::CharToOemA(source, destination);
}

int CWin32Services::MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    return ::MessageBoxA(owner, text, caption, type);
}
