#pragma once

#include "platform/Services.h"

// What the system the program runs on can do, as far as the self-removal
// script cares.
enum class Platform
{
    Windows9x,         // Windows 95, 98 and Me: no boundary between users
    WindowsNt4,        // access rights, but no protected access lists
    Windows2000OrLater, // protected access lists, reparse points, cmd.exe's /d /v /s
    Unknown             // no sure sign of either family: nothing is left to chance
};

// Told by what the system does, not by what GetVersion says alone: a
// compatibility setting ("Windows 98") makes an NT system answer as an older
// one, never as a newer one. So the answer is believed where it says NT or
// 2000, and otherwise the calls that only those have are tried. The 9x
// platform only on its own sign: a token call that the system says it
// doesn't implement.
Platform FindPlatform(IServices& services);
