#include "WinApp.h"

#include "FrameworkText.h"
#include "OutOfMemory.h"
#include "Wnd.h"

namespace
{
CWinApp* g_currentApp = nullptr;

const char* FileNameOf(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':')
            name = p + 1;
    }
    return name;
}

// The length of path without the extension of its file name.
int LengthWithoutExtension(const char* path)
{
    const char* name = FileNameOf(path);
    const char* dot = nullptr;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '.')
            dot = p;
    }
    int length = 0;
    while (path[length] != '\0')
        ++length;
    return dot != nullptr ? static_cast<int>(dot - path) : length;
}

typedef BOOL(WINAPI* Ctl3dCall)(HINSTANCE);
}

CWinApp* GetApplication()
{
    return g_currentApp;
}

CWinApp::CWinApp(const char* appName)
    : m_hInstance(nullptr), m_pMainWnd(nullptr), m_pszAppName(appName)
{
    g_currentApp = this;
}

CWinApp::~CWinApp()
{
    if (g_currentApp == this)
        g_currentApp = nullptr;
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

int CWinApp::ExitInstance()
{
    return 0;
}

void CWinApp::SetModule(HINSTANCE instance, const char* modulePath)
{
    m_hInstance = instance;
    const char* name = FileNameOf(modulePath);
    const int stem = LengthWithoutExtension(modulePath);
    const CPathText title(name, stem - static_cast<int>(name - modulePath));
    if (m_pszAppName.IsEmpty())
        m_pszAppName = title;
    m_pszHelpFilePath = CPathText(modulePath, stem) + ".HLP";
    m_pszProfileName = title + ".INI";
}

void CWinApp::OnHelp()
{
    HWND owner = m_pMainWnd != nullptr ? m_pMainWnd->m_hWnd : nullptr;
    const DWORD context = m_pMainWnd != nullptr ? m_pMainWnd->GetHelpContext() : 0;
    if (!CallWinHelp(owner, m_pszHelpFilePath, HELP_CONTEXT, context))
        DoMessageBox(FRAMEWORK_TEXT_HELP_FAILED, MB_ICONEXCLAMATION | MB_OK);
}

// The name comes from the program's path, in the ANSI code page; the box
// reads UTF-16. Converted on the stack: "Out of memory." shows in a full
// heap. A name that doesn't convert leaves the system's own caption.
int CWinApp::DoMessageBox(const WCHAR* text, UINT type)
{
    HWND owner = m_pMainWnd != nullptr ? m_pMainWnd->m_hWnd : nullptr;
    WCHAR caption[MAX_PATH];
    const bool named = ::MultiByteToWideChar(CP_ACP, 0, m_pszAppName, -1, caption, MAX_PATH) > 0;
    return CallMessageBox(owner, text, named ? caption : nullptr, type);
}

int CWinApp::CallMessageBox(HWND owner, const WCHAR* text, const WCHAR* caption, UINT type)
{
    return ::MessageBoxW(owner, text, caption, type);
}

BOOL CWinApp::CallWinHelp(HWND owner, const char* helpFile, UINT command, ULONG_PTR data)
{
    return ::WinHelpA(owner, helpFile, command, data);
}

bool SystemDraws3dControls(DWORD version)
{
    return LOBYTE(LOWORD(version)) >= 4;
}

BOOL CWinApp::Enable3dControlsStatic()
{
    if (SystemDraws3dControls(::GetVersion()))
        return TRUE;
    // Older systems draw plain dialogs unless the 3D controls library is there.
    HMODULE library = ::LoadLibraryA("CTL3D32.DLL");
    if (library == nullptr)
        return FALSE;
    auto registerApp = reinterpret_cast<Ctl3dCall>(
        reinterpret_cast<void (*)()>(::GetProcAddress(library, "Ctl3dRegister")));
    auto subclassAll = reinterpret_cast<Ctl3dCall>(
        reinterpret_cast<void (*)()>(::GetProcAddress(library, "Ctl3dAutoSubclass")));
    if (registerApp == nullptr || subclassAll == nullptr || !registerApp(m_hInstance)) {
        ::FreeLibrary(library);
        return FALSE;
    }
    // The library stays loaded for the rest of the run: it draws every dialog.
    return subclassAll(m_hInstance);
}

int RunApplication(HINSTANCE instance)
{
    // The file operations must fail with an error code, never with a system box.
    const UINT mode = ::SetErrorMode(0);
    ::SetErrorMode(mode | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    PrepareForOutOfMemory();

    CWinApp* app = GetApplication();
    if (app == nullptr)
        return 0;
    char modulePath[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, modulePath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        modulePath[0] = '\0';
    app->SetModule(instance, modulePath);

    // A dialog program: it does its work in InitInstance and runs no message loop.
    app->InitInstance();
    return app->ExitInstance();
}
