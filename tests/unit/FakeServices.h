#pragma once

#include "platform/Services.h"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

// The system as the engine sees it, in memory: a registry, a file set, the
// process calls and message boxes answered from a script. Every call is
// recorded as one readable line, any single call can be made to fail, and
// every handle handed out is tracked until it is closed.
class CFakeServices final : public IServices
{
public:
    struct Value
    {
        DWORD type;
        std::string bytes;
    };
    struct Box
    {
        HWND owner;
        std::wstring text; // the UTF-16 code units the system got
        std::wstring caption;
        UINT type;
        bool expected; // false when no answer was scripted for it
    };
    struct ProcessStart
    {
        std::string application; // "null" for none
        std::string commandLine;
        bool securityNull;
        BOOL inheritHandles;
        DWORD creationFlags;
        bool environmentNull;
        std::string currentDirectory;
        STARTUPINFOA startup;
    };

    CFakeServices();

    // The registry. Keys are named by root and path; case is ignored, as are
    // trailing backslashes.
    void AddKey(HKEY root, const std::string& path);
    void SetValue(HKEY root, const std::string& path, const std::string& name, DWORD type,
                  const std::string& bytes);
    void SetString(HKEY root, const std::string& path, const std::string& name,
                   const std::string& text); // REG_SZ with its terminating zero
    void RemoveValue(HKEY root, const std::string& path, const std::string& name);
    bool HasKey(HKEY root, const std::string& path) const;
    const Value* FindValue(HKEY root, const std::string& path, const std::string& name) const;
    std::vector<std::string> ValueNames(HKEY root, const std::string& path) const;

    // Files and folders. Paths ignore case, and repeated backslashes count as one.
    void AddFile(const std::string& path, const std::string& bytes = "",
                 DWORD attributes = FILE_ATTRIBUTE_NORMAL);
    void LockFile(const std::string& path); // in use: can't be deleted
    void UnlockFile(const std::string& path); // no longer in use
    void AddFolder(const std::string& path);
    bool HasFile(const std::string& path) const;
    bool HasFolder(const std::string& path) const;
    std::string FileBytes(const std::string& path) const;
    DWORD FileAttributes(const std::string& path) const;
    // The security descriptor a file was created with, as SDDL text; empty
    // when it was created without one.
    std::string FileSecurity(const std::string& path) const;
    // The access list SetKernelObjectSecurity gave a folder, as SDDL text;
    // empty when none was set.
    std::string FolderSecurity(const std::string& path) const;

    // Makes one call fail: the occurrence-th call of that name whose first
    // text argument (subkey, value name or path) equals argument, or any
    // argument when it is empty.
    void Fail(const std::string& call, const std::string& argument = "", int occurrence = 1);
    // Makes memory run out at one call, chosen as by Fail: the call throws
    // std::bad_alloc, as an allocation of the engine's right before it would.
    void RunOutOfMemory(const std::string& call, const std::string& argument = "",
                        int occurrence = 1);

    // The process ends at the call'th recorded call, counted from now (0:
    // the next): that call throws Halted and has no effect, while every
    // call before it keeps its effect, as when the process is ended there.
    // Whatever the unwinding calls then fails without effect, but closes.
    struct Halted
    {
    };
    void HaltAt(size_t call);
    // What the system does when the process has ended: its handles closed,
    // and each script it released run: the program file deleted, its
    // folder removed if empty, the script deleted (a script never released
    // never runs). The fake answers again.
    void EndProcess();

    // What was handed to the next restart (MoveFileExA), in order, and the
    // restart itself: those entries carried out in order (a folder only if
    // empty), then WININIT.INI's "NUL=" lines in the Windows directory.
    std::vector<std::string> restartDeletes;
    void Restart();

    // The answers of the coming message boxes, in order.
    void Answer(int answer) { m_answers.push_back(answer); }

    // The program's own path as GetModuleFileNameA reports it; result overrides
    // its return value when set (>= 0).
    std::string modulePath = "C:\\Program Files\\OLM\\OLMKill.exe";
    long moduleResult = -1;
    // The name the loader knows the program by, which GetModuleHandleA finds
    // it under; empty: modulePath. It differs where the ANSI path is a
    // look-alike of the real one.
    std::string loadedModuleName;

    // The calls this system lacks: each fails as the system's stub does,
    // with ERROR_CALL_NOT_IMPLEMENTED (the token and descriptor calls on
    // Windows 95 and 98, the descriptor's control bits on NT 4.0).
    std::set<std::string> missingCalls;
    // The short (8.3) forms of paths, by path as the file system compares
    // it; a file or folder without one answers its own path, as on a volume
    // that makes no short names.
    std::map<std::string, std::string> shortPaths;
    // The attributes of folders that a test sets, by path as named (a
    // junction's reparse point); the others are plain.
    std::map<std::string, DWORD> folderAttributes;
    void AddShortPath(const std::string& path, const std::string& shortPath);

