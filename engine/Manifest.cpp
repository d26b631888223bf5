#include "Manifest.h"

const char g_uninstallerFileName[] = "OLMKill.exe";
const char g_setupFileName[] = "OLMSetup.exe";
const char g_profileFileName[] = "profiles.olm";

namespace
{
const char* const INSTALLED_FILE_NAMES[INSTALLED_FILE_COUNT] = {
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
}

// Built from the names in a loop: an initialiser per entry would cost a
// kilobyte and a half of code.
CInstalledFileTable::CInstalledFileTable()
{
    for (int i = 0; i < INSTALLED_FILE_COUNT; ++i)
        m_entries[i] += INSTALLED_FILE_NAMES[i];
}

// Built after the application object (which has an earlier init priority), so
// it is destroyed before it.
const CInstalledFileTable g_installedFiles;
