#include "InstalledFiles.h"

#include "Manifest.h"
#include "Messages.h"
#include "selfremoval/RestartRemoval.h"
#include "selfremoval/ScriptPlace.h"
#include "ui/UninstallDlg.h"

#include <cstring>
#include <initializer_list>

namespace
{
char FoldAsciiCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsKitFileName(const char* name, const char* programName)
{
    for (const CPathText& entry : g_installedFiles) {
        if (EqualsIgnoringAsciiCase(name, entry))
            return true;
    }
    return EqualsIgnoringAsciiCase(name, g_setupFileName) ||
           EqualsIgnoringAsciiCase(name, g_profileFileName) ||
           (*programName != '\0' && EqualsIgnoringAsciiCase(name, programName));
}

// The root a full path lies under: its drive's ("K:\\") or its share's
// ("\\\\server\\share\\"); false for any other form, whose drive can't be told.
bool RootOf(const char* path, char (&root)[MAX_PATH])
{
    char drive[sizeof "K:\\"];
    if (DriveRoot(path, drive)) {
        std::strcpy(root, drive);
        return true;
    }
    if (path[0] != '\\' || path[1] != '\\')
        return false;
    // The backslash after the share's name.
    const char* end = std::strchr(path + 2, '\\');
    end = end != nullptr ? std::strchr(end + 1, '\\') : nullptr;
    if (end == nullptr || end - path + 1 >= MAX_PATH)
        return false;
    std::memcpy(root, path, static_cast<size_t>(end - path + 1));
    root[end - path + 1] = '\0';
    return true;
}

bool IsFolderItself(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// The running program's own file name, after its folder; empty when its
// path can't be read whole.
void ReadProgramName(IServices& services, char (&name)[MAX_PATH])
{
    char path[MAX_PATH];
    const DWORD length = services.GetModuleFileNameA(nullptr, path, MAX_PATH);
    const char* lastBackslash =
        length != 0 && length < MAX_PATH ? LastBackslash(services, path) : nullptr;
    std::strcpy(name, lastBackslash != nullptr ? lastBackslash + 1 : "");
}
}

bool HoldsOnlyTheKit(IServices& services, const char* folder)
{
    char programName[MAX_PATH];
    ReadProgramName(services, programName);
    const CPathText pattern = CPathText(folder) + "\\*";
    WIN32_FIND_DATAA found;
    HANDLE search = services.FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool onlyKit;
    bool more;
    do {
        onlyKit = IsFolderItself(found.cFileName) ||
                  ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                   IsKitFileName(found.cFileName, programName));
        more = onlyKit && services.FindNextFileA(search, &found);
    } while (more);
    // A listing that broke off may have hidden anything.
    const bool listedWhole = !onlyKit || services.GetLastError() == ERROR_NO_MORE_FILES;
    services.FindClose(search);
    return onlyKit && listedWhole;
}

bool EqualsIgnoringAsciiCase(const char* left, const char* right)
{
    for (; *left != '\0' && FoldAsciiCase(*left) == FoldAsciiCase(*right); ++left, ++right) {
    }
    return *left == *right;
}

bool StartsWithIgnoringAsciiCase(const char* text, const char* prefix)
{
    for (; *prefix != '\0' && FoldAsciiCase(*text) == FoldAsciiCase(*prefix); ++text, ++prefix) {
    }
    return *prefix == '\0';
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
    return m_services.DeleteFileA(path) || IsAlreadyGone(path, m_services.GetLastError());
}

// A file the person deleted by hand, or a folder already gone, is what the
// deletion was for; a drive that isn't there (a network drive not mapped, a
// stick not plugged in) is not: its files would stay with no record of them.
bool CUninstallDlg::IsAlreadyGone(const CPathText& path, DWORD error)
{
    if (error == ERROR_FILE_NOT_FOUND)
        return true;
    char root[MAX_PATH];
    return error == ERROR_PATH_NOT_FOUND && RootOf(path, root) &&
           m_services.GetFileAttributesA(root) != INVALID_FILE_ATTRIBUTES;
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
        m_left.kitFolderGuarded =
            IsDriveRoot(installPath) ||
            GuardFolderUntilRestart(m_services, SystemPlatform(), installPath);
    }
    if (m_left.kitFolderGuarded && HandFileToRestart(m_services, SystemPlatform(), path))
        m_left.kitFilesAtRestart = true;
    else
        m_left.kitFilesStay = true;
}
