#include "ui/UninstallDlg.h"

#include "PrivateFileSecurity.h"
#include "WindowsVersion.h"

#include <cstring>
#include <initializer_list>

namespace
{
// In the Windows directory: on Windows 2000 and later only the
// administrators and the system may create, rename or delete a file there,
// and the place doesn't depend on the current directory the program was
// started with, which may be another user's stick or a network share.
const char SCRIPT_NAME[] = "Annihilate.bat";

// On the NT family the interpreter is named by its full path, never searched
// for: a cmd.exe in the current directory (before Windows' 2014 update) or a
// program that ComSpec names would run with the program's rights. /c runs
// the quoted script: the interpreter drops the outer pair of quotes, so that
// a Windows directory with a space in its name stays whole. Windows 2000 on
// also runs no AutoRun command (/d), expands no ! (/v:off) and drops only
// that pair (/s).
const char INTERPRETER_NAME[] = "cmd.exe";
const char INTERPRETER_SWITCHES[] = " /d /v:off /s /c ";
const char NT4_INTERPRETER_SWITCHES[] = " /c ";
const char QUOTE[] = "\"";
const char OUTER_QUOTES[] = "\"\"";
constexpr size_t COMMAND_LINE_SIZE =
    2 * MAX_PATH + sizeof INTERPRETER_SWITCHES + 2 * sizeof QUOTE + 2 * sizeof OUTER_QUOTES;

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

// Where the script lives and what runs it, each chosen by the system alone.
struct ScriptPlace
{
    DWORD version;                      // GetVersion's answer
    char folder[MAX_PATH];              // the Windows directory
    char path[MAX_PATH];                // the script in it
    char interpreter[MAX_PATH];         // empty: the system chooses (the 9x platform)
    char commandLine[COMMAND_LINE_SIZE];
};

// The last backslash of a text, by characters: in the double-byte code pages
// (932, 936, 950) a character's second byte may be a backslash's.
const char* LastBackslash(IServices& services, const char* text)
{
    const char* last = nullptr;
    for (const char* c = text; *c != '\0'; c = services.CharNextA(c)) {
        if (*c == '\\')
            last = c;
    }
    return last;
}

// folder\name, false when it doesn't fit in a path.
bool JoinPath(IServices& services, const char* folder, const char* name,
              char (&path)[MAX_PATH])
{
    const size_t length = std::strlen(folder);
    const char* last = LastBackslash(services, folder);
    const bool endsInBackslash = last != nullptr && last[1] == '\0';
    if (length + (endsInBackslash ? 0 : 1) + std::strlen(name) >= MAX_PATH)
        return false;
    std::strcpy(path, folder);
    if (!endsInBackslash)
        std::strcat(path, "\\");
    std::strcat(path, name);
    return true;
}

// Whether the system named a folder whole: a length of 0 is a failure, and
// one of MAX_PATH or more the size it would need.
bool ReadFolder(UINT length)
{
    return length != 0 && length < MAX_PATH;
}

// The parts one after another; the command line's size holds the longest.
void Compose(char (&line)[COMMAND_LINE_SIZE], std::initializer_list<const char*> parts)
{
    line[0] = '\0';
    for (const char* part : parts)
        std::strcat(line, part);
}

// The interpreter and its command line. The 9x platform has no boundary
// between users to guard: the script is started as it always was, through
// the interpreter the system is set up with.
bool NameInterpreter(IServices& services, ScriptPlace& place)
{
    if (!IsNtPlatform(place.version)) {
        place.interpreter[0] = '\0';
        Compose(place.commandLine, { QUOTE, place.path, QUOTE });
        return true;
    }
    char system[MAX_PATH];
    if (!ReadFolder(services.GetSystemDirectoryA(system, MAX_PATH)) ||
        !JoinPath(services, system, INTERPRETER_NAME, place.interpreter))
        return false;
    const char* switches =
        IsWindows2000OrLater(place.version) ? INTERPRETER_SWITCHES : NT4_INTERPRETER_SWITCHES;
    Compose(place.commandLine, { QUOTE, place.interpreter, QUOTE, switches, OUTER_QUOTES,
                                 place.path, OUTER_QUOTES });
    return true;
}

bool FindScriptPlace(IServices& services, ScriptPlace& place)
{
    place.version = services.GetVersion();
    return ReadFolder(services.GetWindowsDirectoryA(place.folder, MAX_PATH)) &&
           JoinPath(services, place.folder, SCRIPT_NAME, place.path) &&
           NameInterpreter(services, place);
}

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

// The folder that holds the program file. In a drive's root that is the
// root itself ("E:\"), which rmdir never removes: "E:" alone names the
// interpreter's current folder on that drive.
bool ProgramFolder(IServices& services, const char* modulePath, char (&folder)[MAX_PATH])
{
    const char* lastBackslash = LastBackslash(services, modulePath);
    if (lastBackslash == nullptr)
        return false;
    const bool inDriveRoot = lastBackslash == modulePath + 2 && modulePath[1] == ':';
    const size_t length = lastBackslash - modulePath + (inDriveRoot ? 1 : 0);
    std::memcpy(folder, modulePath, length);
    folder[length] = '\0';
    return true;
}

// The script's text for the program file at modulePath, false when none can
// be written for it.
bool BuildScript(IServices& services, const char* modulePath, const ScriptPlace& place,
                 CPathText& script)
{
    char folder[MAX_PATH];
    char oemModulePath[MAX_PATH];
    char oemFolder[MAX_PATH];
    char oemScriptPath[MAX_PATH];
    if (!ProgramFolder(services, modulePath, folder) ||
        !ConvertToOem(services, modulePath, oemModulePath) ||
        !ConvertToOem(services, folder, oemFolder) ||
        !ConvertToOem(services, place.path, oemScriptPath))
        return false;
    const char* const values[SCRIPT_VALUE_COUNT] = { oemModulePath, oemModulePath, oemFolder,
                                                     oemScriptPath };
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

// The root of the drive that holds a folder ("C:\"), false for a folder on
// no drive.
bool DriveRoot(const char* folder, char (&root)[sizeof "C:\\"])
{
    if (folder[0] == '\0' || folder[1] != ':' || folder[2] != '\\')
        return false;
    std::memcpy(root, folder, sizeof root - 1);
    root[sizeof root - 1] = '\0';
    return true;
}

// Whether the script's folder keeps access rights. The 9x platform keeps
// none; a volume that can't be asked is taken to keep them, which costs
// nothing where it doesn't.
bool KeepsAccessRights(IServices& services, const ScriptPlace& place)
{
    if (!IsNtPlatform(place.version))
        return false;
    char root[sizeof "C:\\"];
    DWORD flags;
    if (!DriveRoot(place.folder, root) ||
        !services.GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
        return true;
    return (flags & FILE_PERSISTENT_ACLS) != 0;
}

// The script runs with the program's rights: elevated, on Vista and later.
// Where access rights are kept, an old "Annihilate.bat" may be someone
// else's, whose rights let them change it while it runs: it goes, and the
// script is made new, for its owner, the administrators and the system
// alone. Where nothing keeps access rights (Windows on FAT, the 9x
// platform), anyone may replace the system's own programs: nothing is
// gained.
HANDLE CreateScriptFile(IServices& services, const ScriptPlace& place,
                        CPrivateFileSecurity& security)
{
    if (!KeepsAccessRights(services, place))
        return services.CreateFileA(place.path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    SCRIPT_FLAGS, nullptr);
    if (!security.Build(services, place.version))
        return INVALID_HANDLE_VALUE;
    // Not judged here: the creation fails while any file of that name is there.
    services.DeleteFileA(place.path);
    // Nor through a link of that name: reparse points came with Windows 2000.
    const DWORD noLink = IsWindows2000OrLater(place.version) ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
    return services.CreateFileA(place.path, GENERIC_WRITE, 0, security.Attributes(), CREATE_NEW,
                                SCRIPT_FLAGS | noLink, nullptr);
}

// All or nothing: a script cut short would end inside a quoted path, and
// its last line name another file or folder. Such a file goes again.
bool WriteScriptFile(IServices& services, const ScriptPlace& place, const CPathText& script)
{
    CPrivateFileSecurity security;
    HANDLE file = CreateScriptFile(services, place, security);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const DWORD size = static_cast<DWORD>(script.GetLength());
    DWORD written = 0;
    const bool whole =
        services.WriteFile(file, static_cast<const char*>(script), size, &written, nullptr) &&
        written == size;
    services.CloseHandle(file);
    if (!whole)
        services.DeleteFileA(place.path);
    return whole;
}

// Suspended and idle until the program has raised its own priority, so the
// script's loop takes the processor only while the program waits. Nothing
// after the start is checked: there is nothing left to do about it.
void StartScript(IServices& services, ScriptPlace& place)
{
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process;
    const char* interpreter = place.interpreter[0] != '\0' ? place.interpreter : nullptr;
    if (!services.CreateProcessA(interpreter, place.commandLine, nullptr, nullptr, FALSE,
                                 IDLE_PRIORITY_CLASS | CREATE_SUSPENDED, nullptr, place.folder,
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
    ScriptPlace place;
    CPathText script;
    if (!ReadModulePath(m_services, modulePath) || !FindScriptPlace(m_services, place) ||
        !BuildScript(m_services, modulePath, place, script) ||
        !MakeDeletable(m_services, modulePath) || !WriteScriptFile(m_services, place, script))
        return;
    StartScript(m_services, place);
}
