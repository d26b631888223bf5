// Out of memory in a full heap, as the release meets it. A driver thread
// fills the process heap, the C run-time's heap and the free address space
// until not one more block fits, then presses "Grow", whose handler composes
// a path text. It waits for the framework's "Out of memory." box, reads it,
// answers OK and checks that the dialog is still there and answers a
// command; then all of it once more in the heap still full, and once more
// after the memory was let go and a command ran with room: that shortage, in
// a later command, must find the whole memory reserve. The exit status is 0
// only when everything was seen; each step is printed as it is seen.
#include "resource.h"

#include "framework/Dialog.h"
#include "framework/FrameworkText.h"
#include "framework/OutOfMemory.h"
#include "framework/PathText.h"
#include "framework/WinApp.h"

#include <cstdarg>
#include <cstdlib>

namespace
{
// Each try fills the heap and has a command run out of memory.
struct TryPlan
{
    bool roomFirst;          // the memory let go and a command run before the fill
    bool reserveMustBeWhole; // as the handler that runs out starts
};
const TryPlan TRIES[] = {
    { false, true },  // the reserve as start-up took it
    { false, false }, // the heap still full: what the first box left of it
    { true, true },   // room came back: the whole reserve again
};
constexpr int TRY_COUNT = sizeof TRIES / sizeof TRIES[0];
constexpr DWORD WAIT_BOUND_MS = 120000; // only a failing run waits this long
constexpr DWORD POLL_MS = 50;
constexpr int MESSAGE_BOX_TEXT_ID = 0xFFFF; // the static text of a message box
constexpr SIZE_T LARGEST_BLOCK = 64 * 1024 * 1024;
constexpr SIZE_T ADDRESS_GRANULARITY = 64 * 1024;

// Set by the dialog's handlers on the main thread, read by the driver.
volatile LONG g_growRuns = 0;
volatile LONG g_growsComposed = 0;
volatile LONG g_pings = 0;
volatile LONG g_reserveHeldAtGrow = 0;

int g_triesSeen = 0;
bool g_failed = false;
HANDLE g_driver = nullptr;

// Printed at once through the standard output handle: nothing here may need
// the heap while it is full.
void Report(const char* format, ...)
{
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    const int length = ::wvsprintfA(line, format, arguments);
    va_end(arguments);
    DWORD written;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(length), &written,
                nullptr);
}

void Fail(const char* what, int attempt)
{
    Report("try %d: FAILED: %s\r\n", attempt, what);
    g_failed = true;
}

// The blocks of the fill, chained through their first bytes: filling needs
// no memory of its own.
struct Block
{
    Block* next;
};
Block* g_processHeapBlocks = nullptr;
Block* g_runtimeHeapBlocks = nullptr;
Block* g_regions = nullptr;

void* FromProcessHeap(SIZE_T size)
{
    return ::HeapAlloc(::GetProcessHeap(), 0, size);
}

void* FromRuntimeHeap(SIZE_T size)
{
    return std::malloc(size);
}

