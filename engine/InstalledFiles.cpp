#include "InstalledFiles.h"

#include "Manifest.h"
#include "Messages.h"
#include "selfremoval/RestartRemoval.h"
#include "selfremoval/ScriptPlace.h"
#include "ui/UninstallDlg.h"

#include <initializer_list>

namespace
{
char FoldAsciiCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A file the person deleted by hand, or a folder already gone, is what the
// deletion was for.
bool IsAlreadyGone(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}
}

bool EqualsIgnoringAsciiCase(const char* left, const char* right)
{
    for (; *left != '\0' && FoldAsciiCase(*left) == FoldAsciiCase(*right); ++left, ++right) {
    }
    return *left == *right;
}

// The manifest's files but the uninstaller's own, then the setup program and
// the profile file. A file that can't be deleted now goes at the next
// restart once the person says go on. False when they stop: the kit's
// record then stays, and a later run removes the rest.
bool CUninstallDlg::RemoveInstalledFiles(const CPathText& installPath)
{
    // The backslash is added whatever the recorded folder ends in.
    const CPathText prefix = installPath + "\\";
    for (const CPathText& entry : g_installedFiles) {
        if (EqualsIgnoringAsciiCase(entry, g_uninstallerFileName))
            continue;
        const CPathText path = prefix + entry;
        if (DeleteKitFile(path))
            continue;
        if (!AskToGoOn(path))
            return false;
        LeaveKitFileToRestart(installPath, path);
    }
    // Never asked about: these two only follow the rest.
    for (const char* name : { g_setupFileName, g_profileFileName }) {
        const CPathText path = prefix + name;
        if (!DeleteKitFile(path))
            LeaveKitFileToRestart(installPath, path);
    }
    return true;
}

bool CUninstallDlg::DeleteKitFile(const CPathText& path)
{
    return m_services.DeleteFileA(path) || IsAlreadyGone(m_services.GetLastError());
}

// Any answer but No goes on.
bool CUninstallDlg::AskToGoOn(const CPathText& path)
{
    return ShowMessage(g_fileNotRemoved, path) != IDNO;
}

// The kit's folder is guarded before its first file is handed over, and
// follows its files once the program's own has been dealt with.
void CUninstallDlg::LeaveKitFileToRestart(const CPathText& installPath, const CPathText& path)
{
    if (!m_left.kitFolderGuardTried) {
        m_left.kitFolderGuardTried = true;
        m_left.kitFolderGuarded = IsDriveRoot(installPath) ||
                                  GuardFolderUntilRestart(m_services, SystemPlatform(), installPath);
    }
    if (m_left.kitFolderGuarded && HandFileToRestart(m_services, SystemPlatform(), path))
        m_left.kitFilesAtRestart = true;
    else
        m_left.kitFilesStay = true;
}
