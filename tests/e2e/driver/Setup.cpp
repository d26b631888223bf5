#include "Setup.h"

#include "Protocol.h"

#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
std::string Join(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

uint32_t Crc32(const std::string& data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Content is compared for small files only: the Windows folder holds large ones.
const DWORD CONTENT_LIMIT = 1 << 20;

bool ReadWholeFile(const std::string& path, std::string& data)
{
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    data.clear();
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        data.append(buffer, read);
    ::CloseHandle(file);
    return true;
}

// Listing order only needs to be stable; the tests sort again.
std::string Lowered(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool NameOrder(const std::string& a, const std::string& b)
{
    return Lowered(a) < Lowered(b);
}

// The names that enumerate(index, buffer, length) gives for index 0, 1, ...
// until it fails, in name order: a key's values or its subkeys.
template <typename Enumerate>
std::vector<std::string> SortedNames(Enumerate enumerate)
{
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        char name[16384];
        DWORD length = sizeof name;
        if (enumerate(index, name, &length) != ERROR_SUCCESS)
            break;
        names.push_back(std::string(name, length));
    }
    std::sort(names.begin(), names.end(), NameOrder);
    return names;
}

LONG DeleteSubtree(HKEY parent, REGSAM view, const std::string& name)
{
    HKEY key;
    LONG result = ::RegOpenKeyExA(parent, name.c_str(), 0, KEY_ALL_ACCESS | view, &key);
    if (result != ERROR_SUCCESS)
        return result;
    for (;;) {
        char child[256];
        DWORD length = sizeof child;
        if (::RegEnumKeyExA(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        if (DeleteSubtree(key, view, child) != ERROR_SUCCESS)
            break;
    }
    ::RegCloseKey(key);
    return ::RegDeleteKeyExA(parent, name.c_str(), view, 0);
}
}

bool ParseRoot(const std::string& name, HKEY& root, REGSAM& view)
{
    view = 0;
    if (name == "HKLM")
        root = HKEY_LOCAL_MACHINE;
    else if (name == "HKCU")
        root = HKEY_CURRENT_USER;
    else if (name == "HKLM64" || name == "HKLM32") {
        root = HKEY_LOCAL_MACHINE;
        view = name == "HKLM64" ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    } else
        return false;
    return true;
}

LONG SetRegistryValue(HKEY root, REGSAM view, const std::string& key, const std::string& name,
                      DWORD type, const std::string& data)
{
    HKEY handle;
    DWORD disposition;
    LONG result = ::RegCreateKeyExA(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_ALL_ACCESS | view, nullptr, &handle, &disposition);
    if (result != ERROR_SUCCESS)
        return result;
    result = ::RegSetValueExA(handle, name.c_str(), 0, type,
                              reinterpret_cast<const BYTE*>(data.data()),
                              static_cast<DWORD>(data.size()));
    ::RegCloseKey(handle);
    return result;
}

LONG DeleteRegistryValue(HKEY root, REGSAM view, const std::string& key,
                         const std::string& name)
{
    HKEY handle;
    LONG result = ::RegOpenKeyExA(root, key.c_str(), 0, KEY_ALL_ACCESS | view, &handle);
    if (result == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (result != ERROR_SUCCESS)
        return result;
    result = ::RegDeleteValueA(handle, name.c_str());
    ::RegCloseKey(handle);
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

LONG CreateRegistryKey(HKEY root, REGSAM view, const std::string& key)
{
    HKEY handle;
    DWORD disposition;
    const LONG result = ::RegCreateKeyExA(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                          KEY_ALL_ACCESS | view, nullptr, &handle, &disposition);
    if (result == ERROR_SUCCESS)
        ::RegCloseKey(handle);
    return result;
}

LONG DeleteRegistryTree(HKEY root, REGSAM view, const std::string& key)
{
    const LONG result = DeleteSubtree(root, view, key);
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

bool MakeFolders(const std::string& path, UINT codePage)
{
    const std::wstring wide = Widen(path, codePage);
    for (size_t at = wide.find(L'\\', 3); at != std::wstring::npos; at = wide.find(L'\\', at + 1))
        ::CreateDirectoryW(wide.substr(0, at).c_str(), nullptr);
    ::CreateDirectoryW(wide.c_str(), nullptr);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WriteWholeFile(const std::string& path, const std::string& data)
{
    ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = data.empty() || ::WriteFile(file, data.data(), static_cast<DWORD>(data.size()),
                                                &written, nullptr);
    ::CloseHandle(file);
    return ok && written == data.size();
}

bool RemoveTree(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true;
    // A link is never followed: what it leads to is not the prefix's.
    if (IsLink(attributes))
        return false;
    ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return ::DeleteFileA(path.c_str()) != 0;
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA(Join(path, "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name != "." && name != "..")
                RemoveTree(Join(path, name));
        } while (::FindNextFileA(search, &found));
        ::FindClose(search);
    }
    return ::RemoveDirectoryA(path.c_str()) != 0;
}

bool IsLink(DWORD attributes)
{
    // Wine shows a Unix link to a folder as a reparse point.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsPresent(const std::string& path, UINT codePage)
{
    return ::GetFileAttributesW(Widen(path, codePage).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ReadFileSecurity(const std::string& path, std::string& sddl)
{
    const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    ::GetFileSecurityA(path.c_str(), wanted, nullptr, 0, &needed);
    std::vector<BYTE> descriptor(needed != 0 ? needed : 1);
    if (!::GetFileSecurityA(path.c_str(), wanted, descriptor.data(), needed, &needed))
        return false;
    char* text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.data(), SDDL_REVISION_1,
                                                                wanted, &text, nullptr))
        return false;
    sddl = text;
    ::LocalFree(text);
    return true;
}

void SnapshotRegistry(const std::string& rootName, HKEY root, REGSAM view, const std::string& key,
                      int depth)
{
    const std::string where = rootName + "\\" + key;
    HKEY handle;
    if (::RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | view, &handle) != ERROR_SUCCESS) {
        Emit("nokey " + Quote(where));
        return;
    }
    Emit("key " + Quote(where));
    const auto values = SortedNames([handle](DWORD index, char* name, DWORD* length) {
        return ::RegEnumValueA(handle, index, name, length, nullptr, nullptr, nullptr, nullptr);
    });
    for (const std::string& name : values) {
        DWORD type = 0;
        DWORD size = 0;
        ::RegQueryValueExA(handle, name.c_str(), nullptr, &type, nullptr, &size);
        std::string data(size, '\0');
        if (::RegQueryValueExA(handle, name.c_str(), nullptr, &type,
                               reinterpret_cast<BYTE*>(&data[0]), &size) != ERROR_SUCCESS)
            size = 0;
        data.resize(size);
        Emit("value " + Quote(where) + " " + Quote(name) + " " + std::to_string(type) + " " +
             Hex(data.data(), data.size()));
    }
    const auto subkeys = SortedNames([handle](DWORD index, char* name, DWORD* length) {
        return ::RegEnumKeyExA(handle, index, name, length, nullptr, nullptr, nullptr, nullptr);
    });
    ::RegCloseKey(handle);
    for (const std::string& name : subkeys) {
        if (depth == 0)
            Emit("subkey " + Quote(where) + " " + Quote(name));
        else
            SnapshotRegistry(rootName, root, view, Join(key, name),
                             depth < 0 ? depth : depth - 1);
    }
}

void SnapshotFiles(const std::string& path, int depth)
{
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        Emit("nodir " + Quote(path));
        return;
    }
    if (IsLink(attributes)) {
        Emit("link " + Quote(path));
        return;
    }
    Emit("dir " + Quote(path));
    std::vector<WIN32_FIND_DATAA> entries;
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA(Join(path, "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name != "." && name != "..")
                entries.push_back(found);
        } while (::FindNextFileA(search, &found));
        ::FindClose(search);
    }
    std::sort(entries.begin(), entries.end(), [](const WIN32_FIND_DATAA& a, const WIN32_FIND_DATAA& b) {
        return NameOrder(a.cFileName, b.cFileName);
    });
    for (const WIN32_FIND_DATAA& entry : entries) {
        const std::string full = Join(path, entry.cFileName);
        if (IsLink(entry.dwFileAttributes)) {
            Emit("link " + Quote(full));
            continue;
        }
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (depth == 0)
                Emit("subdir " + Quote(full));
            else
                SnapshotFiles(full, depth < 0 ? depth : depth - 1);
            continue;
        }
        std::string content = "-";
        std::string data;
        if (entry.nFileSizeHigh == 0 && entry.nFileSizeLow <= CONTENT_LIMIT &&
            ReadWholeFile(full, data))
            content = HexNumber(Crc32(data));
        const bool readOnly = (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        Emit("file " + Quote(full) + " " + std::to_string(entry.nFileSizeLow) + " " + content +
             (readOnly ? " readonly" : " normal"));
    }
}
