#include "ui/UninstallDlg.h"

#include "Messages.h"
#include "platform/RegistryKey.h"

namespace
{
// HKEY_CURRENT_USER: the proxy the kit set up.
const char INTERNET_SETTINGS_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const char PROXY_SERVER_VALUE[] = "ProxyServer";
const char PROXY_ENABLE_VALUE[] = "ProxyEnable";

// HKEY_LOCAL_MACHINE: the browser's window title the kit set.
const char BROWSER_MAIN_KEY[] = "Software\\Microsoft\\Internet Explorer\\Main";
const char WINDOW_TITLE_VALUE[] = "Window Title";

// Silent: a missing key or value is as good as a deleted one.
void DeleteWindowTitle(IServices& services)
{
    HKEY opened;
    if (services.RegOpenKeyExA(HKEY_LOCAL_MACHINE, BROWSER_MAIN_KEY, 0, KEY_ALL_ACCESS,
                               &opened) != ERROR_SUCCESS)
        return;
    CRegistryKey key(services, opened);
    services.RegDeleteValueA(key.Handle(), WINDOW_TITLE_VALUE);
    key.Close();
}
}

void CUninstallDlg::ResetBrowserSettings()
{
    ClearProxySettings();
    DeleteWindowTitle(m_services);
}

// The proxy server becomes the empty text and the switch a zero; the switch is
// written as four zero bytes of type REG_NONE, deliberately not REG_DWORD.
void CUninstallDlg::ClearProxySettings()
{
    HKEY opened;
    if (m_services.RegOpenKeyExA(HKEY_CURRENT_USER, INTERNET_SETTINGS_KEY, 0, KEY_ALL_ACCESS,
                                 &opened) != ERROR_SUCCESS) {
        ShowMessage(g_proxyNotRemoved);
        return;
    }
    CRegistryKey key(m_services, opened);
    static const BYTE noServer[] = "";
    if (m_services.RegSetValueExA(key.Handle(), PROXY_SERVER_VALUE, 0, REG_SZ, noServer,
                                  sizeof noServer) != ERROR_SUCCESS)
        ShowMessage(g_proxyServerNotCleared);
    const DWORD disabled = 0;
    if (m_services.RegSetValueExA(key.Handle(), PROXY_ENABLE_VALUE, 0, REG_NONE,
                                  reinterpret_cast<const BYTE*>(&disabled),
                                  sizeof disabled) != ERROR_SUCCESS)
        ShowMessage(g_proxyNotRemoved);
    key.Close();
}
