#include "Messages.h"

// Written here in UTF-8; as wide literals they come out as the UTF-16 that
// the boxes show.

namespace
{
const WCHAR UNINSTALL_CAPTION[] = L"Avinstallera OLM";
}

const Message g_recordMissing = {
    L"Kunde inte hitta inställningar för OLM-programmet i registryt!\nInstallationen avbryts",
    UNINSTALL_CAPTION,
    MB_ICONERROR | MB_OK,
    nullptr,
};

const Message g_proxyNotRemoved = {
    L"Kunde inte ta bort dina proxy-inställningar för Internet Explorer automatiskt!",
    UNINSTALL_CAPTION,
    MB_ICONQUESTION | MB_OK,
    nullptr,
};

// Told apart from the box above by one word: it has no "för".
const Message g_proxyServerNotCleared = {
    L"Kunde inte ta bort dina proxy-inställningar Internet Explorer automatiskt!",
    UNINSTALL_CAPTION,
    MB_ICONQUESTION | MB_OK,
    nullptr,
};

const Message g_fileNotRemoved = {
    L"Kunde inte ta bort:\n",
    UNINSTALL_CAPTION,
    MB_ICONWARNING | MB_YESNO,
    L"\nVill du fortsätta?",
};

const Message g_done = {
    L"OLM:s programvara är nu borttagen från din dator!",
    L"OLM",
    MB_ICONWARNING | MB_OK,
    nullptr,
};

// Shown after Done when no self-removal script could be started.
const Message g_programStays = {
    L"Avinstallationsprogrammet och dess mapp kunde inte tas bort:\n",
    UNINSTALL_CAPTION,
    MB_ICONWARNING | MB_OK,
    L"\nTa bort mappen själv.",
};

const Message g_removedAtRestart = {
    L"Några filer används och tas bort när du startar om datorn.",
    UNINSTALL_CAPTION,
    MB_ICONWARNING | MB_OK,
    nullptr,
};

const Message g_kitFilesStay = {
    L"Några av OLM:s filer kunde inte tas bort:\n",
    UNINSTALL_CAPTION,
    MB_ICONWARNING | MB_OK,
    L"\nTa bort mappen själv.",
};
