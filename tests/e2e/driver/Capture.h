#pragma once

// What is on the screen: a rectangle saved as a BMP file, and which of the
// system's message-box icons a box shows.
#include <windows.h>

#include <string>

bool SaveScreenRect(const RECT& rect, const std::string& path);
// "error", "question", "warning", "information", "none" (the area shows no
// icon of the system's), or "unknown" when the screen can't be read.
std::string IdentifyIcon(const RECT& iconArea);