    // GetVersion's answer: Windows 10 (10.0, build 19045) unless a test says.
    DWORD version = 0x4A65000A;
    // What GetWindowsDirectoryA and GetSystemDirectoryA answer.
    std::string windowsDirectory = "C:\\Windows";
    std::string systemDirectory = "C:\\Windows\\system32";
    // The process's current directory: a path without a drive, or without a
    // folder, names a file there, as the system resolves it.
    std::string currentDirectory = "C:\\";
    // The flags of each volume by its root ("C:\\", "\\\\server\\share\\");
    // asking for any other fails. C: is NTFS.
    static const DWORD NTFS_FLAGS = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES |
                                    FILE_UNICODE_ON_DISK | FILE_PERSISTENT_ACLS |
                                    FILE_FILE_COMPRESSION;
    std::map<std::string, DWORD> volumes = { { "C:\\", NTFS_FLAGS } };
    // The user of the process's token, and the owner it gives what it
    // creates: the user, unless a test makes the token an elevated one.
    std::string userSid = "S-1-5-21-1004336348-1177238915-682003330-1001";
    std::string ownerSid = userSid;
    // What a write that succeeds takes at most: less than it is given is a
    // short write.
    DWORD writtenAtMost = MAXDWORD;
    // The ANSI code page of the text calls, MultiByteToWideChar's CP_ACP
    // among them; the system's unless a test says. A double-byte system's
    // OEM code page is its ANSI one (932 in Japan): the OEM conversions then
    // leave the text as it is.
    UINT codePage = CP_ACP;

    // What happened.
    std::vector<std::string> calls;
    std::vector<Box> boxes;
    std::vector<ProcessStart> processStarts;
    int badHandleUses = 0; // closes or uses of handles that aren't open
    // For each process start, whether its main thread was resumed.
    std::vector<bool> processResumed;
    std::vector<bool> scriptRan;

    std::vector<std::string> CallsNamed(const std::string& name) const;
    // Where the first call of that name is in calls; calls.size() when none.
    size_t FirstCall(const std::string& name) const;
    bool Called(const std::string& name) const { return !CallsNamed(name).empty(); }
    std::vector<std::string> OpenHandles() const; // what is still open, readable
    void ClearCalls() { calls.clear(); }

    // IServices.
    LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass,
                            DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES security,
                            PHKEY result, LPDWORD disposition) override;
    LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access,
                          PHKEY result) override;
    LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type,
                             LPBYTE data, LPDWORD dataSize) override;
    LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type,
                           const BYTE* data, DWORD dataSize) override;
    LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) override;
    LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName) override;
    LSTATUS RegCloseKey(HKEY key) override;

    BOOL DeleteFileA(LPCSTR path) override;
    // The error each failing call of the fake leaves, as the system's would:
    // not recorded.
    DWORD GetLastError() override;
    BOOL MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags) override;
    BOOL RemoveDirectoryA(LPCSTR path) override;
    HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD shareMode,
                       LPSECURITY_ATTRIBUTES security, DWORD disposition,
                       DWORD flagsAndAttributes, HANDLE templateFile) override;
    BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                   LPOVERLAPPED overlapped) override;
    BOOL ReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD read,
                  LPOVERLAPPED overlapped) override;
    // From the start or the end, within the file.
    DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) override;
    BOOL SetEndOfFile(HANDLE file) override;
    BOOL GetFileInformationByHandle(HANDLE file,
                                    LPBY_HANDLE_FILE_INFORMATION information) override;
    BOOL CloseHandle(HANDLE handle) override;
    DWORD GetFileAttributesA(LPCSTR path) override;
    BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) override;
    DWORD GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size) override;
    // A folder's entries, "." and ".." first, as the system lists a folder
    // that is no drive's root; the pattern is the folder and "\*".
    HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA found) override;
    BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA found) override;
    BOOL FindClose(HANDLE search) override;

    DWORD GetModuleFileNameA(HMODULE module, LPSTR path, DWORD size) override;
    HMODULE GetModuleHandleA(LPCSTR moduleName) override;
    BOOL CreateProcessA(LPCSTR application, LPSTR commandLine,
                        LPSECURITY_ATTRIBUTES processSecurity,
                        LPSECURITY_ATTRIBUTES threadSecurity, BOOL inheritHandles,
                        DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                        LPSTARTUPINFOA startupInfo,
                        LPPROCESS_INFORMATION processInformation) override;
    BOOL SetThreadPriority(HANDLE thread, int priority) override;
    HANDLE GetCurrentThread() override;
    BOOL SetPriorityClass(HANDLE process, DWORD priorityClass) override;
    HANDLE GetCurrentProcess() override;
    DWORD ResumeThread(HANDLE thread) override;
    DWORD GetVersion() override;
    UINT GetWindowsDirectoryA(LPSTR path, UINT size) override;
    UINT GetSystemDirectoryA(LPSTR path, UINT size) override;
    BOOL GetVolumeInformationA(LPCSTR rootPath, LPSTR volumeName, DWORD volumeNameSize,
                               LPDWORD serialNumber, LPDWORD maximumComponentLength,
                               LPDWORD fileSystemFlags, LPSTR fileSystemName,
                               DWORD fileSystemNameSize) override;

    BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) override;
    BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass,
                             LPVOID information, DWORD size, PDWORD returnedSize) override;
    BOOL InitializeAcl(PACL acl, DWORD size, DWORD revision) override;
    BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD access, PSID sid) override;
    BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) override;
    BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner,
                                    BOOL defaulted) override;
    BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl,
                                   BOOL defaulted) override;
    BOOL SetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor,
                                      SECURITY_DESCRIPTOR_CONTROL bitsOfInterest,
                                      SECURITY_DESCRIPTOR_CONTROL bitsToSet) override;
    // A folder's, through a handle opened with FILE_FLAG_BACKUP_SEMANTICS.
    BOOL SetKernelObjectSecurity(HANDLE object, SECURITY_INFORMATION parts,
                                 PSECURITY_DESCRIPTOR descriptor) override;

    // Called once a character: not recorded.
    LPSTR CharNextA(LPCSTR text) override;
    BOOL CharToOemA(LPCSTR source, LPSTR destination) override;
    BOOL OemToCharA(LPCSTR source, LPSTR destination) override;
    int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide,
                            int wideLength) override;

    // Recorded with its texts in UTF-8; the box keeps them as they came.
    int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) override;

