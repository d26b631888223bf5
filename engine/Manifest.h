#pragma once

#include "framework/PathText.h"

// The uninstaller's own entry of the table, which the file removal passes over:
// the running program can't delete itself, the self-removal script does it.
inline constexpr char g_uninstallerFileName[] = "OLMKill.exe";

// The kit's files in its installation folder, in the order they are deleted.
inline constexpr const char* INSTALLED_FILE_NAMES[] = {
    "OLMWizard.exe",
    "OLM.exe",
    g_uninstallerFileName,
    "add.GIF",
    "add.html",
    "bar.gif",
    "olmman.gif",
    "OLMNET.INS",
    "OlmProfiler.html",
    "olmtcpip.html",
    "olmtcpip1.GIF",
    "olmtcpip2.GIF",
    "olmtcpip3.GIF",
    "cpl.GIF",
    "editprofile.gif",
    "EditProfile.html",
    "entry1.GIF",
    "entry2.GIF",
    "entry3.GIF",
    "goodbye.html",
    "index.html",
    "mail.html",
    "mail1.GIF",
    "mail2.GIF",
    "profiles.gif",
    "proxy.html",
    "proxy1.GIF",
    "proxy2.GIF",
    "ras-prog.GIF",
    "ras.html",
    "ras1.GIF",
    "ras2.GIF",
    "rasentry.html",
    "tcpip.html",
    "tcpip1.GIF",
    "tcpip2.GIF",
    "tcpip3.GIF",
    "wolmtcpip.html",
    "welcome.html",
    "wras.html",
    "wrasentry.html",
    "wtcpip.html",
};
// Counted from the list: one place fewer to change with it.
constexpr int INSTALLED_FILE_COUNT = sizeof INSTALLED_FILE_NAMES / sizeof INSTALLED_FILE_NAMES[0];

// The names as a table of path texts, built once at start-up and only read
// afterwards.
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

// Two files of the kit that aren't in the table; deleted after it, by name.
extern const char g_setupFileName[];
extern const char g_profileFileName[];
