#include "Manifest.h"

const char g_setupFileName[] = "OLMSetup.exe";
const char g_profileFileName[] = "profiles.olm";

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
