// The SDDL text calls, to show descriptors readably, came with Windows 2000.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0500
#include "FakeServices.h"

#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace
{
bool IsCallOf(const std::string& call, const std::string& name)
{
    return call.compare(0, name.size() + 1, name + "(") == 0;
}

std::string Fold(const std::string& text)
{
    std::string folded(text);
    for (char& c : folded) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return folded;
}

std::string WithoutTrailingBackslashes(std::string path)
{
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    return path;
}

// "\\\\server\\share\\...": a path on a network share.
bool IsOnShare(const std::string& path)
{
    return path.compare(0, 2, "\\\\") == 0;
}

// A full path as the file system compares it: case folded, runs of
// backslashes as one, no trailing backslash but on a root.
std::string NormalFullPath(const std::string& path)
{
    // A share's name starts with the one pair of backslashes that stays.
    const bool share = IsOnShare(path);
    std::string normal(share ? "\\\\" : "");
    for (char c : path.substr(share ? 2 : 0)) {
        if (c == '\\' && !normal.empty() && normal.back() == '\\')
            continue;
        normal += c;
    }
    if (normal.size() > 1 && normal.back() == '\\' &&
        !(normal.size() == 3 && normal[1] == ':'))
        normal.pop_back();
    return Fold(normal);
}

bool HasDrive(const std::string& path)
{
    return path.size() >= 2 && path[1] == ':';
}

// The root of a full path: "C:\\", or "\\\\server\\share\\"; empty for none.
std::string RootOf(const std::string& path)
{
    if (HasDrive(path))
        return path.substr(0, 2) + "\\";
    if (!IsOnShare(path))
        return std::string();
    const size_t server = path.find('\\', 2);
    if (server == std::string::npos)
        return std::string();
    const size_t share = path.find('\\', server + 1);
    return share == std::string::npos ? path + "\\" : path.substr(0, share + 1);
}

std::string ParentPath(const std::string& normal)
{
    const size_t slash = normal.rfind('\\');
    if (slash == std::string::npos || slash == 0 || (slash == 2 && normal[1] == ':'))
        return std::string();
    return normal.substr(0, slash);
}

std::string Hex(unsigned long value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%lX", value);
    return text;
}

std::string Number(long value)
{
    return std::to_string(value);
}

std::string Text(const char* text)
{
    return text == nullptr ? std::string("null") : Quoted(text);
}

std::string Text(const WCHAR* text)
{
    return text == nullptr ? std::string("null") : Quoted(Utf8(text));
}

std::string Pointer(const void* pointer)
{
    return pointer == nullptr ? "null" : "ptr";
}

std::string Bytes(const BYTE* data, DWORD size)
{
    if (data == nullptr)
        return "null";
    std::string text = "[";
    for (DWORD i = 0; i < size; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", data[i]);
        text += (i == 0 ? "" : " ");
        text += byte;
    }
    return text + "]";
}

const char* RootName(HKEY root)
{
    if (root == HKEY_LOCAL_MACHINE)
        return "HKLM";
    if (root == HKEY_CURRENT_USER)
        return "HKCU";
    return nullptr;
}

std::string KeyId(HKEY root, const std::string& path)
{
    const std::string trimmed = WithoutTrailingBackslashes(path);
    return Fold(std::string(RootName(root)) + (trimmed.empty() ? "" : "\\" + trimmed));
}

const HANDLE CURRENT_PROCESS = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
const HANDLE CURRENT_THREAD = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
}

std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (unsigned char c : text) {
        if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\r') {
            quoted += "\\r";
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            quoted += escape;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

std::string Utf8(const std::wstring& text)
{
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr,
                                           nullptr);
    std::string utf8(size > 0 ? size : 1, '\0');
    if (size <= 0 || ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &utf8[0], size,
                                           nullptr, nullptr) != size)
        return "<bad UTF-16>";
    utf8.pop_back();
    return utf8;
}

std::string SidText(PSID sid)
{
    if (sid == nullptr)
        return "null";
    char* text = nullptr;
    if (!::ConvertSidToStringSidA(sid, &text))
        return "<bad sid>";
    const std::string result = text;
    ::LocalFree(text);
    return result;
}

std::string DescriptorText(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION parts)
{
    char* text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1,
                                                                parts, &text, nullptr))
        return "<bad descriptor>";
    const std::string result = text;
    ::LocalFree(text);
    return result;
}

CFakeServices::CFakeServices() : m_nextHandle(0x1000)
{
}

// ---------------------------------------------------------------- setting up

void CFakeServices::AddKey(HKEY root, const std::string& path)
{
    CreateKeyPath(KeyId(root, ""), path);
}

void CFakeServices::SetValue(HKEY root, const std::string& path, const std::string& name,
                             DWORD type, const std::string& bytes)
{
    AddKey(root, path);
    FindKey(KeyId(root, path))->values[Fold(name)] = { name, Value{ type, bytes } };
}

void CFakeServices::SetString(HKEY root, const std::string& path, const std::string& name,
                              const std::string& text)
{
    SetValue(root, path, name, REG_SZ, text + '\0');
}

void CFakeServices::RemoveValue(HKEY root, const std::string& path, const std::string& name)
{
    if (Key* key = FindKey(KeyId(root, path)))
        key->values.erase(Fold(name));
}

bool CFakeServices::HasKey(HKEY root, const std::string& path) const
{
    return FindKey(KeyId(root, path)) != nullptr;
}

const CFakeServices::Value* CFakeServices::FindValue(HKEY root, const std::string& path,
                                                     const std::string& name) const
{
    const Key* key = FindKey(KeyId(root, path));
    if (key == nullptr)
        return nullptr;
    const auto found = key->values.find(Fold(name));
    return found == key->values.end() ? nullptr : &found->second.second;
}

std::vector<std::string> CFakeServices::ValueNames(HKEY root, const std::string& path) const
{
    std::vector<std::string> names;
    if (const Key* key = FindKey(KeyId(root, path))) {
        for (const auto& value : key->values)
            names.push_back(value.second.first);
    }
    return names;
}

void CFakeServices::AddFile(const std::string& path, const std::string& bytes, DWORD attributes)
{
    const std::string normal = NormalPath(path);
    m_files[normal] = File{ path, bytes, attributes, false, std::string() };
    const std::string parent = ParentPath(normal);
    if (!parent.empty())
        AddFolder(parent);
}

void CFakeServices::AddShortPath(const std::string& path, const std::string& shortPath)
{
    shortPaths[NormalPath(path)] = shortPath;
}

void CFakeServices::LockFile(const std::string& path)
{
    m_files.at(NormalPath(path)).locked = true;
}

void CFakeServices::UnlockFile(const std::string& path)
{
    m_files.at(NormalPath(path)).locked = false;
}

void CFakeServices::AddFolder(const std::string& path)
{
    for (std::string folder = NormalPath(path); !folder.empty(); folder = ParentPath(folder))
        m_folders.insert(folder);
}