void* FromAddressSpace(SIZE_T size)
{
    return ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

// Blocks of ever smaller sizes until not even the smallest fits. The size in KB.
SIZE_T Fill(Block*& chain, void* (*allocate)(SIZE_T), SIZE_T smallest)
{
    SIZE_T total = 0;
    for (SIZE_T size = LARGEST_BLOCK; size >= smallest; size /= 2) {
        while (void* memory = allocate(size)) {
            Block* block = static_cast<Block*>(memory);
            block->next = chain;
            chain = block;
            total += size;
        }
    }
    return total / 1024;
}

// The run-time heap first, the one the path texts use: filled the other way
// round, the process heap takes the address space in large regions, and the
// system under the program crashed before the program's turn came.
void FillUntilNothingFits(int attempt)
{
    const unsigned long runtimeHeap = Fill(g_runtimeHeapBlocks, FromRuntimeHeap, sizeof(Block));
    Report("try %d: run-time heap filled: %lu KB more\r\n", attempt, runtimeHeap);
    const unsigned long processHeap = Fill(g_processHeapBlocks, FromProcessHeap, sizeof(Block));
    Report("try %d: process heap filled: %lu KB more\r\n", attempt, processHeap);
    const unsigned long addressSpace = Fill(g_regions, FromAddressSpace, ADDRESS_GRANULARITY);
    Report("try %d: address space filled: %lu KB more\r\n", attempt, addressSpace);
}

void FreeMemory()
{
    while (Block* block = g_processHeapBlocks) {
        g_processHeapBlocks = block->next;
        ::HeapFree(::GetProcessHeap(), 0, block);
    }
    while (Block* block = g_runtimeHeapBlocks) {
        g_runtimeHeapBlocks = block->next;
        std::free(block);
    }
    while (Block* block = g_regions) {
        g_regions = block->next;
        ::VirtualFree(block, 0, MEM_RELEASE);
    }
}

// Polls a condition until it holds; false when the bound passes first.
template <class Condition>
bool WaitFor(Condition condition)
{
    for (DWORD waited = 0; waited < WAIT_BOUND_MS; waited += POLL_MS) {
        if (condition())
            return true;
        ::Sleep(POLL_MS);
    }
    return condition();
}

// The framework's box: a dialog-class window owned by the dialog, captioned
// with the application's name.
HWND FindBox(HWND dialog)
{
    const char* caption = GetApplication()->m_pszAppName;
    HWND box = ::FindWindowExA(nullptr, nullptr, "#32770", caption);
    return box != nullptr && ::GetWindow(box, GW_OWNER) == dialog ? box : nullptr;
}

bool CheckBox(HWND box, HWND dialog, int attempt)
{
    // Read as the box holds it, in UTF-16.
    WCHAR text[64] = L"";
    ::GetDlgItemTextW(box, MESSAGE_BOX_TEXT_ID, text, sizeof text / sizeof text[0]);
    Report("try %d: box \"%ls\", dialog %s and %s\r\n", attempt, text,
           ::IsWindow(dialog) ? "there" : "gone",
           ::IsWindowEnabled(dialog) ? "enabled" : "disabled");
    if (::lstrcmpW(text, FRAMEWORK_TEXT_OUT_OF_MEMORY) != 0) {
        Fail("the box does not say \"Out of memory.\"", attempt);
        return false;
    }
    if ((::GetWindowLongA(box, GWL_EXSTYLE) & WS_EX_TOPMOST) == 0) {
        Fail("the box is not system modal", attempt);
        return false;
    }
    return true;
}

// The dialog runs a command that allocates nothing.
bool Ping(HWND dialog)
{
    const LONG pings = g_pings;
    DWORD_PTR result;
    return ::SendMessageTimeoutA(dialog, WM_COMMAND, MAKEWPARAM(IDC_PING, BN_CLICKED), 0,
                                 SMTO_NORMAL, WAIT_BOUND_MS, &result) != 0 &&
           g_pings == pings + 1;
}

// After OK: the box is gone, and the dialog is back, enabled, and runs a command.
bool CheckDialogAnswers(HWND box, HWND dialog, int attempt)
{
    if (!WaitFor([box] { return !::IsWindow(box); })) {
        Fail("the box stays after OK", attempt);
        return false;
    }
    const bool answered = Ping(dialog);
    Report("try %d: after OK: dialog %s, %s, %s, %s a command\r\n", attempt,
           ::IsWindow(dialog) ? "there" : "gone", ::IsWindowVisible(dialog) ? "visible" : "hidden",
           ::IsWindowEnabled(dialog) ? "enabled" : "disabled", answered ? "runs" : "does not run");
    if (!answered || !::IsWindowVisible(dialog) || !::IsWindowEnabled(dialog)) {
        Fail("the dialog is not back", attempt);
        return false;
    }
    return true;
}

// The memory let go, and a command run while there is room.
bool MakeRoom(HWND dialog, int attempt)
{
    FreeMemory();
    const bool answered = Ping(dialog);
    Report("try %d: memory let go, the dialog %s a command\r\n", attempt,
           answered ? "runs" : "does not run");
    if (!answered)
        Fail("the dialog does not run a command with room", attempt);
    return answered;
}

bool CheckReserve(const TryPlan& plan, int attempt)
{
    Report("try %d: the memory reserve %s as the handler started\r\n", attempt,
           g_reserveHeldAtGrow ? "whole" : "not whole");
    if (plan.reserveMustBeWhole && !g_reserveHeldAtGrow) {
        Fail("the shortage does not find the whole memory reserve", attempt);
        return false;
    }
    return true;
}

bool Try(HWND dialog, const TryPlan& plan, int attempt)
{
    if (plan.roomFirst && !MakeRoom(dialog, attempt))
        return false;
    FillUntilNothingFits(attempt);
    const LONG runs = g_growRuns;
    ::PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_GROW, BN_CLICKED), 0);
    HWND box = nullptr;
    if (!WaitFor([&] { return (box = FindBox(dialog)) != nullptr || g_growsComposed != 0; })) {
        Fail("no box came", attempt);
        return false;
    }
    if (box == nullptr) {
        Fail("the path was composed: the heap was not full", attempt);
        return false;
    }
    if (g_growRuns != runs + 1) {
        Fail("the handler did not run once", attempt);
        return false;
    }
    if (!CheckBox(box, dialog, attempt))
        return false;
    ::PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(box, IDOK)));
    // Judged once the box is answered, so that a failing run still ends.
    const bool answered = CheckDialogAnswers(box, dialog, attempt);
    return CheckReserve(plan, attempt) && answered;
}

