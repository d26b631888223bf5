#include "InstalledFiles.h"

#include "Manifest.h"
#include "Messages.h"
#include "ui/UninstallDlg.h"

namespace
{
char FoldAsciiCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
}

bool EqualsIgnoringAsciiCase(const char* left, const char* right)
{
    for (; *left != '\0' && FoldAsciiCase(*left) == FoldAsciiCase(*right); ++left, ++right) {
    }
    return *left == *right;
}

// The manifest's files but the uninstaller's own, then the setup program and
// the profile file. False when the user stops at a file that stays.
bool CUninstallDlg::RemoveInstalledFiles(const CPathText& installPath)
{
    // The backslash is added whatever the recorded folder ends in.
    const CPathText prefix = installPath + "\\";
    for (const CPathText& entry : g_installedFiles) {
        if (EqualsIgnoringAsciiCase(entry, g_uninstallerFileName))
            continue;
        const CPathText path = prefix + entry;
        if (!m_services.DeleteFileA(path) && !AskToGoOn(path))
            return false;
    }
    m_services.DeleteFileA(prefix + g_setupFileName);
    m_services.DeleteFileA(prefix + g_profileFileName);
    return true;
}

// Any answer but No goes on.
bool CUninstallDlg::AskToGoOn(const CPathText& path)
{
    return ShowMessage(g_fileNotRemoved, path) != IDNO;
}
