#include "ui/UninstallDlg.h"

#include "platform/RegistryKey.h"

#include <cstring>

namespace
{
// HKEY_CURRENT_USER: where the user's desktop and Start-menu programs are.
const char SHELL_FOLDERS_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char DESKTOP_VALUE[] = "Desktop";
const char PROGRAMS_VALUE[] = "Programs";

const char DESKTOP_SHORTCUT[] = "OLM.LNK";
const char* const GROUP_SHORTCUTS[] = {
    "OLM.LNK",
    "OLM Dokumentation.LNK",
    "OLM Wizard.LNK",
    "Ta bort OLM.LNK",
};

// A shell folder as a folder text ending in a backslash. False when the value
// can't be read, holds no zero byte or is empty: the folder is then unknown,
// and a path built from it would name the wrong place.
bool ReadShellFolder(IServices& services, HKEY key, LPCSTR name, CPathText& folder)
{
    char buffer[MAX_PATH];
    DWORD size = sizeof buffer;
    DWORD type;
    if (services.RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer),
                                  &size) != ERROR_SUCCESS ||
        size > sizeof buffer || std::memchr(buffer, '\0', size) == nullptr)
        return false;
    folder = buffer;
    if (folder.IsEmpty())
        return false;
    folder.AppendBackslashIfMissing();
    return true;
}
}

// Silent throughout: nothing here is reported, and every result but the
// key's open is passed over.
void CUninstallDlg::RemoveShortcuts(const CPathText& groupFolder)
{
    HKEY opened;
    if (m_services.RegOpenKeyExA(HKEY_CURRENT_USER, SHELL_FOLDERS_KEY, 0, KEY_QUERY_VALUE,
                                 &opened) != ERROR_SUCCESS)
        return;
    CRegistryKey key(m_services, opened);
    CPathText desktop;
    CPathText programs;
    const bool desktopKnown = ReadShellFolder(m_services, key.Handle(), DESKTOP_VALUE, desktop);
    const bool programsKnown = ReadShellFolder(m_services, key.Handle(), PROGRAMS_VALUE, programs);
    key.Close();

    if (desktopKnown)
        m_services.DeleteFileA(desktop + DESKTOP_SHORTCUT);
    if (!programsKnown)
        return;
    // The group name gets its backslash whatever it ends in.
    const CPathText group = programs + groupFolder + "\\";
    for (const char* shortcut : GROUP_SHORTCUTS)
        m_services.DeleteFileA(group + shortcut);
    m_services.RemoveDirectoryA(group);
}