DWORD WINAPI Drive(LPVOID parameter)
{
    HWND dialog = static_cast<HWND>(parameter);
    if (!WaitFor([dialog] { return ::IsWindowVisible(dialog) != FALSE; })) {
        Fail("the dialog was never shown", 0);
    } else {
        for (int attempt = 1; attempt <= TRY_COUNT && Try(dialog, TRIES[attempt - 1], attempt);
             ++attempt)
            g_triesSeen = attempt;
    }
    // Room again before anything ends: a thread's end needs memory too.
    FreeMemory();
    ::PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return 0;
}

class COutOfMemoryDlg : public CDialog
{
public:
    COutOfMemoryDlg() : CDialog(IDD_OUT_OF_MEMORY, nullptr) {}

protected:
    BOOL OnInitDialog() override
    {
        g_driver = ::CreateThread(nullptr, 0, Drive, m_hWnd, 0, nullptr);
        return TRUE;
    }
    const MessageMap* GetMessageMap() const override { return &messageMap; }
    static const MessageMap messageMap;

private:
    static const MessageMapEntry messageEntries[];

    // What the uninstall does on its OK command: compose a path of a few dozen bytes.
    void OnGrow()
    {
        ::InterlockedExchange(&g_reserveHeldAtGrow, MemoryReserveHeld() ? 1 : 0);
        ::InterlockedIncrement(&g_growRuns);
        const CPathText path = CPathText("C:\\Program Files\\OLM\\") + "OLMKill.exe";
        if (!path.IsEmpty())
            ::InterlockedIncrement(&g_growsComposed);
    }
    void OnPing() { ::InterlockedIncrement(&g_pings); }
};

const MessageMapEntry COutOfMemoryDlg::messageEntries[] = {
    { WM_COMMAND, IDC_GROW, Invoke<&COutOfMemoryDlg::OnGrow> },
    { WM_COMMAND, IDC_PING, Invoke<&COutOfMemoryDlg::OnPing> },
    { 0, 0, nullptr },
};

const MessageMap COutOfMemoryDlg::messageMap = { &CDialog::messageMap, messageEntries };

class COutOfMemoryApp : public CWinApp
{
public:
    BOOL InitInstance() override
    {
        COutOfMemoryDlg dialog;
        m_pMainWnd = &dialog;
        if (dialog.DoModal() == -1)
            Fail("the dialog could not be created", 0);
        if (m_pMainWnd == &dialog)
            m_pMainWnd = nullptr;
        return FALSE;
    }

    // The framework's box, with what the system answered.
    int DoMessageBox(const WCHAR* text, UINT type) override
    {
        const int answer = CWinApp::DoMessageBox(text, type);
        Report("box \"%ls\" answered %d\r\n", text, answer);
        return answer;
    }

    int ExitInstance() override
    {
        if (g_driver != nullptr) {
            ::WaitForSingleObject(g_driver, WAIT_BOUND_MS);
            ::CloseHandle(g_driver);
        }
        const bool passed = !g_failed && g_triesSeen == TRY_COUNT;
        Report("%s: %d of %d tries seen through\r\n", passed ? "passed" : "FAILED", g_triesSeen,
               TRY_COUNT);
        return passed ? 0 : 1;
    }
};

COutOfMemoryApp g_application;
}
