#include "UninstallApp.h"

#include "framework/FrameworkIds.h"
#include "platform/Win32Services.h"
#include "ui/UninstallDlg.h"

const MessageMapEntry CUninstallApp::messageEntries[] = {
    { WM_COMMAND, ID_HELP, Invoke<&CWinApp::OnHelp> },
    { 0, 0, nullptr },
};

const MessageMap CUninstallApp::messageMap = { &CCmdTarget::messageMap, messageEntries };

const MessageMap* CUninstallApp::GetMessageMap() const
{
    return &messageMap;
}

CUninstallApp::CUninstallApp() : CWinApp(nullptr)
{
}

BOOL CUninstallApp::InitInstance()
{
    Enable3dControlsStatic();

    CUninstallDlg dialog(nullptr, g_win32Services);
    m_pMainWnd = &dialog;
    dialog.DoModal();
    // Still set only when the dialog's window was never created.
    if (m_pMainWnd == &dialog)
        m_pMainWnd = nullptr;

    // All work is done: end without a message loop.
    return FALSE;
}