bool CFakeServices::HasFile(const std::string& path) const
{
    return m_files.count(NormalPath(path)) != 0;
}

bool CFakeServices::HasFolder(const std::string& path) const
{
    return m_folders.count(NormalPath(path)) != 0;
}

std::string CFakeServices::FileBytes(const std::string& path) const
{
    return m_files.at(NormalPath(path)).bytes;
}

DWORD CFakeServices::FileAttributes(const std::string& path) const
{
    return m_files.at(NormalPath(path)).attributes;
}

std::string CFakeServices::FileSecurity(const std::string& path) const
{
    return m_files.at(NormalPath(path)).security;
}

std::string CFakeServices::FolderSecurity(const std::string& path) const
{
    const auto found = m_folderSecurity.find(NormalPath(path));
    return found != m_folderSecurity.end() ? found->second : std::string();
}

void CFakeServices::Fail(const std::string& call, const std::string& argument, int occurrence)
{
    m_failures.push_back(Failure{ call, argument, occurrence, 0 });
}

void CFakeServices::RunOutOfMemory(const std::string& call, const std::string& argument,
                                   int occurrence)
{
    m_failures.push_back(Failure{ call, argument, occurrence, 0, true });
}

std::vector<std::string> CFakeServices::CallsNamed(const std::string& name) const
{
    std::vector<std::string> named;
    for (const std::string& call : calls) {
        if (IsCallOf(call, name))
            named.push_back(call);
    }
    return named;
}

size_t CFakeServices::FirstCall(const std::string& name) const
{
    size_t index = 0;
    while (index < calls.size() && !IsCallOf(calls[index], name))
        ++index;
    return index;
}

std::vector<std::string> CFakeServices::OpenHandles() const
{
    std::vector<std::string> open;
    for (const auto& key : m_openKeys)
        open.push_back(KeyName(key.first));
    for (const auto& handle : m_openHandles)
        open.push_back(HandleName(handle.first));
    return open;
}

// ---------------------------------------------------------------- inner workings

std::string CFakeServices::NormalPath(const std::string& path) const
{
    if (HasDrive(path) || IsOnShare(path))
        return NormalFullPath(path);
    const std::string root = RootOf(currentDirectory);
    if (!path.empty() && path[0] == '\\')
        return NormalFullPath(root.substr(0, root.size() - 1) + path);
    return NormalFullPath(currentDirectory + "\\" + path);
}

// A folder the system names, answered as kernel32 does: its length when it
// fits with its terminator, else the size it needs, the buffer untouched.
UINT CFakeServices::AnswerFolder(const char* call, const std::string& folder, LPSTR path,
                                 UINT size)
{
    Record(std::string(call) + "(" + Pointer(path) + ", " + Number(static_cast<long>(size)) +
           ")");
    if (ShouldFail(call, ""))
        return 0;
    const UINT length = static_cast<UINT>(folder.size());
    if (path == nullptr || length >= size)
        return length + 1;
    std::memcpy(path, folder.c_str(), length + 1);
    return length;
}

bool CFakeServices::ShouldFail(const std::string& call, const std::string& argument)
{
    // An ended process does nothing more: what unwinding past the halt would
    // do fails, closes apart, which the system does for the dead.
    if (m_halted && call != "CloseHandle" && call != "RegCloseKey")
        return true;
    if (missingCalls.count(call) != 0) {
        ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return true;
    }
    bool fail = false;
    for (Failure& failure : m_failures) {
        if (failure.call == call &&
            (failure.argument.empty() || Fold(failure.argument) == Fold(argument)) &&
            ++failure.seen == failure.occurrence) {
            if (failure.outOfMemory)
                throw std::bad_alloc();
            fail = true;
        }
    }
    // A call made to fail is refused, as the system refuses a limited user.
    if (fail)
        ::SetLastError(ERROR_ACCESS_DENIED);
    return fail;
}

void CFakeServices::Record(const std::string& line)
{
    if (m_haltSet && !m_halted && calls.size() == m_haltAt) {
        m_halted = true;
        throw Halted();
    }
    calls.push_back(line);
}

void CFakeServices::HaltAt(size_t call)
{
    m_haltSet = true;
    m_halted = false;
    m_haltAt = calls.size() + call;
}

void CFakeServices::EndProcess()
{
    m_openHandles.clear();
    m_openKeys.clear();
    m_haltSet = false;
    m_halted = false;
    scriptRan.resize(processResumed.size(), false);
    for (size_t i = 0; i < processResumed.size(); ++i) {
        if (!processResumed[i] || scriptRan[i])
            continue;
        scriptRan[i] = true;
        const std::string program = NormalPath(modulePath);
        m_files.erase(program);
        RemoveFolderIfEmpty(ParentPath(program));
        m_files.erase(NormalPath(windowsDirectory + "\\Annihilate.bat"));
    }
}

void CFakeServices::Restart()
{
    std::vector<std::string> entries = restartDeletes;
    restartDeletes.clear();
    const std::string wininit = NormalPath(windowsDirectory + "\\WININIT.INI");
    const auto ini = m_files.find(wininit);
    if (ini != m_files.end()) {
        bool inRename = false;
        std::string bytes = ini->second.bytes;
        for (size_t start = 0; start < bytes.size();) {
            size_t end = bytes.find('\n', start);
            if (end == std::string::npos)
                end = bytes.size();
            std::string line = bytes.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            line.erase(0, line.find_first_not_of(" \t"));
            if (!line.empty() && line[0] == '[')
                inRename = Fold(line.substr(0, 8)) == "[RENAME]";
            else if (inRename && Fold(line.substr(0, 4)) == "NUL=")
                entries.push_back(line.substr(4));
            start = end + 1;
        }
        m_files.erase(ini);
    }
    for (const std::string& entry : entries) {
        std::string normal = NormalPath(entry);
        // Real mode names a file by its short form.
        for (const auto& known : shortPaths) {
            if (Fold(known.second) == Fold(entry))
                normal = known.first;
        }
        if (m_files.count(normal) != 0)
            m_files.erase(normal);
        else
            RemoveFolderIfEmpty(normal);
    }
}

// What the system does on its own, recording nothing as a call.
void CFakeServices::RemoveFolderIfEmpty(const std::string& normal)
{
    const std::string inside = normal + "\\";
    for (const auto& file : m_files) {
        if (file.first.compare(0, inside.size(), inside) == 0)
            return;
    }
    for (const std::string& other : m_folders) {
        if (other.compare(0, inside.size(), inside) == 0)
            return;
    }
    m_folders.erase(normal);
}

std::string CFakeServices::KeyName(HKEY key) const
{
    if (const char* root = RootName(key))
        return root;
    const auto open = m_openKeys.find(key);
    if (open == m_openKeys.end())
        return "<bad key " + Hex(reinterpret_cast<UINT_PTR>(key)) + ">";
    const Key* found = FindKey(open->second.id);
    return found != nullptr ? found->path : open->second.id + " (deleted)";
}

