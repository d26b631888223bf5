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
// the OEM code page, and short, since that is all real mode knows.
const char WININIT_NAME[] = "WININIT.INI";
const char RENAME_SECTION[] = "[rename]";
const char DELETE_ENTRY[] = "NUL=";
const char LINE_END[] = "\r\n";
constexpr DWORD READ_CHUNK = 4096;

bool StartsSection(const char* line)
{
    return *line == '[';
}

bool IsRenameSection(const char* line, const char* end)
{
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

// The file's text; an absent file is an empty one. False when it can't be
// read whole, or holds a zero byte that a text would stop at.
bool ReadWininit(IServices& services, const char* path, CPathText& text)
{
    CFileHandle file(services, services.CreateFileA(path, GENERIC_READ, 0, nullptr,
                                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                    nullptr));
    if (!file.IsOpen())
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

// Every line kept as it was; the new one goes at the end of the [rename]
// section, or of a new one at the end. WritePrivateProfileStringA would
// replace an earlier "NUL=" line: every line there is another file to delete.
CPathText WithDeleteLine(const CPathText& text, const char* line)
{
    const char* start = text;
    const char* at = start + text.GetLength();
    bool found = false;
    for (const char* current = start; *current != '\0'; current = NextLine(current)) {
        if (found && StartsSection(current)) {
            at = current;
            break;
        }
        found = found || IsRenameSection(current, LineEnd(current));
    }
    CPathText updated(start, static_cast<int>(at - start));
    if (!updated.IsEmpty() && static_cast<const char*>(updated)[updated.GetLength() - 1] != '\n')
        updated += LINE_END;
    if (!found)
        updated += CPathText(RENAME_SECTION) + LINE_END;
    updated += line;
    updated += LINE_END;
    updated += at;
    return updated;
}

bool WriteWininit(IServices& services, const char* path, const CPathText& text)
{
    CFileHandle file(services, services.CreateFileA(path, GENERIC_WRITE, 0, nullptr,
                                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                                    nullptr));
    if (!file.IsOpen())
        return false;
    const DWORD size = static_cast<DWORD>(text.GetLength());
    DWORD written = 0;
    const bool whole = services.WriteFile(file.Handle(), static_cast<const char*>(text), size,
                                          &written, nullptr) &&
                       written == size;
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
    return ReadWininit(services, wininit, text) &&
           WriteWininit(services, wininit, WithDeleteLine(text, CPathText(DELETE_ENTRY) + oem));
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
    CPrivateFileSecurity security;
    return HoldsOnlyTheKit(services, folder, programName) && security.Build(services, platform) &&
           services.SetFileSecurityA(folder, DACL_SECURITY_INFORMATION,
                                     security.Attributes()->lpSecurityDescriptor) != FALSE;
}
