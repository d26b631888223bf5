#pragma once

#include <windows.h>

// One message box of the uninstall: text, caption and type, in Windows-1252.
struct Message
{
    const char* text;
    const char* caption;
    UINT type;
};

// The catalogue: every box the uninstall shows.
extern const Message g_recordMissing;
extern const Message g_proxyNotRemoved;
extern const Message g_proxyServerNotCleared;
extern const Message g_done;

// The question after a failed deletion is composed: its text, the full path
// of the file, then the tail below.
extern const Message g_fileNotRemoved;
extern const char g_fileNotRemovedTail[];
