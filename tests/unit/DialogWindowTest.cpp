// The dialog as a real window under the system's dialog manager: these tests
// need a display.
#include "TestApp.h"

#include "framework/Dialog.h"
#include "platform/Win32Services.h"
#include "res/resource.h"
#include "ui/UninstallDlg.h"

#include <gtest/gtest.h>

namespace
{
// The confirmation dialog, which looks at itself once it is shown and then
// cancels (its OK would run the uninstall).
class CProbeDlg : public CUninstallDlg
{
public:
    CProbeDlg() : CUninstallDlg(nullptr, g_win32Services) {}

    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    RECT window = {};
    LRESULT defaultId = 0;

protected:
    BOOL OnInitDialog() override
    {
        const BOOL result = CUninstallDlg::OnInitDialog();
        bigIcon = reinterpret_cast<HICON>(SendMessage(WM_GETICON, ICON_BIG));
        smallIcon = reinterpret_cast<HICON>(SendMessage(WM_GETICON, ICON_SMALL));
        // Looked at again when this arrives, once the dialog is placed and shown.
        ::PostMessageA(m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return result;
    }
    void OnCancel() override
    {
        ::GetWindowRect(m_hWnd, &window);
        defaultId = SendMessage(DM_GETDEFID);
        CUninstallDlg::OnCancel();
    }
};

// A plain dialog from the same template that sends itself one command.
class CCommandDlg : public CDialog
{
public:
    CCommandDlg(UINT templateId, UINT command) : CDialog(templateId, nullptr), m_command(command)
    {
    }

protected:
    BOOL OnInitDialog() override
    {
        ::PostMessageA(m_hWnd, WM_COMMAND, MAKEWPARAM(m_command, BN_CLICKED), 0);
        return TRUE;
    }

private:
    UINT m_command;
};
}

// No main-window pointer outlives a test, whatever it asserted.
class DialogWindow : public ::testing::Test
{
protected:
    void SetUp() override { g_testApp.Reset(); }
    void TearDown() override { g_testApp.Reset(); }
};

TEST_F(DialogWindow, ShowsItsIconsCentredWithAvinstalleraAsDefault)
{
    CProbeDlg dialog;
    ASSERT_NE(nullptr, dialog.GetLargeIcon());
    ASSERT_NE(nullptr, dialog.GetSmallIcon());
    g_testApp.m_pMainWnd = &dialog;

    EXPECT_EQ(IDCANCEL, dialog.DoModal());

    EXPECT_EQ(dialog.GetLargeIcon(), dialog.bigIcon);
    EXPECT_EQ(dialog.GetSmallIcon(), dialog.smallIcon);
    RECT workArea;
    ASSERT_TRUE(::SystemParametersInfoA(SPI_GETWORKAREA, 0, &workArea, 0));
    const LONG width = dialog.window.right - dialog.window.left;
    const LONG height = dialog.window.bottom - dialog.window.top;
    EXPECT_GT(width, 0);
    EXPECT_EQ(workArea.left + (workArea.right - workArea.left - width) / 2, dialog.window.left);
    EXPECT_EQ(workArea.top + (workArea.bottom - workArea.top - height) / 2, dialog.window.top);
    EXPECT_EQ(MAKELRESULT(IDOK, DC_HASDEFID), dialog.defaultId);
    // The main-window pointer does not outlive the dialog's window.
    EXPECT_EQ(nullptr, g_testApp.m_pMainWnd);
    EXPECT_EQ(nullptr, dialog.m_hWnd);
}

TEST_F(DialogWindow, DoModalReturnsHowTheDialogEnded)
{
    CCommandDlg ok(IDD_UNINSTALL, IDOK);
    EXPECT_EQ(IDOK, ok.DoModal());
    CCommandDlg cancel(IDD_UNINSTALL, IDCANCEL);
    EXPECT_EQ(IDCANCEL, cancel.DoModal());
    // No such template: nothing is shown.
    CCommandDlg missing(999, IDOK);
    EXPECT_EQ(-1, missing.DoModal());
}
