#include "ui/UninstallDlg.h"

#include <cstring>

namespace
{
// In the root of the current drive: not in the folder the script removes.
const char SCRIPT_PATH[] = "\\Annihilate.bat";
const char ROOT_FOLDER[] = "\\";

// Deletes the program file until it can (once the program has ended), then
// removes its folder and the script itself. The values, in order: the program
// file, the program file, its folder, the script.
const char SCRIPT_FORMAT[] =
    ":Repeat\r\ndel \"%s\"\r\nif exist \"%s\" goto Repeat\r\nrmdir \"%s\"\r\ndel \"%s\"\r\n";
const char VALUE_SLOT[] = "%s";
constexpr int SCRIPT_VALUE_COUNT = 4;

constexpr unsigned char FIRST_NON_ASCII = 0x80;

// Wildcards to del and if exist: with one in its paths the script would
// delete files of the same name in other folders.
const char WILDCARDS[] = "?*";

// The command interpreter expands % in a batch file even between quotes; %%
// stands for one. Nothing else in a quoted path needs care.
void AppendForBatch(CPathText& script, const char* value)
{
    for (const char* percent; (percent = std::strchr(value, '%')) != nullptr;
         value = percent + 1) {
        script += CPathText(value, static_cast<int>(percent - value + 1));
        script += "%";
    }
    script += value;
}

CPathText FillScript(const char* const values[SCRIPT_VALUE_COUNT])
{
    CPathText script;
    const char* text = SCRIPT_FORMAT;
    for (int i = 0; i < SCRIPT_VALUE_COUNT; ++i) {
        const char* slot = std::strstr(text, VALUE_SLOT);
        script += CPathText(text, static_cast<int>(slot - text));
        AppendForBatch(script, values[i]);
        text = slot + sizeof VALUE_SLOT - 1;
    }
    script += text;
    return script;
}

// The program's own path, false when it can't be read, may be cut short, or
// may name another file. For a character that the ANSI code page has no form
// for (a Polish or Cyrillic folder name on a Swedish system) the system puts
// "?", a wildcard, or a look-alike ("l" for "ł") in its place: the system
// then finds no module of ours under that path.
bool ReadModulePath(IServices& services, char (&path)[MAX_PATH])
{
    const DWORD length = services.GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || std::strpbrk(path, WILDCARDS) != nullptr)
        return false;
    HMODULE program = services.GetModuleHandleA(nullptr);
    return program != nullptr && services.GetModuleHandleA(path) == program;
}

// The text in the code page the command interpreter reads a batch file in.
// False when a character has no form there: the conversion then puts a
// look-alike or "?" in its place (a quote, a %, a wildcard), which would make
// the script name other files.
bool ConvertToOem(IServices& services, const char* text, char (&oem)[MAX_PATH])
{
    if (!services.CharToOemA(text, oem) || std::strlen(oem) != std::strlen(text))
        return false;
    for (int i = 0; text[i] != '\0'; ++i) {
        const bool wasAscii = static_cast<unsigned char>(text[i]) < FIRST_NON_ASCII;
        const bool isAscii = static_cast<unsigned char>(oem[i]) < FIRST_NON_ASCII;
        if (isAscii && !wasAscii)
            return false;
    }
    return true;
}

// The script's text for the program file at modulePath, false when none can
// be written for it.
bool BuildScript(IServices& services, const char* modulePath, CPathText& script)
{
    char folder[MAX_PATH];
    std::strcpy(folder, modulePath);
    char* lastBackslash = std::strrchr(folder, '\\');
    if (lastBackslash == nullptr)
        return false;
    *lastBackslash = '\0';
    char oemModulePath[MAX_PATH];
    char oemFolder[MAX_PATH];
    if (!ConvertToOem(services, modulePath, oemModulePath) ||
        !ConvertToOem(services, folder, oemFolder))
        return false;
    const char* const values[SCRIPT_VALUE_COUNT] = { oemModulePath, oemModulePath, oemFolder,
                                                     SCRIPT_PATH };
    script = FillScript(values);
    return true;
}

// The script's del can't delete a read-only file, and its loop would never end.
bool MakeDeletable(IServices& services, const char* path)
{
    const DWORD attributes = services.GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0)
        return true;
    return services.SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY) != FALSE;
}

bool WriteScriptFile(IServices& services, const CPathText& script)
{
    HANDLE file = services.CreateFileA(SCRIPT_PATH, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                                       nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // A short write still starts the script: whatever reached the file runs.
    DWORD written;
    services.WriteFile(file, static_cast<const char*>(script),
                       static_cast<DWORD>(script.GetLength()), &written, nullptr);
    services.CloseHandle(file);
    return true;
}

// Suspended and idle until the program has raised its own priority, so the
// script's loop takes the processor only while the program waits. Nothing
// after the start is checked: there is nothing left to do about it.
void StartScript(IServices& services)
{
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    char commandLine[sizeof SCRIPT_PATH];
    std::strcpy(commandLine, SCRIPT_PATH);
    PROCESS_INFORMATION process;
    if (!services.CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE,
                                 IDLE_PRIORITY_CLASS | CREATE_SUSPENDED, nullptr, ROOT_FOLDER,
                                 &startup, &process))
        return;
    services.SetThreadPriority(process.hThread, THREAD_PRIORITY_IDLE);
    services.SetThreadPriority(services.GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    services.SetPriorityClass(services.GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    services.CloseHandle(process.hProcess);
    services.ResumeThread(process.hThread);
    services.CloseHandle(process.hThread);
}
}

// Hands the program file and its folder to a batch script that runs once
// the program has ended. When no sound script can be made, none is written:
// the program file and its folder then stay.
void CUninstallDlg::LaunchSelfRemovalScript()
{
    char modulePath[MAX_PATH];
    CPathText script;
    if (!ReadModulePath(m_services, modulePath) || !BuildScript(m_services, modulePath, script) ||
        !MakeDeletable(m_services, modulePath) || !WriteScriptFile(m_services, script))
        return;
    StartScript(m_services);
}