private:
    struct Key
    {
        std::string path; // as first named, without trailing backslashes
        std::map<std::string, std::pair<std::string, Value>> values; // by folded name
    };
    struct OpenKey
    {
        std::string id; // folded root and path
        REGSAM access;
    };
    struct File
    {
        std::string path;
        std::string bytes;
        DWORD attributes;
        bool locked;
        std::string security; // SDDL, empty when created without a descriptor
    };
    struct Failure
    {
        std::string call;
        std::string argument;
        int occurrence;
        int seen;
        bool outOfMemory = false;
    };
    enum class HandleKind { File, Process, Thread, Token, Search, Folder };
    struct OpenHandle
    {
        HandleKind kind;
        std::string name;
        size_t position = 0; // a file's: where it reads and writes next
        size_t readAt = 0;   // a search's: its next entry
        std::vector<std::pair<std::string, bool>> entries; // a search's: name, is a folder
    };

    bool ShouldFail(const std::string& call, const std::string& argument);
    void RemoveFolderIfEmpty(const std::string& normal);
    DWORD FolderOrFileAttributes(const std::string& path) const;
    // What a file handle's file holds.
    std::string& BytesOf(const OpenHandle& file);
    // A path as the file system compares it, resolved against the current
    // directory: case folded, runs of backslashes as one, no trailing
    // backslash but on a root.
    std::string NormalPath(const std::string& path) const;
    UINT AnswerFolder(const char* call, const std::string& folder, LPSTR path, UINT size);
    void Record(const std::string& line);
    std::string KeyName(HKEY key) const;
    std::string HandleName(HANDLE handle) const;
    bool KeyFromHandle(HKEY key, std::string& id, REGSAM& access) const;
    HKEY OpenKeyHandle(const std::string& id, REGSAM access);
    HANDLE NewHandle(HandleKind kind, const std::string& name);
    bool IsOpen(HANDLE handle, HandleKind kind) const;
    bool IsOpenFile(const std::string& normal) const;
    void CreateKeyPath(const std::string& id, const std::string& path);
    const Key* FindKey(const std::string& id) const;
    Key* FindKey(const std::string& id);

    std::map<std::string, Key> m_keys; // by folded root and path
    std::map<HKEY, OpenKey> m_openKeys;
    std::map<std::string, File> m_files;  // by normalised, folded path
    std::set<std::string> m_folders;      // normalised, folded
    std::map<std::string, std::string> m_folderNames;
    std::map<std::string, std::string> m_folderSecurity; // normalised, folded
    std::map<HANDLE, OpenHandle> m_openHandles;
    std::vector<Failure> m_failures;
    std::deque<int> m_answers;
    bool m_haltSet = false;
    bool m_halted = false;
    size_t m_haltAt = 0;
    UINT_PTR m_nextHandle;
};

// Text for a call line: bytes as they are, control characters escaped.
std::string Quoted(const std::string& text);
// UTF-16 as UTF-8, to read it in a call line.
std::string Utf8(const std::wstring& text);

// A SID as SDDL text, "S-1-5-18" and the like; "null" for none.
std::string SidText(PSID sid);
// A descriptor as SDDL text: the parts asked for, the access list entry by entry.
std::string DescriptorText(PSECURITY_DESCRIPTOR descriptor,
                           SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION |
                                                        GROUP_SECURITY_INFORMATION |
                                                        DACL_SECURITY_INFORMATION);