std::string CFakeServices::HandleName(HANDLE handle) const
{
    if (handle == CURRENT_PROCESS)
        return "<current process>";
    if (handle == CURRENT_THREAD)
        return "<current thread>";
    const auto open = m_openHandles.find(handle);
    if (open == m_openHandles.end())
        return "<bad handle " + Hex(reinterpret_cast<UINT_PTR>(handle)) + ">";
    return "<" + open->second.name + ">";
}

bool CFakeServices::KeyFromHandle(HKEY key, std::string& id, REGSAM& access) const
{
    if (RootName(key) != nullptr) {
        id = KeyId(key, "");
        access = KEY_ALL_ACCESS;
        return true;
    }
    const auto open = m_openKeys.find(key);
    if (open == m_openKeys.end())
        return false;
    id = open->second.id;
    access = open->second.access;
    return true;
}

HKEY CFakeServices::OpenKeyHandle(const std::string& id, REGSAM access)
{
    HKEY key = reinterpret_cast<HKEY>(m_nextHandle);
    m_nextHandle += 4;
    m_openKeys[key] = OpenKey{ id, access };
    return key;
}

HANDLE CFakeServices::NewHandle(HandleKind kind, const std::string& name)
{
    HANDLE handle = reinterpret_cast<HANDLE>(m_nextHandle);
    m_nextHandle += 4;
    m_openHandles[handle] = OpenHandle{ kind, name };
    return handle;
}

bool CFakeServices::IsOpen(HANDLE handle, HandleKind kind) const
{
    const auto open = m_openHandles.find(handle);
    return open != m_openHandles.end() && open->second.kind == kind;
}

// Every file the fake opens is opened without sharing: while it is open, it
// can be neither opened again nor deleted.
bool CFakeServices::IsOpenFile(const std::string& normal) const
{
    for (const auto& open : m_openHandles) {
        if (open.second.kind == HandleKind::File &&
            NormalPath(open.second.name.substr(std::strlen("file "))) == normal)
            return true;
    }
    return false;
}

// Creates the key and every missing key above it; id names the key the path starts at.
void CFakeServices::CreateKeyPath(const std::string& id, const std::string& path)
{
    std::string currentId = id;
    std::string currentPath = m_keys.count(id) ? m_keys[id].path : id;
    const std::string trimmed = WithoutTrailingBackslashes(path);
    size_t start = 0;
    while (start < trimmed.size()) {
        size_t end = trimmed.find('\\', start);
        if (end == std::string::npos)
            end = trimmed.size();
        const std::string part = trimmed.substr(start, end - start);
        currentId += "\\" + Fold(part);
        currentPath += "\\" + part;
        if (m_keys.count(currentId) == 0)
            m_keys[currentId].path = currentPath;
        start = end + 1;
    }
}

const CFakeServices::Key* CFakeServices::FindKey(const std::string& id) const
{
    const auto found = m_keys.find(id);
    return found == m_keys.end() ? nullptr : &found->second;
}

CFakeServices::Key* CFakeServices::FindKey(const std::string& id)
{
    const auto found = m_keys.find(id);
    return found == m_keys.end() ? nullptr : &found->second;
}

// ---------------------------------------------------------------- registry

LSTATUS CFakeServices::RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass,
                                       DWORD options, REGSAM access,
                                       LPSECURITY_ATTRIBUTES security, PHKEY result,
                                       LPDWORD disposition)
{
    Record("RegCreateKeyExA(" + KeyName(key) + ", " + Text(subKey) + ", " + Number(reserved) +
           ", " + Text(keyClass) + ", " + Number(options) + ", " + Hex(access) + ", " +
           Pointer(security) + ")");
    if (ShouldFail("RegCreateKeyExA", subKey != nullptr ? subKey : ""))
        return ERROR_ACCESS_DENIED;
    std::string parentId;
    REGSAM parentAccess;
    if (!KeyFromHandle(key, parentId, parentAccess)) {
        ++badHandleUses;
        return ERROR_INVALID_HANDLE;
    }
    if (result == nullptr || reserved != 0)
        return ERROR_INVALID_PARAMETER;
    if (m_keys.count(parentId) == 0 && RootName(key) != nullptr)
        m_keys[parentId].path = RootName(key);
    const std::string path = subKey != nullptr ? subKey : "";
    const std::string trimmed = WithoutTrailingBackslashes(path);
    const std::string id = Fold(parentId + (trimmed.empty() ? "" : "\\" + trimmed));
    const bool existed = m_keys.count(id) != 0;
    CreateKeyPath(parentId, path);
    if (disposition != nullptr)
        *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *result = OpenKeyHandle(id, access);
    return ERROR_SUCCESS;
}

LSTATUS CFakeServices::RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access,
                                     PHKEY result)
{
    Record("RegOpenKeyExA(" + KeyName(key) + ", " + Text(subKey) + ", " + Number(options) +
           ", " + Hex(access) + ")");
    if (ShouldFail("RegOpenKeyExA", subKey != nullptr ? subKey : ""))
        return ERROR_ACCESS_DENIED;
    std::string parentId;
    REGSAM parentAccess;
    if (!KeyFromHandle(key, parentId, parentAccess)) {
        ++badHandleUses;
        return ERROR_INVALID_HANDLE;
    }
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    const std::string trimmed = WithoutTrailingBackslashes(subKey != nullptr ? subKey : "");
    const std::string id = Fold(parentId + (trimmed.empty() ? "" : "\\" + trimmed));
    if (m_keys.count(id) == 0)
        return ERROR_FILE_NOT_FOUND;
    *result = OpenKeyHandle(id, access);
    return ERROR_SUCCESS;
}

