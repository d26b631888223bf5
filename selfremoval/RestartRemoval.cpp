#include "RestartRemoval.h"

#include "PrivateFileSecurity.h"
#include "ScriptPlace.h"
#include "engine/InstalledFiles.h"
#include "framework/PathText.h"
#include "platform/FileHandle.h"

#include <cstring>

namespace
{
// The 9x platform's restart reads "NUL=path" in the [rename] section of
// WININIT.INI in the Windows directory, before Windows starts: a path in
// the OEM code page, and short, since that is all real mode knows. Every
// line there is kept: WritePrivateProfileStringA would replace an earlier
// "NUL=" line, each of which is another file to delete.
const char WININIT_NAME[] = "WININIT.INI";
const char RENAME_SECTION[] = "[rename]";
const char DELETE_ENTRY[] = "NUL=";
const char LINE_END[] = "\r\n";
constexpr DWORD READ_CHUNK = 4096;

// An old editor's end-of-file mark, which may end the text.
constexpr char END_OF_FILE_MARK = '\x1A';

const char* SkipBlanks(const char* text)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    return text;
}

bool StartsSection(const char* line)
{
    return *SkipBlanks(line) == '[';
}

bool IsRenameSection(const char* line, const char* end)
{
    line = SkipBlanks(line);
    const size_t length = sizeof RENAME_SECTION - 1;
    if (static_cast<size_t>(end - line) < length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = line[i] >= 'A' && line[i] <= 'Z' ? line[i] - 'A' + 'a' : line[i];
        if (c != RENAME_SECTION[i])
            return false;
    }
    return true;
}

const char* LineEnd(const char* line)
{
    const char* end = std::strchr(line, '\n');
    return end != nullptr ? end : line + std::strlen(line);
}

const char* NextLine(const char* line)
{
    const char* end = LineEnd(line);
    return *end != '\0' ? end + 1 : end;
}

// The file's text, and whether there is a file. False when it can't be read
// whole, or holds a zero byte that a text would stop at: it is then left as
// it is, since writing it would lose what couldn't be read.
bool ReadWininit(IServices& services, const char* path, CPathText& text, bool& exists)
{
    CFileHandle file(services, services.CreateFileA(path, GENERIC_READ, 0, nullptr,
                                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                    nullptr));
    exists = file.IsOpen();
    if (!exists)
        return services.GetLastError() == ERROR_FILE_NOT_FOUND;
    char chunk[READ_CHUNK];
    DWORD read = 0;
    bool whole;
    while ((whole = services.ReadFile(file.Handle(), chunk, READ_CHUNK, &read, nullptr) !=
                    FALSE) &&
           read != 0) {
        if (std::memchr(chunk, '\0', read) != nullptr) {
            whole = false;
            break;
        }
        text += CPathText(chunk, static_cast<int>(read));
    }
    file.Close();
    return whole;
}

// Where the new line goes: at the end of the [rename] section, before the
// next section; else at the end of the text, before an end-of-file mark, in
// a new section when there is none.
const char* InsertionPoint(const CPathText& text, bool& sectionFound)
{
    const char* start = text;
    sectionFound = false;
    for (const char* line = start; *line != '\0'; line = NextLine(line)) {
        if (sectionFound && StartsSection(line))
            return line;
        sectionFound = sectionFound || IsRenameSection(line, LineEnd(line));
    }
    const char* end = start + text.GetLength();
    return end != start && end[-1] == END_OF_FILE_MARK ? end - 1 : end;
}

// What goes in there: a line end where the text before it lacks one, the
// section's header where there is none, and the line.
CPathText Insertion(const CPathText& text, const char* at, bool sectionFound, const char* line)
{
    CPathText insertion;
    if (at != static_cast<const char*>(text) && at[-1] != '\n')
        insertion += LINE_END;
    if (!sectionFound)
        insertion += CPathText(RENAME_SECTION) + LINE_END;
    insertion += line;
    insertion += LINE_END;
    return insertion;
}

bool WriteWhole(IServices& services, HANDLE file, const CPathText& text)
{
    const DWORD size = static_cast<DWORD>(text.GetLength());
    DWORD written = 0;
    return services.WriteFile(file, static_cast<const char*>(text), size, &written, nullptr) &&
           written == size;
}

// At the end, the usual place, the line is appended: a run ended while it
// writes leaves every line already there. In the middle, the file is written
// anew, every line kept.
bool WriteWininit(IServices& services, const char* path, bool exists, const CPathText& text,
                  const char* at, const CPathText& insertion)
{
    const bool append = *at == '\0';
    const DWORD disposition = append ? (exists ? OPEN_EXISTING : CREATE_NEW) : CREATE_ALWAYS;
    CFileHandle file(services, services.CreateFileA(path, GENERIC_WRITE, 0, nullptr, disposition,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen())
        return false;
    const char* start = text;
    const bool whole =
        append ? services.SetFilePointer(file.Handle(), 0, nullptr, FILE_END) !=
                         INVALID_SET_FILE_POINTER &&
                     WriteWhole(services, file.Handle(), insertion)
               : WriteWhole(services, file.Handle(),
                            CPathText(start, static_cast<int>(at - start)) + insertion + at);
    file.Close();
    return whole;
}

// The file's short form in the OEM code page, false when it has none that
// converts back; wildcards would delete other files.
bool ShortOemPath(IServices& services, const char* path, char (&oem)[MAX_PATH])
{
    char shortPath[MAX_PATH];
    const DWORD length = services.GetShortPathNameA(path, shortPath, MAX_PATH);
    return length != 0 && length < MAX_PATH && std::strpbrk(shortPath, "?*") == nullptr &&
           ConvertToOem(services, shortPath, oem);
}

bool AddToWininit(IServices& services, const char* path)
{
    char oem[MAX_PATH];
    char windows[MAX_PATH];
    char wininit[MAX_PATH];
    if (!ShortOemPath(services, path, oem))
        return false;
    const UINT length = services.GetWindowsDirectoryA(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || !JoinPath(services, windows, WININIT_NAME, wininit))
        return false;
    CPathText text;
    bool exists;
    if (!ReadWininit(services, wininit, text, exists))
        return false;
    bool sectionFound;
    const char* at = InsertionPoint(text, sectionFound);
    return WriteWininit(services, wininit, exists, text, at,
                        Insertion(text, at, sectionFound, CPathText(DELETE_ENTRY) + oem));
}
}

bool HandFileToRestart(IServices& services, Platform platform, const char* path)
{
    if (platform == Platform::Unknown)
        return false;
    if (platform == Platform::Windows9x)
        return AddToWininit(services, path);
    return services.MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

// WININIT.INI deletes no folder: on the 9x platform an empty one stays.
bool HandFolderToRestart(IServices& services, Platform platform, const char* folder)
{
    if (platform == Platform::Windows9x || platform == Platform::Unknown)
        return false;
    return services.MoveFileExA(folder, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

bool GuardFolderUntilRestart(IServices& services, Platform platform, const char* folder,
                             const char* programName)
{
    if (platform == Platform::Unknown)
        return false;
    if (!KeepsAccessRightsAt(services, platform, folder))
        return true;
    // A link in the folder's place already: the list would land on its target.
    const DWORD attributes = services.GetFileAttributesA(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;
    CPrivateFileSecurity security;
    return HoldsOnlyTheKit(services, folder, programName) && security.Build(services, platform) &&
           services.SetFileSecurityA(folder, DACL_SECURITY_INFORMATION,
                                     security.Attributes()->lpSecurityDescriptor) != FALSE;
}
