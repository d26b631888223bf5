#include "TestApp.h"

#include "framework/Centre.h"
#include "framework/Dialog.h"
#include "framework/FrameworkIds.h"
#include "framework/OutOfMemory.h"
#include "res/resource.h"
#include "ui/UninstallDlg.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace
{
// Restores the test application's names and state after each test.
class Framework : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_testApp.Reset();
        savedName = static_cast<const char*>(g_testApp.m_pszAppName);
        savedHelp = static_cast<const char*>(g_testApp.m_pszHelpFilePath);
    }
    void TearDown() override
    {
        g_testApp.m_pszAppName = savedName.c_str();
        g_testApp.m_pszHelpFilePath = savedHelp.c_str();
        g_testApp.Reset();
    }
    std::string savedName;
    std::string savedHelp;
};

LRESULT SendCommand(CDialog& dialog, UINT id)
{
    LRESULT result = -1;
    EXPECT_TRUE(dialog.Dispatch(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0, result));
    return result;
}

// A dialog whose OK command runs out of memory while composing a text; its
// Cancel command notes whether the memory reserve is whole as it starts.
class COutOfMemoryDlg : public CDialog
{
public:
    COutOfMemoryDlg() : CDialog(IDD_UNINSTALL, nullptr) {}
    int okRuns = 0;
    std::vector<bool> reserveHeldAtCancel;

protected:
    void OnOK() override
    {
        ++okRuns;
        throw std::bad_alloc();
    }
    void OnCancel() override { reserveHeldAtCancel.push_back(MemoryReserveHeld()); }
};

COutOfMemoryDlg* g_dialogOfTheBox = nullptr;

void CancelDuringTheBox()
{
    SendCommand(*g_dialogOfTheBox, IDCANCEL);
}
}

TEST_F(Framework, DerivesNamesFromTheProgramFile)
{
    struct Case
    {
        const char* modulePath;
        const char* appName;
        const char* helpFile;
        const char* profile;
    };
    const Case cases[] = {
        { "C:\\Program Files\\OLM\\OLMKill.exe", "OLMKill", "C:\\Program Files\\OLM\\OLMKill.HLP",
          "OLMKill.INI" },
        { "C:\\Temp\\Borttagning.exe", "Borttagning", "C:\\Temp\\Borttagning.HLP",
          "Borttagning.INI" },
        { "D:\\v1.2\\kill.me.EXE", "kill.me", "D:\\v1.2\\kill.me.HLP", "kill.me.INI" },
        { "D:\\v1.2\\noext", "noext", "D:\\v1.2\\noext.HLP", "noext.INI" },
        { "C:\\OLMKill.exe", "OLMKill", "C:\\OLMKill.HLP", "OLMKill.INI" },
    };
    for (const Case& c : cases) {
        g_testApp.m_pszAppName = "";
        g_testApp.SetModule(g_testApp.m_hInstance, c.modulePath);
        EXPECT_STREQ(c.appName, g_testApp.m_pszAppName) << c.modulePath;
        EXPECT_STREQ(c.helpFile, g_testApp.m_pszHelpFilePath) << c.modulePath;
        EXPECT_STREQ(c.profile, g_testApp.m_pszProfileName) << c.modulePath;
    }
}

TEST_F(Framework, HelpCommandAsksForTheDialogsContext)
{
    g_testApp.m_pszAppName = "Renamed";
    g_testApp.m_pszHelpFilePath = "C:\\OLM\\Renamed.HLP";
    CDialog dialog(IDD_UNINSTALL, nullptr);
    g_testApp.m_pMainWnd = &dialog;

    // The dialog has no handler of its own: the command reaches the application.
    SendCommand(dialog, ID_HELP);

    ASSERT_EQ(1u, g_testApp.helpCalls.size());
    EXPECT_EQ(dialog.m_hWnd, g_testApp.helpCalls[0].owner);
    EXPECT_EQ("C:\\OLM\\Renamed.HLP", g_testApp.helpCalls[0].file);
    EXPECT_EQ(static_cast<UINT>(HELP_CONTEXT), g_testApp.helpCalls[0].command);
    EXPECT_EQ(0x20066u, g_testApp.helpCalls[0].data);
    EXPECT_TRUE(g_testApp.boxes.empty());
}