LSTATUS CFakeServices::RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved,
                                        LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    Record("RegQueryValueExA(" + KeyName(key) + ", " + Text(valueName) + ", " +
           Pointer(reserved) + ", " +
           (dataSize != nullptr ? Number(static_cast<long>(*dataSize)) : "null") + ")");
    if (ShouldFail("RegQueryValueExA", valueName != nullptr ? valueName : ""))
        return ERROR_ACCESS_DENIED;
    std::string id;
    REGSAM access;
    if (!KeyFromHandle(key, id, access)) {
        ++badHandleUses;
        return ERROR_INVALID_HANDLE;
    }
    if ((access & KEY_QUERY_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    if (reserved != nullptr || (data != nullptr && dataSize == nullptr))
        return ERROR_INVALID_PARAMETER;
    const Key* found = FindKey(id);
    if (found == nullptr)
        return ERROR_KEY_DELETED;
    const auto value = found->values.find(Fold(valueName != nullptr ? valueName : ""));
    if (value == found->values.end())
        return ERROR_FILE_NOT_FOUND;
    const Value& stored = value->second.second;
    if (type != nullptr)
        *type = stored.type;
    const DWORD size = static_cast<DWORD>(stored.bytes.size());
    if (data != nullptr && *dataSize < size) {
        // What a too small buffer holds afterwards is undefined: make it junk.
        std::memset(data, 'J', *dataSize);
        *dataSize = size;
        return ERROR_MORE_DATA;
    }
    if (data != nullptr)
        std::memcpy(data, stored.bytes.data(), size);
    if (dataSize != nullptr)
        *dataSize = size;
    return ERROR_SUCCESS;
}

LSTATUS CFakeServices::RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type,
                                      const BYTE* data, DWORD dataSize)
{
    Record("RegSetValueExA(" + KeyName(key) + ", " + Text(valueName) + ", " + Number(reserved) +
           ", " + Number(static_cast<long>(type)) + ", " + Bytes(data, dataSize) + ", " +
           Number(static_cast<long>(dataSize)) + ")");
    if (ShouldFail("RegSetValueExA", valueName != nullptr ? valueName : ""))
        return ERROR_ACCESS_DENIED;
    std::string id;
    REGSAM access;
    if (!KeyFromHandle(key, id, access)) {
        ++badHandleUses;
        return ERROR_INVALID_HANDLE;
    }
    if ((access & KEY_SET_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    Key* found = FindKey(id);
    if (found == nullptr)
        return ERROR_KEY_DELETED;
    const std::string name = valueName != nullptr ? valueName : "";
    // As Windows does: a string whose count leaves out the zero right after
    // it is stored with that zero.
    const bool stringType = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
    if (stringType && data != nullptr && dataSize != 0 && data[dataSize - 1] != 0 &&
        data[dataSize] == 0)
        ++dataSize;
    const std::string bytes(reinterpret_cast<const char*>(data), data != nullptr ? dataSize : 0);
    found->values[Fold(name)] = { name, Value{ type, bytes } };
    return ERROR_SUCCESS;
}

LSTATUS CFakeServices::RegDeleteKeyA(HKEY key, LPCSTR subKey)
{
    Record("RegDeleteKeyA(" + KeyName(key) + ", " + Text(subKey) + ")");
    if (ShouldFail("RegDeleteKeyA", subKey != nullptr ? subKey : ""))
        return ERROR_ACCESS_DENIED;
    std::string parentId;
    REGSAM access;
    if (!KeyFromHandle(key, parentId, access)) {
        ++badHandleUses;
        return ERROR_INVALID_HANDLE;
    }
    const std::string trimmed = WithoutTrailingBackslashes(subKey != nullptr ? subKey : "");
    if (trimmed.empty())
        return ERROR_INVALID_PARAMETER;
    const std::string id = Fold(parentId + "\\" + trimmed);
    if (m_keys.count(id) == 0)
        return ERROR_FILE_NOT_FOUND;
    // As on the NT family: a key with subkeys stays.
    for (const auto& other : m_keys) {
        if (other.first.compare(0, id.size() + 1, id + "\\") == 0)
            return ERROR_ACCESS_DENIED;
    }
    m_keys.erase(id);
    return ERROR_SUCCESS;
}

LSTATUS CFakeServices::RegDeleteValueA(HKEY key, LPCSTR valueName)
{
    Record("RegDeleteValueA(" + KeyName(key) + ", " + Text(valueName) + ")");
    if (ShouldFail("RegDeleteValueA", valueName != nullptr ? valueName : ""))
        return ERROR_ACCESS_DENIED;
    std::string id;
    REGSAM access;
    if (!KeyFromHandle(key, id, access)) {
        ++badHandleUses;
        return ERROR_INVALID_HANDLE;
    }
    if ((access & KEY_SET_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    Key* found = FindKey(id);
    if (found == nullptr)
        return ERROR_KEY_DELETED;
    return found->values.erase(Fold(valueName != nullptr ? valueName : "")) != 0
               ? ERROR_SUCCESS
               : ERROR_FILE_NOT_FOUND;
}

LSTATUS CFakeServices::RegCloseKey(HKEY key)
{
    Record("RegCloseKey(" + KeyName(key) + ")");
    if (m_openKeys.erase(key) == 0) {
        ++badHandleUses;
        return ERROR_INVALID_HANDLE;
    }
    return ERROR_SUCCESS;
}

// ---------------------------------------------------------------- files

BOOL CFakeServices::DeleteFileA(LPCSTR path)
{
    Record("DeleteFileA(" + Text(path) + ")");
    if (path == nullptr || ShouldFail("DeleteFileA", path))
        return FALSE;
    const std::string normal = NormalPath(path);
    const auto file = m_files.find(normal);
    if (file == m_files.end()) {
        if (m_folders.count(normal) != 0)
            ::SetLastError(ERROR_ACCESS_DENIED); // a folder is no file
        else
            ::SetLastError(m_folders.count(ParentPath(normal)) != 0 ? ERROR_FILE_NOT_FOUND
                                                                     : ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (file->second.locked || IsOpenFile(file->first)) {
        ::SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    if ((file->second.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    m_files.erase(file);
    return TRUE;
}

DWORD CFakeServices::GetLastError()
{
    return ::GetLastError();
}

// Taken as the system takes it: nothing is checked until the restart.
BOOL CFakeServices::MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags)
{
    Record("MoveFileExA(" + Text(existing) + ", " + Text(newName) + ", " + Hex(flags) + ")");
    if (existing == nullptr || ShouldFail("MoveFileExA", existing))
        return FALSE;
    if (newName != nullptr || flags != MOVEFILE_DELAY_UNTIL_REBOOT) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE; // the engine needs no other
    }
    restartDeletes.push_back(existing);
    return TRUE;
}

BOOL CFakeServices::RemoveDirectoryA(LPCSTR path)
{
    Record("RemoveDirectoryA(" + Text(path) + ")");
    if (path == nullptr || ShouldFail("RemoveDirectoryA", path))
        return FALSE;
    const std::string folder = NormalPath(path);
    if (m_folders.count(folder) == 0)
        return FALSE;
    const std::string inside = folder + "\\";
    for (const auto& file : m_files) {
        if (file.first.compare(0, inside.size(), inside) == 0)
            return FALSE;
    }
    for (const std::string& other : m_folders) {
        if (other.compare(0, inside.size(), inside) == 0)
            return FALSE;
    }
    m_folders.erase(folder);
    return TRUE;
}

HANDLE CFakeServices::CreateFileA(LPCSTR path, DWORD access, DWORD shareMode,
                                  LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                  DWORD flagsAndAttributes, HANDLE templateFile)
{
    Record("CreateFileA(" + Text(path) + ", " + Hex(access) + ", " + Number(shareMode) + ", " +
           Pointer(security) + ", " + Number(disposition) + ", " + Hex(flagsAndAttributes) +
           ", " + Pointer(templateFile) + ")");
    if (path == nullptr || ShouldFail("CreateFileA", path))
        return INVALID_HANDLE_VALUE;
    // Left by every refusal below that sets no error of its own.
    ::SetLastError(ERROR_ACCESS_DENIED);
    const std::string normal = NormalPath(path);
    // A folder opens only with backup semantics, and as itself.
    if ((flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) != 0 && m_folders.count(normal) != 0) {
        if (disposition != OPEN_EXISTING)
            return INVALID_HANDLE_VALUE;
        return NewHandle(HandleKind::Folder, std::string("folder ") + path);
    }
    const auto existing = m_files.find(normal);
    const bool exists = existing != m_files.end();
    if (exists && (existing->second.locked ||
                   ((access & GENERIC_WRITE) != 0 &&
                    (existing->second.attributes & FILE_ATTRIBUTE_READONLY) != 0)))
        return INVALID_HANDLE_VALUE;
    if (IsOpenFile(normal))
        return INVALID_HANDLE_VALUE;
    // A new file takes the descriptor given; an existing one keeps its own.
    std::string descriptor;
    if (security != nullptr) {
        if (security->nLength != sizeof *security || security->bInheritHandle)
            return INVALID_HANDLE_VALUE;
        if (security->lpSecurityDescriptor != nullptr)
            descriptor = DescriptorText(security->lpSecurityDescriptor);
    }
    const std::string kept = exists ? existing->second.security : descriptor;
    switch (disposition) {
    case CREATE_ALWAYS:
        AddFile(path, "", flagsAndAttributes & 0xFFFF);
        break;
    case CREATE_NEW:
        if (exists)
            return INVALID_HANDLE_VALUE;
        AddFile(path, "", flagsAndAttributes & 0xFFFF);
        break;
    case OPEN_ALWAYS:
        if (!exists)
            AddFile(path, "", flagsAndAttributes & 0xFFFF);
        break;
    case OPEN_EXISTING:
        if (!exists) {
            ::SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        break;
    default:
        return INVALID_HANDLE_VALUE; // the engine needs no other
    }
    m_files.at(normal).security = kept;
    return NewHandle(HandleKind::File, std::string("file ") + path);
}

BOOL CFakeServices::WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                              LPOVERLAPPED overlapped)
{
    Record("WriteFile(" + HandleName(file) + ", " + Number(static_cast<long>(size)) +
           " bytes, " + Pointer(written) + ", " + Pointer(overlapped) + ")");
    if (written != nullptr)
        *written = 0;
    if (ShouldFail("WriteFile", ""))
        return FALSE;
    if (!IsOpen(file, HandleKind::File)) {
        ++badHandleUses;
        return FALSE;
    }
    if (written == nullptr && overlapped == nullptr)
        return FALSE;
    OpenHandle& open = m_openHandles[file];
    std::string& bytes = BytesOf(open);
    const DWORD taken = size < writtenAtMost ? size : writtenAtMost;
    // Over what is there, from the handle's position on.
    bytes.replace(open.position, std::min<size_t>(taken, bytes.size() - open.position),
                  static_cast<const char*>(data), taken);
    open.position += taken;
    if (written != nullptr)
        *written = taken;
    return TRUE;
}

BOOL CFakeServices::ReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD read,
                             LPOVERLAPPED overlapped)
{
    Record("ReadFile(" + HandleName(file) + ", " + Number(static_cast<long>(size)) +
           " bytes, " + Pointer(read) + ", " + Pointer(overlapped) + ")");
    if (read != nullptr)
        *read = 0;
    if (ShouldFail("ReadFile", ""))
        return FALSE;
    if (!IsOpen(file, HandleKind::File)) {
        ++badHandleUses;
        return FALSE;
    }
    if (read == nullptr && overlapped == nullptr)
        return FALSE;
    OpenHandle& open = m_openHandles[file];
    const std::string& bytes = BytesOf(open);
    const size_t left = bytes.size() - open.position;
    const DWORD taken = static_cast<DWORD>(left < size ? left : size);
    std::memcpy(data, bytes.data() + open.position, taken);
    open.position += taken;
    if (read != nullptr)
        *read = taken;
    return TRUE;
}

DWORD CFakeServices::SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh,
                                    DWORD method)
{
    Record("SetFilePointer(" + HandleName(file) + ", " + Number(distance) + ", " +
           Pointer(distanceHigh) + ", " + Number(static_cast<long>(method)) + ")");
    if (ShouldFail("SetFilePointer", ""))
        return INVALID_SET_FILE_POINTER;
    if (!IsOpen(file, HandleKind::File)) {
        ++badHandleUses;
        return INVALID_SET_FILE_POINTER;
    }
    OpenHandle& open = m_openHandles[file];
    const size_t size = BytesOf(open).size();
    const long base = method == FILE_END ? static_cast<long>(size) : 0;
    if (distanceHigh != nullptr || (method != FILE_BEGIN && method != FILE_END) ||
        base + distance < 0 || static_cast<size_t>(base + distance) > size) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER; // the engine needs no other
    }
    open.position = static_cast<size_t>(base + distance);
    return static_cast<DWORD>(open.position);
}

BOOL CFakeServices::GetFileInformationByHandle(HANDLE file,
                                               LPBY_HANDLE_FILE_INFORMATION information)
{
    Record("GetFileInformationByHandle(" + HandleName(file) + ")");
    if (ShouldFail("GetFileInformationByHandle", ""))
        return FALSE;
    if (!IsOpen(file, HandleKind::Folder) && !IsOpen(file, HandleKind::File)) {
        ++badHandleUses;
        return FALSE;
    }
    std::memset(information, 0, sizeof *information);
    const std::string& name = m_openHandles[file].name;
    information->dwFileAttributes = FolderOrFileAttributes(name.substr(name.find(' ') + 1));
    return TRUE;
}

BOOL CFakeServices::SetEndOfFile(HANDLE file)
{
    Record("SetEndOfFile(" + HandleName(file) + ")");
    if (ShouldFail("SetEndOfFile", ""))
        return FALSE;
    if (!IsOpen(file, HandleKind::File)) {
        ++badHandleUses;
        return FALSE;
    }
    OpenHandle& open = m_openHandles[file];
    BytesOf(open).resize(open.position);
    return TRUE;
}

BOOL CFakeServices::CloseHandle(HANDLE handle)
{
    Record("CloseHandle(" + HandleName(handle) + ")");
    if (ShouldFail("CloseHandle", ""))
        return FALSE;
    if (m_openHandles.erase(handle) == 0) {
        ++badHandleUses;
        return FALSE;
    }
    return TRUE;
}

std::string& CFakeServices::BytesOf(const OpenHandle& file)
{
    return m_files.at(NormalPath(file.name.substr(std::strlen("file ")))).bytes;
}

DWORD CFakeServices::FolderOrFileAttributes(const std::string& path) const
{
    const std::string normal = NormalPath(path);
    const auto file = m_files.find(normal);
    if (file != m_files.end())
        return file->second.attributes;
    for (const auto& set : folderAttributes) {
        if (NormalPath(set.first) == normal)
            return set.second;
    }
    return m_folders.count(normal) != 0 ? FILE_ATTRIBUTE_DIRECTORY : INVALID_FILE_ATTRIBUTES;
}

DWORD CFakeServices::GetFileAttributesA(LPCSTR path)
{
    Record("GetFileAttributesA(" + Text(path) + ")");
    if (path == nullptr || ShouldFail("GetFileAttributesA", path))
        return INVALID_FILE_ATTRIBUTES;
    const DWORD attributes = FolderOrFileAttributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return attributes;
    const std::string normal = NormalPath(path);
    // A drive's root is there when it is a volume, or anything lies on it.
    if (normal.size() == 3 && normal[1] == ':') {
        bool onIt = volumes.count(normal) != 0;
        for (const auto& other : m_files)
            onIt = onIt || other.first.compare(0, 3, normal) == 0;
        for (const std::string& other : m_folders)
            onIt = onIt || other.compare(0, 3, normal) == 0;
        if (onIt)
            return FILE_ATTRIBUTE_DIRECTORY;
    }
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
}

BOOL CFakeServices::SetFileAttributesA(LPCSTR path, DWORD attributes)
{
    Record("SetFileAttributesA(" + Text(path) + ", " + Hex(attributes) + ")");
    if (path == nullptr || ShouldFail("SetFileAttributesA", path))
        return FALSE;
    const auto file = m_files.find(NormalPath(path));
    if (file == m_files.end())
        return FALSE;
    file->second.attributes = attributes;
    return TRUE;
}

DWORD CFakeServices::GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size)
{
    Record("GetShortPathNameA(" + Text(longPath) + ", " + Pointer(shortPath) + ", " +
           Number(static_cast<long>(size)) + ")");
    if (longPath == nullptr || ShouldFail("GetShortPathNameA", longPath))
        return 0;
    const std::string normal = NormalPath(longPath);
    if (m_files.count(normal) == 0 && m_folders.count(normal) == 0)
        return 0;
    const auto known = shortPaths.find(normal);
    const std::string answer = known != shortPaths.end() ? known->second : longPath;
    const DWORD length = static_cast<DWORD>(answer.size());
    if (shortPath == nullptr || length >= size)
        return length + 1;
    std::memcpy(shortPath, answer.c_str(), length + 1);
    return length;
}

namespace
{
void FillFound(const std::pair<std::string, bool>& entry, LPWIN32_FIND_DATAA found)
{
    std::memset(found, 0, sizeof *found);
    found->dwFileAttributes = entry.second ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    std::strncpy(found->cFileName, entry.first.c_str(), MAX_PATH - 1);
}

std::string LastPart(const std::string& path)
{
    const size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}

HANDLE CFakeServices::FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA found)
{
    Record("FindFirstFileA(" + Text(pattern) + ")");
    if (pattern == nullptr || ShouldFail("FindFirstFileA", pattern))
        return INVALID_HANDLE_VALUE;
    const std::string text = pattern;
    const std::string wild = "\\*";
    if (text.size() < wild.size() || text.compare(text.size() - wild.size(), wild.size(), wild) != 0)
        return INVALID_HANDLE_VALUE; // the engine asks for whole folders alone
    const std::string folder = NormalPath(text.substr(0, text.size() - wild.size()));
    if (m_folders.count(folder) == 0) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<std::pair<std::string, bool>> entries = { { ".", true }, { "..", true } };
    for (const auto& file : m_files) {
        if (ParentPath(file.first) == folder)
            entries.emplace_back(LastPart(file.second.path), false);
    }
    for (const std::string& other : m_folders) {
        if (other != folder && ParentPath(other) == folder)
            entries.emplace_back(LastPart(other), true);
    }
    HANDLE search = NewHandle(HandleKind::Search, "search " + text);
    m_openHandles[search].entries = entries;
    m_openHandles[search].readAt = 1;
    FillFound(entries[0], found);
    return search;
}

BOOL CFakeServices::FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA found)
{
    Record("FindNextFileA(" + HandleName(search) + ")");
    if (ShouldFail("FindNextFileA", ""))
        return FALSE;
    if (!IsOpen(search, HandleKind::Search)) {
        ++badHandleUses;
        return FALSE;
    }
    OpenHandle& open = m_openHandles[search];
    if (open.readAt >= open.entries.size()) {
        ::SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    FillFound(open.entries[open.readAt++], found);
    return TRUE;
}

BOOL CFakeServices::FindClose(HANDLE search)
{
    Record("FindClose(" + HandleName(search) + ")");
    if (!IsOpen(search, HandleKind::Search)) {
        ++badHandleUses;
        return FALSE;
    }
    m_openHandles.erase(search);
    return TRUE;
}

// ---------------------------------------------------------------- processes

DWORD CFakeServices::GetModuleFileNameA(HMODULE module, LPSTR path, DWORD size)
{
    Record("GetModuleFileNameA(" + Pointer(module) + ", " + Number(static_cast<long>(size)) +
           ")");
    if (ShouldFail("GetModuleFileNameA", "") || moduleResult == 0) {
        // A failed call leaves the buffer undefined: make it junk.
        if (size != 0) {
            std::memset(path, 'J', size - 1);
            path[size - 1] = '\0';
        }
        return 0;
    }
    if (size == 0)
        return 0;
    // As the NT family does: a path that doesn't fit is cut, still terminated,
    // and the result is the buffer's size.
    const DWORD length = static_cast<DWORD>(modulePath.size());
    const DWORD copied = length < size ? length : size - 1;
    std::memcpy(path, modulePath.data(), copied);
    path[copied] = '\0';
    const DWORD result = length < size ? length : size;
    return moduleResult > 0 ? static_cast<DWORD>(moduleResult) : result;
}

HMODULE CFakeServices::GetModuleHandleA(LPCSTR moduleName)
{
    Record(std::string("GetModuleHandleA(") + (moduleName ? Quoted(moduleName) : "null") + ")");
    HMODULE program = reinterpret_cast<HMODULE>(0x00400000);
    if (moduleName == nullptr)
        return program;
    const std::string& loaded = loadedModuleName.empty() ? modulePath : loadedModuleName;
    if (ShouldFail("GetModuleHandleA", moduleName) || Fold(moduleName) != Fold(loaded))
        return nullptr;
    return program;
}

BOOL CFakeServices::CreateProcessA(LPCSTR application, LPSTR commandLine,
                                   LPSECURITY_ATTRIBUTES processSecurity,
                                   LPSECURITY_ATTRIBUTES threadSecurity, BOOL inheritHandles,
                                   DWORD creationFlags, LPVOID environment,
                                   LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                                   LPPROCESS_INFORMATION processInformation)
{
    std::string startup = "null";
    if (startupInfo != nullptr) {
        STARTUPINFOA rest = *startupInfo;
        rest.cb = 0;
        rest.dwFlags = 0;
        rest.wShowWindow = 0;
        STARTUPINFOA zero;
        std::memset(&zero, 0, sizeof zero);
        const bool restZero = std::memcmp(&rest, &zero, sizeof zero) == 0;
        startup = "{cb=" + Number(static_cast<long>(startupInfo->cb)) +
                  " dwFlags=" + Hex(startupInfo->dwFlags) +
                  " wShowWindow=" + Number(startupInfo->wShowWindow) +
                  (restZero ? " rest=0}" : " rest=set}");
    }
    Record("CreateProcessA(" + Text(application) + ", " + Text(commandLine) + ", " +
           Pointer(processSecurity) + ", " + Pointer(threadSecurity) + ", " +
           Number(inheritHandles) + ", " + Hex(creationFlags) + ", " + Pointer(environment) +
           ", " + Text(currentDirectory) + ", " + startup + ", " +
           Pointer(processInformation) + ")");
    if (ShouldFail("CreateProcessA", commandLine != nullptr ? commandLine : ""))
        return FALSE;
    if (startupInfo == nullptr || processInformation == nullptr)
        return FALSE;
    processStarts.push_back(ProcessStart{
        application != nullptr ? application : "null", commandLine != nullptr ? commandLine : "",
        processSecurity == nullptr && threadSecurity == nullptr, inheritHandles, creationFlags,
        environment == nullptr, currentDirectory != nullptr ? currentDirectory : "",
        *startupInfo });
    processResumed.push_back(false);
    const std::string number = Number(static_cast<long>(processStarts.size()));
    processInformation->hProcess = NewHandle(HandleKind::Process, "process " + number);
    processInformation->hThread = NewHandle(HandleKind::Thread, "thread " + number);
    processInformation->dwProcessId = 100 + static_cast<DWORD>(processStarts.size());
    processInformation->dwThreadId = 200 + static_cast<DWORD>(processStarts.size());
    return TRUE;
}

BOOL CFakeServices::SetThreadPriority(HANDLE thread, int priority)
{
    Record("SetThreadPriority(" + HandleName(thread) + ", " + Number(priority) + ")");
    if (ShouldFail("SetThreadPriority", ""))
        return FALSE;
    if (thread != CURRENT_THREAD && !IsOpen(thread, HandleKind::Thread)) {
        ++badHandleUses;
        return FALSE;
    }
    return TRUE;
}

HANDLE CFakeServices::GetCurrentThread()
{
    Record("GetCurrentThread()");
    return CURRENT_THREAD;
}

BOOL CFakeServices::SetPriorityClass(HANDLE process, DWORD priorityClass)
{
    Record("SetPriorityClass(" + HandleName(process) + ", " + Hex(priorityClass) + ")");
    if (ShouldFail("SetPriorityClass", ""))
        return FALSE;
    if (process != CURRENT_PROCESS && !IsOpen(process, HandleKind::Process)) {
        ++badHandleUses;
        return FALSE;
    }
    return TRUE;
}

HANDLE CFakeServices::GetCurrentProcess()
{
    Record("GetCurrentProcess()");
    return CURRENT_PROCESS;
}

DWORD CFakeServices::ResumeThread(HANDLE thread)
{
    Record("ResumeThread(" + HandleName(thread) + ")");
    if (ShouldFail("ResumeThread", ""))
        return static_cast<DWORD>(-1);
    if (!IsOpen(thread, HandleKind::Thread)) {
        ++badHandleUses;
        return static_cast<DWORD>(-1);
    }
    const std::string& name = m_openHandles[thread].name;
    processResumed.at(std::stoul(name.substr(std::strlen("thread "))) - 1) = true;
    return 1; // it was suspended once
}

DWORD CFakeServices::GetVersion()
{
    Record("GetVersion()");
    return version;
}

UINT CFakeServices::GetWindowsDirectoryA(LPSTR path, UINT size)
{
    return AnswerFolder("GetWindowsDirectoryA", windowsDirectory, path, size);
}

UINT CFakeServices::GetSystemDirectoryA(LPSTR path, UINT size)
{
    return AnswerFolder("GetSystemDirectoryA", systemDirectory, path, size);
}

BOOL CFakeServices::GetVolumeInformationA(LPCSTR rootPath, LPSTR volumeName,
                                          DWORD volumeNameSize, LPDWORD serialNumber,
                                          LPDWORD maximumComponentLength,
                                          LPDWORD fileSystemFlags, LPSTR fileSystemName,
                                          DWORD fileSystemNameSize)
{
    Record("GetVolumeInformationA(" + Text(rootPath) + ", " + Pointer(volumeName) + ", " +
           Number(static_cast<long>(volumeNameSize)) + ", " + Pointer(serialNumber) + ", " +
           Pointer(maximumComponentLength) + ", " + Pointer(fileSystemFlags) + ", " +
           Pointer(fileSystemName) + ", " + Number(static_cast<long>(fileSystemNameSize)) + ")");
    if (ShouldFail("GetVolumeInformationA", rootPath != nullptr ? rootPath : ""))
        return FALSE;
    if (volumeName != nullptr || fileSystemName != nullptr || serialNumber != nullptr ||
        maximumComponentLength != nullptr)
        return FALSE; // the engine asks for the flags alone
    // No root: the current directory's; a root ends in a backslash.
    const std::string root = rootPath != nullptr ? rootPath : RootOf(currentDirectory);
    const auto volume = volumes.find(Fold(root));
    if (root.empty() || root.back() != '\\' || volume == volumes.end())
        return FALSE;
    if (fileSystemFlags != nullptr)
        *fileSystemFlags = volume->second;
    return TRUE;
}

// ---------------------------------------------------------------- file security

// The token is the fake's; the access list and descriptor calls are the
// system's own, which only lay out memory, so that the descriptor a file is
// created with can be read back as the system reads it.

BOOL CFakeServices::OpenProcessToken(HANDLE process, DWORD access, PHANDLE token)
{
    Record("OpenProcessToken(" + HandleName(process) + ", " + Hex(access) + ")");
    if (ShouldFail("OpenProcessToken", "") || token == nullptr)
        return FALSE;
    if (process != CURRENT_PROCESS && !IsOpen(process, HandleKind::Process)) {
        ++badHandleUses;
        return FALSE;
    }
    *token = NewHandle(HandleKind::Token, "token");
    return TRUE;
}

BOOL CFakeServices::GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass,
                                        LPVOID information, DWORD size, PDWORD returnedSize)
{
    Record("GetTokenInformation(" + HandleName(token) + ", " +
           Number(static_cast<long>(informationClass)) + ", " + Pointer(information) + ", " +
           Number(static_cast<long>(size)) + ")");
    if (ShouldFail("GetTokenInformation", ""))
        return FALSE;
    if (!IsOpen(token, HandleKind::Token)) {
        ++badHandleUses;
        return FALSE;
    }
    if ((informationClass != TokenUser && informationClass != TokenOwner) ||
        returnedSize == nullptr)
        return FALSE;
    // Either record is the SID's address, the user's with its attributes
    // after it, then the SID itself.
    const bool isUser = informationClass == TokenUser;
    const DWORD recordSize = isUser ? sizeof(TOKEN_USER) : sizeof(TOKEN_OWNER);
    PSID sid = nullptr;
    if (!::ConvertStringSidToSidA((isUser ? userSid : ownerSid).c_str(), &sid))
        return FALSE;
    const DWORD sidSize = ::GetLengthSid(sid);
    *returnedSize = recordSize + sidSize;
    const bool fits = information != nullptr && size >= *returnedSize;
    if (fits) {
        PSID copy = static_cast<BYTE*>(information) + recordSize;
        if (isUser) {
            static_cast<TOKEN_USER*>(information)->User.Sid = copy;
            static_cast<TOKEN_USER*>(information)->User.Attributes = 0;
        } else {
            static_cast<TOKEN_OWNER*>(information)->Owner = copy;
        }
        ::CopySid(sidSize, copy, sid);
    }
    ::LocalFree(sid);
    if (!fits)
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return fits ? TRUE : FALSE;
}

BOOL CFakeServices::InitializeAcl(PACL acl, DWORD size, DWORD revision)
{
    Record("InitializeAcl(" + Pointer(acl) + ", " + Number(static_cast<long>(size)) + ", " +
           Number(static_cast<long>(revision)) + ")");
    if (ShouldFail("InitializeAcl", ""))
        return FALSE;
    return ::InitializeAcl(acl, size, revision);
}

BOOL CFakeServices::AddAccessAllowedAce(PACL acl, DWORD revision, DWORD access, PSID sid)
{
    const std::string trustee = SidText(sid);
    Record("AddAccessAllowedAce(" + Pointer(acl) + ", " + Number(static_cast<long>(revision)) +
           ", " + Hex(access) + ", " + trustee + ")");
    if (ShouldFail("AddAccessAllowedAce", trustee))
        return FALSE;
    return ::AddAccessAllowedAce(acl, revision, access, sid);
}

BOOL CFakeServices::InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor,
                                                 DWORD revision)
{
    Record("InitializeSecurityDescriptor(" + Pointer(descriptor) + ", " +
           Number(static_cast<long>(revision)) + ")");
    if (ShouldFail("InitializeSecurityDescriptor", ""))
        return FALSE;
    return ::InitializeSecurityDescriptor(descriptor, revision);
}

BOOL CFakeServices::SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner,
                                               BOOL defaulted)
{
    Record("SetSecurityDescriptorOwner(" + Pointer(descriptor) + ", " + SidText(owner) + ", " +
           Number(defaulted) + ")");
    if (ShouldFail("SetSecurityDescriptorOwner", ""))
        return FALSE;
    return ::SetSecurityDescriptorOwner(descriptor, owner, defaulted);
}

