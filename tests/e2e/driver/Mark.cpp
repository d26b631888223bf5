// A stand-in for a program that someone has planted where a command
// interpreter might be looked for: when anything starts it, it leaves a mark
// beside itself, its path with ".ran" added, holding its command line, and
// runs nothing else.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const char MARK_SUFFIX[] = ".ran";
    char mark[MAX_PATH + sizeof MARK_SUFFIX];
    const DWORD length = ::GetModuleFileNameA(nullptr, mark, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 1;
    ::lstrcatA(mark, MARK_SUFFIX);
    HANDLE file = ::CreateFileA(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    const char* commandLine = ::GetCommandLineA();
    DWORD written;
    const BOOL wrote = ::WriteFile(file, commandLine, static_cast<DWORD>(::lstrlenA(commandLine)),
                                   &written, nullptr);
    ::CloseHandle(file);
    return wrote ? 0 : 1;
}
