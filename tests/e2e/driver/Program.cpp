#include "Program.h"

#include "Capture.h"
#include "Protocol.h"

#include <tlhelp32.h>

#include <map>
#include <set>
#include <vector>

namespace
{
const DWORD TALK_TIMEOUT_MS = 5000;
const DWORD POLL_MS = 150;
const int MESSAGE_BOX_TEXT_ID = 0xFFFF;
const int MESSAGE_BOX_ICON_ID = 0x0440;

PROCESS_INFORMATION g_process = {};
bool g_started = false;
bool g_exitReported = false;
HWND g_dialog = nullptr;
std::set<HWND> g_seen;
std::set<DWORD> g_processesBefore;
std::map<DWORD, std::string> g_descendants;

std::string ClassOf(HWND window)
{
    char name[256] = "";
    ::GetClassNameA(window, name, sizeof name);
    return name;
}

std::string RectText(const RECT& rect)
{
    return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
           std::to_string(rect.right) + "," + std::to_string(rect.bottom);
}

DWORD ProcessOf(HWND window)
{
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    return process;
}

std::map<DWORD, std::pair<DWORD, std::string>> ListProcesses()
{
    std::map<DWORD, std::pair<DWORD, std::string>> processes;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return processes;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32First(snapshot, &entry); more;
         more = ::Process32Next(snapshot, &entry))
        processes[entry.th32ProcessID] = { entry.th32ParentProcessID, entry.szExeFile };
    ::CloseHandle(snapshot);
    return processes;
}

// New processes whose parent is the program or one of its own.
void FollowDescendants()
{
    if (!g_started)
        return;
    const auto processes = ListProcesses();
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto& process : processes) {
            const DWORD id = process.first;
            const DWORD parent = process.second.first;
            if (id == g_process.dwProcessId || g_descendants.count(id) ||
                g_processesBefore.count(id))
                continue;
            if (parent == g_process.dwProcessId || g_descendants.count(parent)) {
                g_descendants[id] = "";
                Emit("process pid=" + std::to_string(id) + " parent=" + std::to_string(parent));
                grew = true;
            }
        }
    }
    // A process that has just started has no name yet.
    for (auto& descendant : g_descendants) {
        auto process = processes.find(descendant.first);
        if (descendant.second.empty() && process != processes.end() &&
            !process->second.second.empty()) {
            descendant.second = process->second.second;
            Emit("process-name pid=" + std::to_string(descendant.first) +
                 " name=" + Quote(descendant.second));
        }
    }
}

bool ProgramEnded()
{
    return !g_started || ::WaitForSingleObject(g_process.hProcess, 0) == WAIT_OBJECT_0;
}

void ReportExit()
{
    if (g_exitReported)
        return;
    DWORD code = 0;
    ::GetExitCodeProcess(g_process.hProcess, &code);
    Emit("exit code=" + std::to_string(code));
    g_exitReported = true;
}

BOOL CALLBACK CollectWindow(HWND window, LPARAM list)
{
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

std::vector<HWND> TopLevelWindows()
{
    std::vector<HWND> windows;
    ::EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

std::vector<HWND> Children(HWND parent)
{
    std::vector<HWND> children;
    for (HWND child = ::GetWindow(parent, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    return children;
}

// A window of the program's or of a process it started: a message box of
// the help engine counts too.
bool BelongsToRun(HWND window)
{
    const DWORD process = ProcessOf(window);
    return process == g_process.dwProcessId || g_descendants.count(process) != 0;
}

// A visible top-level window of the run not reported yet.
HWND NextNewWindow()
{
    FollowDescendants();
    for (HWND window : TopLevelWindows()) {
        if (g_seen.count(window) || !::IsWindowVisible(window) || !BelongsToRun(window))
            continue;
        return window;
    }
    return nullptr;
}

// Through the wide call: a text asked for comes as UTF-16.
DWORD_PTR Ask(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& answered)
{
    DWORD_PTR result = 0;
    answered = ::SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG,
                                     TALK_TIMEOUT_MS, &result) != 0;
    return result;
}

std::string ButtonsOf(HWND box)
{
    std::string buttons;
    for (HWND child : Children(box)) {
        if (ClassOf(child) != "Button" || !::IsWindowVisible(child))
            continue;
        if (!buttons.empty())
            buttons += ",";
        buttons += std::to_string(::GetDlgCtrlID(child)) + ":" + Quote(TextOf(child));
    }
    return buttons.empty() ? "-" : buttons;
}

std::string FocusOf(HWND window, HWND& focus)
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    focus = nullptr;
    if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info))
        return "unknown";
    focus = info.hwndFocus;
    return HandleText(info.hwndFocus) + " active=" + HandleText(info.hwndActive);
}

