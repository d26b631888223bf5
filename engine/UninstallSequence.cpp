#include "ui/UninstallDlg.h"

#include "Messages.h"
#include "platform/RegistryKey.h"

namespace
{
// HKEY_LOCAL_MACHINE: the kit's key, which holds the installation record, and its parent.
const char RECORD_KEY[] = "SOFTWARE\\OLM\\";
const char RECORD_PARENT_KEY[] = "SOFTWARE\\";
const char KIT_KEY_NAME[] = "OLM";
const char INSTALL_PATH_VALUE[] = "OLMPath";
const char GROUP_FOLDER_VALUE[] = "OLMFolder";

// A record value fits in 255 bytes; the buffer has room for a terminator after them.
constexpr DWORD RECORD_VALUE_LIMIT = 255;
constexpr DWORD RECORD_BUFFER_SIZE = RECORD_VALUE_LIMIT + 1;

// The open-or-create call both keys are reached with.
LSTATUS CreateOrOpenKey(IServices& services, LPCSTR subKey, HKEY& key)
{
    char noClass[] = "";
    DWORD disposition;
    return services.RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, noClass,
                                    REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                                    &disposition);
}

// The value's data, of whatever type, up to its first zero byte. An empty
// text counts as missing: as a folder it would name the root of the drive.
bool ReadRecordValue(IServices& services, HKEY key, LPCSTR name, CPathText& text)
{
    char buffer[RECORD_BUFFER_SIZE];
    DWORD size = RECORD_VALUE_LIMIT;
    DWORD type;
    if (services.RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer),
                                  &size) != ERROR_SUCCESS ||
        size > RECORD_VALUE_LIMIT)
        return false;
    buffer[size] = '\0';
    text = buffer;
    return !text.IsEmpty();
}
}

// The uninstall: record, kit's key, browser, shortcuts, files, the final
// message and the self-removal; whatever happens, the dialog then closes.
void CUninstallDlg::OnOK()
{
    CPathText installPath;
    CPathText groupFolder;
    if (ReadInstallationRecord(installPath, groupFolder)) {
        DeleteKitKey();
        ResetBrowserSettings();
        RemoveShortcuts(groupFolder);
        if (RemoveInstalledFiles(installPath)) {
            ShowMessage(g_done);
            LaunchSelfRemovalScript();
        }
    }
    CDialog::OnOK();
}

bool CUninstallDlg::ReadInstallationRecord(CPathText& installPath, CPathText& groupFolder)
{
    HKEY opened;
    if (CreateOrOpenKey(m_services, RECORD_KEY, opened) != ERROR_SUCCESS) {
        ShowMessage(g_recordMissing);
        return false;
    }
    CRegistryKey key(m_services, opened);
    const bool read =
        ReadRecordValue(m_services, key.Handle(), INSTALL_PATH_VALUE, installPath) &&
        ReadRecordValue(m_services, key.Handle(), GROUP_FOLDER_VALUE, groupFolder);
    key.Close();
    if (!read)
        ShowMessage(g_recordMissing);
    return read;
}

// A failure to delete goes unreported; one to open the parent shows Record
// missing, and the uninstall goes on in both cases.
void CUninstallDlg::DeleteKitKey()
{
    HKEY opened;
    if (CreateOrOpenKey(m_services, RECORD_PARENT_KEY, opened) != ERROR_SUCCESS) {
        ShowMessage(g_recordMissing);
        return;
    }
    CRegistryKey software(m_services, opened);
    m_services.RegDeleteKeyA(software.Handle(), KIT_KEY_NAME);
    software.Close();
}

int CUninstallDlg::ShowMessage(const Message& message)
{
    return ShowMessage(message, message.text);
}

int CUninstallDlg::ShowMessage(const Message& message, const char* text)
{
    return m_services.MessageBoxA(m_hWnd, text, message.caption, message.type);
}
