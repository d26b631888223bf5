#include "Input.h"

#include "Protocol.h"

#include <vector>

namespace
{
const DWORD TALK_TIMEOUT_MS = 5000;

void SendButton(DWORD flags)
{
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    ::SendInput(1, &input, sizeof input);
}

void SendKeyEvent(WORD key, bool up)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = static_cast<WORD>(::MapVirtualKeyA(key, 0));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    ::SendInput(1, &input, sizeof input);
    ::Sleep(60);
}

LRESULT HitTest(HWND window, int x, int y)
{
    DWORD_PTR result = HTNOWHERE;
    if (!::SendMessageTimeoutA(window, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_ABORTIFHUNG,
                               TALK_TIMEOUT_MS, &result))
        return HTERROR;
    return static_cast<LRESULT>(result);
}
}

bool ClickAt(POINT point)
{
    // The button events carry no position: the system takes the cursor's.
    if (!::SetCursorPos(point.x, point.y))
        return false;
    ::Sleep(150);
    POINT at;
    ::GetCursorPos(&at);
    SendButton(MOUSEEVENTF_LEFTDOWN);
    ::Sleep(100);
    SendButton(MOUSEEVENTF_LEFTUP);
    ::Sleep(100);
    return at.x == point.x && at.y == point.y;
}

POINT CentreOf(HWND window)
{
    RECT rect;
    ::GetWindowRect(window, &rect);
    POINT centre = { (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2 };
    return centre;
}

bool Activate(HWND window, POINT harmless)
{
    if (::GetForegroundWindow() == window) {
        Emit("activated how=already");
        return true;
    }
    ::SetForegroundWindow(window);
    for (int i = 0; i < 20 && ::GetForegroundWindow() != window; ++i)
        ::Sleep(100);
    if (::GetForegroundWindow() == window) {
        Emit("activated how=asked");
        return true;
    }
    // Keys reach a window that has not been clicked only once it is clicked.
    ClickAt(harmless);
    for (int i = 0; i < 20 && ::GetForegroundWindow() != window; ++i)
        ::Sleep(100);
    const bool active = ::GetForegroundWindow() == window;
    Emit(std::string("activated how=") + (active ? "clicked" : "failed") +
         " foreground=" + HandleText(::GetForegroundWindow()));
    return active;
}

namespace
{
struct KeyName {
    const char* name;
    WORD key;
};

const KeyName KEYS[] = {
    { "enter", VK_RETURN }, { "escape", VK_ESCAPE }, { "space", VK_SPACE },
    { "tab", VK_TAB },      { "f1", VK_F1 },         { "f4", VK_F4 },
    { "left", VK_LEFT },    { "right", VK_RIGHT },   { "up", VK_UP },
    { "down", VK_DOWN },
};

const KeyName MODIFIERS[] = {
    { "shift-", VK_SHIFT }, { "ctrl-", VK_CONTROL }, { "alt-", VK_MENU },
};

bool FindKey(const std::string& name, WORD& key)
{
    for (const KeyName& known : KEYS) {
        if (name == known.name) {
            key = known.key;
            return true;
        }
    }
    return false;
}
}

// A key as "f1", or with modifiers held as "shift-tab", "ctrl-alt-f1".
bool PressKey(const std::string& name)
{
    std::vector<WORD> held;
    std::string rest = name;
    for (bool more = true; more;) {
        more = false;
        for (const KeyName& modifier : MODIFIERS) {
            const std::string prefix = modifier.name;
            if (rest.compare(0, prefix.size(), prefix) == 0 && rest.size() > prefix.size()) {
                held.push_back(modifier.key);
                rest = rest.substr(prefix.size());
                more = true;
            }
        }
    }
    WORD key;
    if (!FindKey(rest, key))
        return false;
    for (WORD modifier : held)
        SendKeyEvent(modifier, false);
    SendKeyEvent(key, false);
    SendKeyEvent(key, true);
    for (auto modifier = held.rbegin(); modifier != held.rend(); ++modifier)
        SendKeyEvent(*modifier, true);
    return true;
}

bool FindCloseBox(HWND window, POINT& point)
{
    RECT rect;
    if (!::GetWindowRect(window, &rect))
        return false;
    RECT client;
    ::GetClientRect(window, &client);
    POINT clientTop = { 0, 0 };
    ::ClientToScreen(window, &clientTop);
    // The close box lies on the caption, between the window's top and its client area.
    long left = rect.right, right = rect.left, top = rect.bottom, bottom = rect.top;
    for (int y = rect.top; y < clientTop.y; y += 2) {
        for (int x = rect.right - 1; x > rect.right - 80 && x > rect.left; x -= 2) {
            if (HitTest(window, x, y) != HTCLOSE)
                continue;
            left = x < left ? x : left;
            right = x > right ? x : right;
            top = y < top ? y : top;
            bottom = y > bottom ? y : bottom;
        }
    }
    if (left > right)
        return false;
    point.x = (left + right) / 2;
    point.y = (top + bottom) / 2;
    return true;
}