// A box's icon can be told only once the box is painted where it lies,
// which under load may be seconds after it is shown, its icon control
// shown among the last: it is looked for until it is found, within a bound.
std::string IconOfBox(HWND box)
{
    constexpr DWORD ICON_PAINT_WAIT_MS = 10000;
    constexpr DWORD POLL_MS = 100;
    const DWORD start = ::GetTickCount();
    for (;;) {
        HWND icon = ::GetDlgItem(box, MESSAGE_BOX_ICON_ID);
        const bool shown = icon != nullptr && ::IsWindowVisible(icon);
        RECT area;
        if (shown)
            ::GetWindowRect(icon, &area);
        const std::string found = shown ? IdentifyIcon(area) : "none";
        if ((found != "none" && found != "unknown") ||
            ::GetTickCount() - start >= ICON_PAINT_WAIT_MS || !::IsWindow(box))
            return found;
        bool answered;
        Ask(box, WM_NULL, 0, 0, answered);
        ::Sleep(POLL_MS);
    }
}

// Paints happen when the program's thread is idle: a message that it must
// answer, then a short wait, lets it get there.
void LetPaint(HWND window)
{
    bool answered;
    Ask(window, WM_NULL, 0, 0, answered);
    ::Sleep(700);
}
}

// Read through the wide calls: the text as the window holds it, whatever
// the ANSI code page, not as that page would spell it.
std::string TextOf(HWND window)
{
    bool answered;
    const DWORD_PTR length = Ask(window, WM_GETTEXTLENGTH, 0, 0, answered);
    if (!answered)
        return "";
    std::wstring text(length + 1, L'\0');
    const DWORD_PTR copied =
        Ask(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(&text[0]), answered);
    text.resize(answered && copied <= length ? copied : 0);
    return Narrow(text, CP_UTF8);
}

bool StartProgram(const std::string& program, const std::string& folder,
                  const std::string& arguments, UINT codePage)
{
    EndProgram();
    g_seen.clear();
    g_descendants.clear();
    g_processesBefore.clear();
    for (const auto& process : ListProcesses())
        g_processesBefore.insert(process.first);
    for (HWND window : TopLevelWindows())
        g_seen.insert(window);
    g_dialog = nullptr;
    g_exitReported = false;

    // Its standard handles lead nowhere: a process it starts would otherwise
    // inherit this driver's pipe to the tests and hold it open.
    SECURITY_ATTRIBUTES inherit = { sizeof inherit, nullptr, TRUE };
    HANDLE nowhere = ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                   nullptr);
    for (DWORD which : { STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE })
        ::SetHandleInformation(::GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nowhere;
    std::string commandLine = "\"" + program + "\"";
    if (!arguments.empty())
        commandLine += " " + arguments;
    const std::wstring wideProgram = Widen(program, codePage);
    std::wstring wideCommandLine = Widen(commandLine, codePage);
    const BOOL started =
        ::CreateProcessW(wideProgram.c_str(), &wideCommandLine[0], nullptr, nullptr, TRUE, 0,
                         nullptr, Widen(folder, codePage).c_str(), &startup, &g_process);
    ::CloseHandle(nowhere);
    if (!started) {
        Emit("started failed error=" + std::to_string(::GetLastError()));
        return false;
    }
    g_started = true;
    Emit("started pid=" + std::to_string(g_process.dwProcessId));
    return true;
}

HWND Dialog()
{
    return g_dialog;
}

bool IsOurs(HWND window)
{
    return g_started && ::IsWindow(window) && BelongsToRun(window);
}

HWND WaitForDialog(double seconds)
{
    const DWORD start = ::GetTickCount();
    while (::GetTickCount() - start < seconds * 1000) {
        for (HWND window : TopLevelWindows()) {
            if (ProcessOf(window) != g_process.dwProcessId || !::IsWindowVisible(window) ||
                ClassOf(window) != "#32770" || ::GetDlgItem(window, IDOK) == nullptr)
                continue;
            g_dialog = window;
            g_seen.insert(window);
            LetPaint(window);
            return window;
        }
        if (ProgramEnded()) {
            Emit("nodialog");
            ReportExit();
            return nullptr;
        }
        FollowDescendants();
        ::Sleep(POLL_MS);
    }
    Emit("nodialog timeout");
    return nullptr;
}