TEST_F(Framework, HelpEngineFailureIsShown)
{
    g_testApp.m_pszAppName = "Renamed";
    g_testApp.helpSucceeds = FALSE;
    CDialog dialog(IDD_UNINSTALL, nullptr);
    g_testApp.m_pMainWnd = &dialog;

    SendCommand(dialog, ID_HELP);

    ASSERT_EQ(1u, g_testApp.boxes.size());
    EXPECT_EQ(L"Failed to launch help.", g_testApp.boxes[0].text);
    EXPECT_EQ(L"Renamed", g_testApp.boxes[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_ICONEXCLAMATION | MB_OK), g_testApp.boxes[0].type);
}

// The name, in the ANSI code page (Windows-1252 here), reaches the box as
// UTF-16; one that can't be converted leaves the system's caption, and the
// box still shows.
TEST_F(Framework, BoxCaptionIsTheApplicationNameInUtf16)
{
    struct Case
    {
        const char* label;
        std::string appName;
        std::wstring caption;
    };
    const Case cases[] = {
        { "ASCII", "OLMKill", L"OLMKill" },
        { "letters of Windows-1252", "Borttagning-\xE5\xE4\xF6",
          L"Borttagning-\x00E5\x00E4\x00F6" },
        { "a name longer than any program file's", std::string(MAX_PATH, 'x'), L"<none>" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        g_testApp.Reset();
        g_testApp.m_pszAppName = c.appName.c_str();

        g_testApp.DoMessageBox(L"Out of memory.", MB_OK);

        ASSERT_EQ(1u, g_testApp.boxes.size());
        EXPECT_EQ(L"Out of memory.", g_testApp.boxes[0].text);
        EXPECT_EQ(c.caption, g_testApp.boxes[0].caption);
    }
}

TEST_F(Framework, OutOfMemoryInAHandlerIsShownAndCountsAsHandled)
{
    g_testApp.m_pszAppName = "OLMKill";
    COutOfMemoryDlg dialog;

    EXPECT_EQ(0, SendCommand(dialog, IDOK));

    EXPECT_EQ(1, dialog.okRuns);
    ASSERT_EQ(1u, g_testApp.boxes.size());
    EXPECT_EQ(L"Out of memory.", g_testApp.boxes[0].text);
    EXPECT_EQ(L"OLMKill", g_testApp.boxes[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_ICONEXCLAMATION | MB_OK | MB_SYSTEMMODAL),
              g_testApp.boxes[0].type);
    EXPECT_EQ(0, dialog.GetModalResult()); // the dialog stays open
}

// The reserve given back for a box is taken again before the next handler
// runs, so that a shortage in a later command finds all of it; but not by a
// message that comes while the box is shown, whose room it is.
TEST_F(Framework, MemoryReserveIsWholeAsEachHandlerStartsButLeftToTheBox)
{
    COutOfMemoryDlg dialog;
    g_dialogOfTheBox = &dialog;
    g_testApp.boxProbe = CancelDuringTheBox;

    ReleaseMemoryReserve();
    SendCommand(dialog, IDCANCEL);
    SendCommand(dialog, IDOK);
    const bool heldAfterTheBox = MemoryReserveHeld();
    SendCommand(dialog, IDCANCEL);

    ASSERT_EQ(1u, g_testApp.boxes.size());
    EXPECT_EQ(L"Out of memory.", g_testApp.boxes[0].text);
    EXPECT_EQ((std::vector<bool>{ true, false, true }), dialog.reserveHeldAtCancel)
        << "held as the handler started: after the reserve was given back, while the box "
           "was shown, after the box";
    EXPECT_TRUE(heldAfterTheBox);
}

TEST_F(Framework, BaseOkAndCancelEndTheDialog)
{
    CDialog ok(IDD_UNINSTALL, nullptr);
    SendCommand(ok, IDOK);
    EXPECT_EQ(IDOK, ok.GetModalResult());

    CDialog cancel(IDD_UNINSTALL, nullptr);
    SendCommand(cancel, IDCANCEL);
    EXPECT_EQ(IDCANCEL, cancel.GetModalResult());

    // Control notifications other than a click are not commands.
    CDialog other(IDD_UNINSTALL, nullptr);
    LRESULT result = 0;
    EXPECT_FALSE(other.Dispatch(WM_COMMAND, MAKEWPARAM(IDOK, BN_SETFOCUS), 0, result));
    EXPECT_EQ(0, other.GetModalResult());
}

TEST(Centring, KeepsTheWindowInsideTheWorkArea)
{
    struct Case
    {
        RECT window;
        RECT workArea;
        POINT expected;
    };
    const Case cases[] = {
        { { 0, 0, 258, 238 }, { 0, 0, 1024, 738 }, { 383, 250 } },
        // A work area that doesn't start at 0, 0 (taskbar at the top or left).
        { { 0, 0, 258, 238 }, { 0, 30, 1024, 768 }, { 383, 280 } },
        { { 0, 0, 258, 238 }, { 60, 0, 1024, 768 }, { 413, 265 } },
        // Odd remainders round toward the left and top.
        { { 0, 0, 101, 51 }, { 0, 0, 200, 100 }, { 49, 24 } },
        // Larger than the work area: its left and top edges stay visible.
        { { 0, 0, 800, 700 }, { 0, 0, 640, 480 }, { 0, 0 } },
        { { 0, 0, 800, 700 }, { 100, 50, 740, 530 }, { 100, 50 } },
        // A window that starts elsewhere keeps only its size.
        { { 500, 400, 758, 638 }, { 0, 0, 1024, 738 }, { 383, 250 } },
    };
    for (const Case& c : cases) {
        const POINT at = CentredPosition(c.window, c.workArea);
        EXPECT_EQ(c.expected.x, at.x) << c.workArea.left << "," << c.workArea.top;
        EXPECT_EQ(c.expected.y, at.y) << c.workArea.left << "," << c.workArea.top;
    }
}

TEST(MinimisedIcon, IsCentredRoundingTowardZero)
{
    struct Case
    {
        RECT client;
        int width;
        int height;
        POINT expected;
    };
    const Case cases[] = {
        { { 0, 0, 100, 80 }, 32, 32, { 34, 24 } },
        { { 0, 0, 33, 32 }, 32, 32, { 1, 0 } },
        // Smaller than the icon: (20 - 32 + 1) / 2 is -5, not -6.
        { { 0, 0, 20, 20 }, 32, 32, { -5, -5 } },
        { { 0, 0, 0, 0 }, 32, 32, { -15, -15 } },
    };
    for (const Case& c : cases) {
        const POINT at = MinimisedIconPosition(c.client, c.width, c.height);
        EXPECT_EQ(c.expected.x, at.x);
        EXPECT_EQ(c.expected.y, at.y);
    }
}

TEST(ThreeDControls, OnlySystemsBefore4NeedTheLibrary)
{
    EXPECT_FALSE(SystemDraws3dControls(0x00000003)); // 3.0
    EXPECT_FALSE(SystemDraws3dControls(0x00003303)); // 3.51
    EXPECT_TRUE(SystemDraws3dControls(0xC0000004));  // 4.0, the 95 family
    EXPECT_TRUE(SystemDraws3dControls(0x0A280105));  // 5.1
    EXPECT_TRUE(SystemDraws3dControls(0x4A61000A));  // 10.0
}

namespace
{
UINT g_errorModeAtInitInstance = 0;

UINT CurrentErrorMode()
{
    const UINT mode = ::SetErrorMode(0);
    ::SetErrorMode(mode);
    return mode;
}
}

// The file operations fail with an error code, never with a system box: the
// entry routine adds both flags before InitInstance and keeps what was set.
TEST_F(Framework, StartUpAddsTheErrorModeOfTheFileOperations)
{
    const UINT both = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
    const UINT cases[] = { 0, SEM_NOGPFAULTERRORBOX, SEM_FAILCRITICALERRORS,
                           SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX };
    const UINT saved = CurrentErrorMode();
    for (UINT before : cases) {
        ::SetErrorMode(before);
        g_errorModeAtInitInstance = 0;
        g_testApp.initInstanceProbe = [] {
            g_errorModeAtInitInstance = CurrentErrorMode();
            return FALSE;
        };

        EXPECT_EQ(0, RunApplication(::GetModuleHandleA(nullptr)));

        EXPECT_EQ(before | both, g_errorModeAtInitInstance) << "before: " << before;
    }
    ::SetErrorMode(saved);
}
