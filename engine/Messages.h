#pragma once

#include <windows.h>

// One message box of the uninstall: text, caption and type, in UTF-16, so
// that they read the same on any code page. A composed box shows a path
// between its text and its tail; a plain one has no tail.
struct Message
{
    const WCHAR* text;
    const WCHAR* caption;
    UINT type;
    const WCHAR* tail;
};

// The catalogue: every box the uninstall shows.
extern const Message g_recordMissing;
extern const Message g_proxyNotRemoved;
extern const Message g_proxyServerNotCleared;
extern const Message g_done;

// Composed: the full path of the file that stays, then the question.
extern const Message g_fileNotRemoved;
// Composed: the program's folder, which no self-removal script will remove.
extern const Message g_programStays;
// After Done: files that were in use go at the next restart.
extern const Message g_removedAtRestart;
// Composed: the kit's folder, where files that could be handed to no restart stay.
extern const Message g_kitFilesStay;