void ReportDialog(HWND dialog)
{
    RECT rect, client, work;
    ::GetWindowRect(dialog, &rect);
    ::GetClientRect(dialog, &client);
    POINT origin = { 0, 0 };
    ::ClientToScreen(dialog, &origin);
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoA(::MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &monitor);
    HWND focus;
    const std::string focusText = FocusOf(dialog, focus);
    bool answered;
    const DWORD_PTR defId = Ask(dialog, DM_GETDEFID, 0, 0, answered);
    char xWindow[32] = "-";
    if (HANDLE property = ::GetPropA(dialog, "__wine_x11_whole_window"))
        wsprintfA(xWindow, "0x%lx", static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(property)));
    Emit("dialog hwnd=" + HandleText(dialog) + " pid=" + std::to_string(ProcessOf(dialog)) +
         " class=" + Quote(ClassOf(dialog)) + " caption=" + Quote(TextOf(dialog)) +
         " style=" + HexNumber(::GetWindowLongA(dialog, GWL_STYLE)) +
         " exstyle=" + HexNumber(::GetWindowLongA(dialog, GWL_EXSTYLE)) +
         " rect=" + RectText(rect) + " client=" + std::to_string(origin.x) + "," +
         std::to_string(origin.y) + "," + std::to_string(origin.x + client.right) + "," +
         std::to_string(origin.y + client.bottom) + " workarea=" + RectText(work) +
         " monitor-work=" + RectText(monitor.rcWork) + " monitor=" + RectText(monitor.rcMonitor) +
         " owner=" + HandleText(::GetWindow(dialog, GW_OWNER)) +
         " enabled=" + std::to_string(::IsWindowEnabled(dialog) ? 1 : 0) +
         " foreground=" + std::to_string(::GetForegroundWindow() == dialog ? 1 : 0) +
         " focus=" + focusText + " focus-id=" +
         std::to_string(focus != nullptr ? ::GetDlgCtrlID(focus) : 0) +
         " defid=" + (answered && HIWORD(defId) == DC_HASDEFID ? std::to_string(LOWORD(defId))
                                                               : std::string("none")) +
         " xwindow=" + xWindow);
    int index = 0;
    for (HWND control : Children(dialog)) {
        RECT at;
        ::GetWindowRect(control, &at);
        ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&at), 2);
        Emit("control index=" + std::to_string(++index) + " hwnd=" + HandleText(control) +
             " id=" + std::to_string(::GetDlgCtrlID(control)) + " class=" +
             Quote(ClassOf(control)) + " style=" + HexNumber(::GetWindowLongA(control, GWL_STYLE)) +
             " exstyle=" + HexNumber(::GetWindowLongA(control, GWL_EXSTYLE)) +
             " rect=" + RectText(at) + " visible=" + (::IsWindowVisible(control) ? "1" : "0") +
             " text=" + Quote(TextOf(control)));
    }
    // The order Tab walks, from the focus round to the focus again.
    std::string order;
    HWND first = focus != nullptr && ::IsChild(dialog, focus) ? focus
                                                               : ::GetNextDlgTabItem(dialog, nullptr, FALSE);
    HWND item = first;
    for (int i = 0; item != nullptr && i < 16; ++i) {
        order += (order.empty() ? "" : ",") + std::to_string(::GetDlgCtrlID(item));
        item = ::GetNextDlgTabItem(dialog, item, FALSE);
        if (item == first)
            break;
    }
    Emit("taborder " + (order.empty() ? std::string("-") : order));
}

void ReportWindow(const char* event, HWND window)
{
    LetPaint(window);
    // First: the rest is read once the box is painted in its place.
    const std::string icon = IconOfBox(window);
    RECT rect;
    ::GetWindowRect(window, &rect);
    HWND owner = ::GetWindow(window, GW_OWNER);
    HWND text = ::GetDlgItem(window, MESSAGE_BOX_TEXT_ID);
    HWND focus;
    const std::string focusText = FocusOf(window, focus);
    Emit(std::string(event) + " hwnd=" + HandleText(window) +
         " pid=" + std::to_string(ProcessOf(window)) + " class=" + Quote(ClassOf(window)) +
         " caption=" + Quote(TextOf(window)) + " style=" +
         HexNumber(::GetWindowLongA(window, GWL_STYLE)) + " exstyle=" +
         HexNumber(::GetWindowLongA(window, GWL_EXSTYLE)) + " rect=" + RectText(rect) +
         " owner=" + HandleText(owner) +
         " owner-is-dialog=" + (owner != nullptr && owner == g_dialog ? "1" : "0") +
         " dialog-enabled=" +
         (g_dialog != nullptr && ::IsWindow(g_dialog) ? (::IsWindowEnabled(g_dialog) ? "1" : "0")
                                                      : "-") +
         " foreground=" + (::GetForegroundWindow() == window ? "1" : "0") +
         " focus-id=" + std::to_string(focus != nullptr ? ::GetDlgCtrlID(focus) : 0) +
         " text=" + (text != nullptr ? Quote(TextOf(text)) : std::string("-")) +
         " icon=" + icon + " buttons=" + ButtonsOf(window));
}

// Whether the program has started processes and all of them have ended.
bool DescendantsEnded()
{
    FollowDescendants();
    if (g_descendants.empty())
        return false;
    const auto processes = ListProcesses();
    for (const auto& descendant : g_descendants) {
        if (processes.count(descendant.first))
            return false;
    }
    return true;
}

