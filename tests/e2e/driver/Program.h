#pragma once

// The program under test: started, watched, read and waited for, with a
// bound on every wait. Windows it opens are reported once each, as they
// appear; processes it starts are followed until they end.
#include <windows.h>

#include <string>

// The texts are in codePage: CP_UTF8 names a path the ANSI code page can't show.
bool StartProgram(const std::string& program, const std::string& folder,
                  const std::string& arguments, UINT codePage = CP_ACP);
// The program's dialog: its one top-level dialog window with a button 1.
HWND WaitForDialog(double seconds);
void ReportDialog(HWND dialog);
void ReportWindow(const char* event, HWND window);
// The next thing that happens: a window appears ("box"/"window" lines), the
// program ends ("exit"), the processes it started have all ended
// ("descendants", when asked for), or nothing within the time ("quiet").
void WaitForEvent(double seconds, bool untilDescendantsEnd);
// Ends with an "exit" line; a program still running at the end of the time
// is terminated and reported as hung.
void WaitForExit(double seconds);
// The processes that the program started, and theirs: waits until they have
// ended, then terminates and reports those that are left.
void WaitForDescendants(double seconds);
// Until a process of that name that the program started runs ("running"),
// or the time is over ("not-running").
void WaitForDescendantNamed(const std::string& name, double seconds);
void EndProgram();
HWND Dialog();
bool IsOurs(HWND window);
// A control's centre, by its id; false when there is none.
bool ControlCentre(HWND parent, int id, POINT& centre);
// A harmless point to click to activate: a static text, or the caption.
POINT HarmlessPoint(HWND window);
bool WaitUntilGone(HWND window, double seconds);
// A window's text in UTF-8.
std::string TextOf(HWND window);
