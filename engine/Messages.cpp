#include "Messages.h"

// This file is compiled with -fexec-charset=CP1252: the texts are written
// here in UTF-8 and come out as the Windows-1252 bytes the user sees.

namespace
{
const char UNINSTALL_CAPTION[] = "Avinstallera OLM";
}

const Message g_recordMissing = {
    "Kunde inte hitta inställningar för OLM-programmet i registryt!\nInstallationen avbryts",
    UNINSTALL_CAPTION,
    MB_ICONERROR | MB_OK,
};

const Message g_proxyNotRemoved = {
    "Kunde inte ta bort dina proxy-inställningar för Internet Explorer automatiskt!",
    UNINSTALL_CAPTION,
    MB_ICONQUESTION | MB_OK,
};

// Told apart from the box above by one word: it has no "för".
const Message g_proxyServerNotCleared = {
    "Kunde inte ta bort dina proxy-inställningar Internet Explorer automatiskt!",
    UNINSTALL_CAPTION,
    MB_ICONQUESTION | MB_OK,
};

const Message g_fileNotRemoved = {
    "Kunde inte ta bort:\n",
    UNINSTALL_CAPTION,
    MB_ICONWARNING | MB_YESNO,
};

const char g_fileNotRemovedTail[] = "\nVill du fortsätta?";

const Message g_done = {
    "OLM:s programvara är nu borttagen från din dator!",
    "OLM",
    MB_ICONWARNING | MB_OK,
};