void WaitForEvent(double seconds, bool untilDescendantsEnd)
{
    const DWORD start = ::GetTickCount();
    while (::GetTickCount() - start < seconds * 1000) {
        if (HWND window = NextNewWindow()) {
            g_seen.insert(window);
            const bool box = ClassOf(window) == "#32770" &&
                             ::GetDlgItem(window, MESSAGE_BOX_TEXT_ID) != nullptr;
            ReportWindow(box ? "box" : "window", window);
            return;
        }
        if (ProgramEnded()) {
            FollowDescendants();
            ReportExit();
            return;
        }
        if (untilDescendantsEnd && DescendantsEnded()) {
            Emit("descendants ended count=" + std::to_string(g_descendants.size()));
            return;
        }
        ::Sleep(POLL_MS);
    }
    Emit("quiet");
}

void WaitForExit(double seconds)
{
    if (!g_started) {
        Emit("exit none");
        return;
    }
    const DWORD start = ::GetTickCount();
    while (!ProgramEnded() && ::GetTickCount() - start < seconds * 1000) {
        FollowDescendants();
        ::Sleep(POLL_MS);
    }
    if (!ProgramEnded()) {
        Emit("hang terminated=1");
        ::TerminateProcess(g_process.hProcess, 255);
        ::WaitForSingleObject(g_process.hProcess, 10000);
    }
    FollowDescendants();
    ReportExit();
}

void WaitForDescendants(double seconds)
{
    const DWORD start = ::GetTickCount();
    for (;;) {
        FollowDescendants();
        const auto processes = ListProcesses();
        std::vector<DWORD> alive;
        for (const auto& descendant : g_descendants) {
            if (processes.count(descendant.first))
                alive.push_back(descendant.first);
        }
        if (alive.empty()) {
            Emit("descendants ended count=" + std::to_string(g_descendants.size()));
            return;
        }
        if (::GetTickCount() - start >= seconds * 1000) {
            for (DWORD id : alive) {
                HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, id);
                if (process != nullptr) {
                    ::TerminateProcess(process, 255);
                    ::CloseHandle(process);
                }
                Emit("leftover pid=" + std::to_string(id) + " name=" +
                     Quote(g_descendants[id]) + " terminated=1");
            }
            return;
        }
        ::Sleep(POLL_MS * 2);
    }
}

void WaitForDescendantNamed(const std::string& name, double seconds)
{
    const DWORD start = ::GetTickCount();
    for (;;) {
        FollowDescendants();
        const auto processes = ListProcesses();
        for (const auto& descendant : g_descendants) {
            if (processes.count(descendant.first) && lstrcmpiA(descendant.second.c_str(),
                                                               name.c_str()) == 0) {
                Emit("running pid=" + std::to_string(descendant.first) + " name=" +
                     Quote(descendant.second));
                return;
            }
        }
        if (::GetTickCount() - start >= seconds * 1000) {
            Emit("not-running name=" + Quote(name));
            return;
        }
        ::Sleep(POLL_MS);
    }
}

void EndProgram()
{
    if (!g_started)
        return;
    if (!ProgramEnded()) {
        ::TerminateProcess(g_process.hProcess, 255);
        ::WaitForSingleObject(g_process.hProcess, 10000);
        Emit("terminated pid=" + std::to_string(g_process.dwProcessId));
    }
    ::CloseHandle(g_process.hProcess);
    ::CloseHandle(g_process.hThread);
    g_started = false;
}

bool ControlCentre(HWND parent, int id, POINT& centre)
{
    HWND control = ::GetDlgItem(parent, id);
    if (control == nullptr)
        return false;
    RECT rect;
    ::GetWindowRect(control, &rect);
    centre.x = (rect.left + rect.right) / 2;
    centre.y = (rect.top + rect.bottom) / 2;
    return true;
}

POINT HarmlessPoint(HWND window)
{
    for (HWND child : Children(window)) {
        if (ClassOf(child) == "Static" && ::IsWindowVisible(child) &&
            (::GetWindowLongA(child, GWL_STYLE) & SS_NOTIFY) == 0) {
            RECT rect;
            ::GetWindowRect(child, &rect);
            POINT point = { rect.left + 2, rect.top + 2 };
            return point;
        }
    }
    RECT rect;
    ::GetWindowRect(window, &rect);
    POINT point = { (rect.left + rect.right) / 2, rect.top + 5 };
    return point;
}

bool WaitUntilGone(HWND window, double seconds)
{
    const DWORD start = ::GetTickCount();
    while (::GetTickCount() - start < seconds * 1000) {
        if (!::IsWindow(window) || !::IsWindowVisible(window))
            return true;
        ::Sleep(POLL_MS);
    }
    return false;
}
