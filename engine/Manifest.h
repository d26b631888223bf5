#pragma once

#include "framework/PathText.h"

// The kit's files in its installation folder, deleted in this order: a
// table of path texts built once at start-up and only read afterwards.
constexpr int INSTALLED_FILE_COUNT = 42;

class CInstalledFileTable
{
public:
    CInstalledFileTable();

    const CPathText& operator[](int index) const { return m_entries[index]; }
    const CPathText* begin() const { return m_entries; }
    const CPathText* end() const { return m_entries + INSTALLED_FILE_COUNT; }

private:
    CPathText m_entries[INSTALLED_FILE_COUNT];
};

extern const CInstalledFileTable g_installedFiles;

// The uninstaller's own entry of the table, which the file removal passes over:
// the running program can't delete itself, the self-removal script does it.
extern const char g_uninstallerFileName[];

// Two files of the kit that aren't in the table; deleted after it, by name.
extern const char g_setupFileName[];
extern const char g_profileFileName[];
