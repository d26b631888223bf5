#pragma once

// What the tests install and look at: registry values and files, written and
// read through the Win32 calls themselves, inside this one process.
#include <windows.h>

#include <string>

// A root is "HKLM" or "HKCU", in the view this 32-bit process sees; "HKLM64"
// and "HKLM32" name the 64-bit and the 32-bit view of 64-bit Windows, where
// view is the access flag that every open below that root adds.
bool ParseRoot(const std::string& name, HKEY& root, REGSAM& view);

// Registry: values are written with an exact type and exact bytes.
LONG SetRegistryValue(HKEY root, REGSAM view, const std::string& key, const std::string& name,
                      DWORD type, const std::string& data);
LONG DeleteRegistryValue(HKEY root, REGSAM view, const std::string& key,
                         const std::string& name);
LONG CreateRegistryKey(HKEY root, REGSAM view, const std::string& key);
// The key with everything below it; a missing key is no failure.
LONG DeleteRegistryTree(HKEY root, REGSAM view, const std::string& key);

// Files: folders are made with their parents; removal takes a whole tree and
// clears the read-only attribute on the way. A path in CP_UTF8 can name what
// the ANSI code page can't show.
bool MakeFolders(const std::string& path, UINT codePage = CP_ACP);
bool WriteWholeFile(const std::string& path, const std::string& data);
// A link (to a folder, as Wine shows it) is never followed: removal refuses
// it and a snapshot lists it as a link.
bool RemoveTree(const std::string& path);
bool IsLink(DWORD attributes);
bool IsPresent(const std::string& path, UINT codePage = CP_ACP);
// A file's owner and access list as the system shows them, in SDDL; false
// when they can't be read.
bool ReadFileSecurity(const std::string& path, std::string& sddl);

// A snapshot prints one line per key, value, folder and file found. A depth
// of 0 lists a key's subkeys or a folder's subfolders by name only; -1 goes
// all the way down.
void SnapshotRegistry(const std::string& rootName, HKEY root, REGSAM view, const std::string& key,
                      int depth);
void SnapshotFiles(const std::string& path, int depth);