BOOL CFakeServices::SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present,
                                              PACL dacl, BOOL defaulted)
{
    Record("SetSecurityDescriptorDacl(" + Pointer(descriptor) + ", " + Number(present) + ", " +
           Pointer(dacl) + ", " + Number(defaulted) + ")");
    if (ShouldFail("SetSecurityDescriptorDacl", ""))
        return FALSE;
    return ::SetSecurityDescriptorDacl(descriptor, present, dacl, defaulted);
}

BOOL CFakeServices::SetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor,
                                                 SECURITY_DESCRIPTOR_CONTROL bitsOfInterest,
                                                 SECURITY_DESCRIPTOR_CONTROL bitsToSet)
{
    Record("SetSecurityDescriptorControl(" + Pointer(descriptor) + ", " + Hex(bitsOfInterest) +
           ", " + Hex(bitsToSet) + ")");
    if (ShouldFail("SetSecurityDescriptorControl", ""))
        return FALSE;
    return ::SetSecurityDescriptorControl(descriptor, bitsOfInterest, bitsToSet);
}

// ---------------------------------------------------------------- text and boxes

// The system's own: a test of another code page names it.
BOOL CFakeServices::SetKernelObjectSecurity(HANDLE object, SECURITY_INFORMATION parts,
                                            PSECURITY_DESCRIPTOR descriptor)
{
    Record("SetKernelObjectSecurity(" + HandleName(object) + ", " + Hex(parts) + ", " +
           (descriptor != nullptr ? DescriptorText(descriptor, parts) : "null") + ")");
    if (descriptor == nullptr || ShouldFail("SetKernelObjectSecurity", ""))
        return FALSE;
    if (!IsOpen(object, HandleKind::Folder)) {
        ++badHandleUses;
        return FALSE; // the engine sets a folder's alone
    }
    m_folderSecurity[NormalPath(m_openHandles[object].name.substr(std::strlen("folder ")))] =
        DescriptorText(descriptor, parts);
    return TRUE;
}

