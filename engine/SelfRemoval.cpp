#include "ui/UninstallDlg.h"

#include "PrivateFileSecurity.h"
#include "WindowsVersion.h"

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

const DWORD SCRIPT_FLAGS = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN;

// del passes over a hidden or system file, while if exist still sees it, and
// deletes no read-only one: the script's loop would never end.
const DWORD KEPT_FROM_DEL = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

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
// False when a character has no form of its own there: the conversion then
// puts a look-alike or "?" in its place (a quote, a %, a wildcard, another
// letter), which would make the script name other files. Only a form that
// converts back to the text itself, byte for byte, names the same file.
bool ConvertToOem(IServices& services, const char* text, char (&oem)[MAX_PATH])
{
    char back[MAX_PATH];
    return services.CharToOemA(text, oem) && std::strlen(oem) == std::strlen(text) &&
           services.OemToCharA(oem, back) && std::strcmp(back, text) == 0;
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

bool MakeDeletable(IServices& services, const char* path)
{
    const DWORD attributes = services.GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if ((attributes & KEPT_FROM_DEL) == 0)
        return true;
    const DWORD kept = attributes & ~KEPT_FROM_DEL;
    return services.SetFileAttributesA(path, kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL) != FALSE;
}

// Whether the current drive's root, where the script goes, keeps access
// rights. The 9x platform keeps none; a volume that can't be asked is taken
// to keep them, which costs nothing where it doesn't.
bool KeepsAccessRights(IServices& services, DWORD version)
{
    if (!IsNtPlatform(version))
        return false;
    DWORD flags;
    if (!services.GetVolumeInformationA(nullptr, nullptr, 0, nullptr, nullptr, &flags, nullptr,
                                        0))
        return true;
    return (flags & FILE_PERSISTENT_ACLS) != 0;
}

// The script runs with the program's rights: elevated, on Vista and later.
// In a root that keeps access rights, another user of the machine may have
// put an "\Annihilate.bat" of their own there, whose rights let them change
// it while it runs: it goes, and the script is made new, for the program's
// user, the administrators and the system alone. Where nothing keeps access
// rights, anyone may replace the program file itself: nothing is gained.
HANDLE CreateScriptFile(IServices& services, DWORD version, CPrivateFileSecurity& security)
{
    if (!KeepsAccessRights(services, version))
        return services.CreateFileA(SCRIPT_PATH, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    SCRIPT_FLAGS, nullptr);
    if (!security.Build(services, version))
        return INVALID_HANDLE_VALUE;
    // Not judged here: the creation fails while any file of that name is there.
    services.DeleteFileA(SCRIPT_PATH);
    // Nor through a link of that name: reparse points came with Windows 2000.
    const DWORD noLink = IsWindows2000OrLater(version) ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
    return services.CreateFileA(SCRIPT_PATH, GENERIC_WRITE, 0, security.Attributes(), CREATE_NEW,
                                SCRIPT_FLAGS | noLink, nullptr);
}

bool WriteScriptFile(IServices& services, const CPathText& script)
{
    CPrivateFileSecurity security;
    HANDLE file = CreateScriptFile(services, services.GetVersion(), security);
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
