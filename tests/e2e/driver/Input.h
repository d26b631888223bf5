#pragma once

// Acting on the program like a person: mouse clicks and key presses injected
// as input, never messages posted to its windows.
#include <windows.h>

#include <string>

bool ClickAt(POINT point);
// Makes the window the foreground one, clicking a harmless point of it when
// asking is not enough; says how on the event line it prints.
bool Activate(HWND window, POINT harmless);
// The keys the tests press: enter, escape, space, tab, f1, alt-f4.
bool PressKey(const std::string& name);
POINT CentreOf(HWND window);
// The middle of the close box, found by asking the window what lies where on
// its caption. False when it has none.
bool FindCloseBox(HWND window, POINT& point);