LPSTR CFakeServices::CharNextA(LPCSTR text)
{
    return ::CharNextExA(static_cast<WORD>(codePage), text, 0);
}

// The real conversion: the tests show the bytes the command interpreter gets.
BOOL CFakeServices::CharToOemA(LPCSTR source, LPSTR destination)
{
    Record("CharToOemA(" + Text(source) + ")");
    if (ShouldFail("CharToOemA", source != nullptr ? source : ""))
        return FALSE;
    if (codePage != CP_ACP)
        return std::strcpy(destination, source) != nullptr;
    return ::CharToOemA(source, destination);
}

BOOL CFakeServices::OemToCharA(LPCSTR source, LPSTR destination)
{
    Record("OemToCharA(" + Text(source) + ")");
    if (ShouldFail("OemToCharA", source != nullptr ? source : ""))
        return FALSE;
    if (codePage != CP_ACP)
        return std::strcpy(destination, source) != nullptr;
    return ::OemToCharA(source, destination);
}

// The system's own, CP_ACP in the fake's code page: a test of another code
// page names it.
int CFakeServices::MultiByteToWideChar(UINT page, DWORD flags, LPCSTR text, int length,
                                       LPWSTR wide, int wideLength)
{
    const std::string converted =
        text == nullptr ? "" : length < 0 ? std::string(text) : std::string(text, length);
    Record("MultiByteToWideChar(" + Number(static_cast<long>(page)) + ", " + Hex(flags) + ", " +
           (text == nullptr ? std::string("null") : Quoted(converted)) + ", " + Number(length) +
           ", " + Pointer(wide) + ", " + Number(wideLength) + ")");
    if (ShouldFail("MultiByteToWideChar", converted))
        return 0;
    return ::MultiByteToWideChar(page == CP_ACP ? codePage : page, flags, text, length, wide,
                                 wideLength);
}

int CFakeServices::MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    Record("MessageBoxW(" + (owner == nullptr ? std::string("null") : Hex(reinterpret_cast<UINT_PTR>(owner))) + ", " + Text(text) + ", " + Text(caption) + ", " +
           Hex(type) + ")");
    const bool expected = !m_answers.empty();
    boxes.push_back(Box{ owner, text != nullptr ? text : L"", caption != nullptr ? caption : L"",
                         type, expected });
    if (!expected)
        return IDOK;
    const int answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}
