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
    bool unicode = false;

protected:
    BOOL OnInitDialog() override
    {
        const BOOL result = CUninstallDlg::OnInitDialog();
        bigIcon = reinterpret_cast<HICON>(SendMessage(WM_GETICON, ICON_BIG));
        smallIcon = reinterpret_cast<HICON>(SendMessage(WM_GETICON, ICON_SMALL));
        // The dialog and every control a Unicode window, so that their texts
        // stay UTF-16 whatever the ANSI code page.
        unicode = ::IsWindowUnicode(m_hWnd) != FALSE;
        for (HWND control = ::GetWindow(m_hWnd, GW_CHILD); control != nullptr;
             control = ::GetWindow(control, GW_HWNDNEXT))
            unicode = unicode && ::IsWindowUnicode(control) != FALSE;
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

// Windows 95 and 98's wide call, a stub that returns at once, setting no
// error; the dialog notes each time it is made and whether as a Unicode window.
INT_PTR WINAPI WideStubReturningZero(HINSTANCE, LPCDLGTEMPLATEW, HWND, DLGPROC, LPARAM)
{
    return 0;
}

INT_PTR WINAPI WideStubReturningMinusOne(HINSTANCE, LPCDLGTEMPLATEW, HWND, DLGPROC, LPARAM)
{
    return -1;
}

class CStubbedWideDlg : public CCommandDlg
{
public:
    explicit CStubbedWideDlg(WideDialogBoxCall stub) : CCommandDlg(IDD_UNINSTALL, IDOK), m_stub(stub) {}

    int made = 0;
    bool unicode = true;

protected:
    WideDialogBoxCall FindWideDialogBox() const override { return m_stub; }
    BOOL OnInitDialog() override
    {
        ++made;
        unicode = ::IsWindowUnicode(m_hWnd) != FALSE;
        return CCommandDlg::OnInitDialog();
    }

private:
    WideDialogBoxCall m_stub;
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
    EXPECT_TRUE(dialog.unicode) << "the dialog and its controls are Unicode windows";
    // The main-window pointer does not outlive the dialog's window.
    EXPECT_EQ(nullptr, g_testApp.m_pMainWnd);
    EXPECT_EQ(nullptr, dialog.m_hWnd);
}

// Whatever the wide call's stub returns, and whatever error it leaves, the
// dialog that never got WM_INITDIALOG from it is shown by the ANSI call, once.
TEST_F(DialogWindow, WideCallThatShowsNothingFallsBackToTheAnsiOne)
{
    struct Case
    {
        const char* label;
        WideDialogBoxCall stub;
    };
    const Case cases[] = {
        { "a stub returning 0", WideStubReturningZero },
        { "a stub returning -1", WideStubReturningMinusOne },
        { "no wide call at all", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CStubbedWideDlg dialog(c.stub);
        ::SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(IDOK, dialog.DoModal());
        EXPECT_EQ(1, dialog.made);
        EXPECT_FALSE(dialog.unicode) << "made by the ANSI call";
    }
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

namespace
{
INT_PTR CALLBACK PlainDialogProc(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

// Shift, Ctrl or Alt held, as the thread's key state says, while it lives.
class CHeldKey
{
public:
    explicit CHeldKey(int key) : m_key(key) { SetDown(key != 0); }
    ~CHeldKey() { SetDown(false); }

private:
    void SetDown(bool down)
    {
        if (m_key == 0)
            return;
        BYTE state[256];
        ::GetKeyboardState(state);
        state[m_key] = down ? 0x80 : 0;
        ::SetKeyboardState(state);
    }
    int m_key;
};
}

// F1 asks for help only in the dialog: a message box of the dialog's runs
// its loop through the same filter, and F1 there is the box's.
TEST(HelpKey, IsTheDialogsOnlyInTheDialogAndItsControls)
{
    HWND dialog = ::CreateDialogParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_UNINSTALL),
                                       nullptr, PlainDialogProc, 0);
    ASSERT_NE(nullptr, dialog);
    HWND button = ::GetDlgItem(dialog, IDOK);
    // A box as the dialog's message boxes are: a dialog-class window owned by it.
    HWND box = ::CreateWindowExA(0, "#32770", "OLMKill", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 0,
                                 200, 100, dialog, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, box);
    HWND boxButton = ::CreateWindowExA(0, "BUTTON", "OK", WS_CHILD | WS_VISIBLE, 10, 10, 50, 20,
                                       box, reinterpret_cast<HMENU>(IDOK), nullptr, nullptr);
    ASSERT_NE(nullptr, boxButton);

    struct Case
    {
        const char* label;
        UINT message;
        WPARAM key;
        HWND window;
        int held;
        bool help;
    };
    const Case cases[] = {
        { "F1 in the dialog", WM_KEYDOWN, VK_F1, dialog, 0, true },
        { "F1 on its button", WM_KEYDOWN, VK_F1, button, 0, true },
        { "F1 in the box", WM_KEYDOWN, VK_F1, box, 0, false },
        { "F1 on the box's button", WM_KEYDOWN, VK_F1, boxButton, 0, false },
        { "F1 released", WM_KEYUP, VK_F1, button, 0, false },
        { "F2", WM_KEYDOWN, VK_F2, button, 0, false },
        { "Alt+F1, a system key", WM_SYSKEYDOWN, VK_F1, button, VK_MENU, false },
        { "Shift+F1", WM_KEYDOWN, VK_F1, button, VK_SHIFT, false },
        { "Ctrl+F1", WM_KEYDOWN, VK_F1, button, VK_CONTROL, false },
        { "Alt+F1", WM_KEYDOWN, VK_F1, button, VK_MENU, false },
        { "Shift+F1 in the box", WM_KEYDOWN, VK_F1, boxButton, VK_SHIFT, false },
    };
    for (const Case& c : cases) {
        const CHeldKey held(c.held);
        MSG message = {};
        message.hwnd = c.window;
        message.message = c.message;
        message.wParam = c.key;
        EXPECT_EQ(c.help, IsHelpKeyFor(dialog, message)) << c.label;
    }
    MSG f1 = {};
    f1.hwnd = button;
    f1.message = WM_KEYDOWN;
    f1.wParam = VK_F1;
    EXPECT_FALSE(IsHelpKeyFor(nullptr, f1)) << "no dialog";

    ::DestroyWindow(box);
    ::DestroyWindow(dialog);
}
