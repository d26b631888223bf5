#pragma once

#include "MessageMap.h"
#include "PathText.h"

class CWnd;

// The application base. Its one global object registers itself at
// construction; the framework's entry routine finds it, derives its names
// from the program file and calls InitInstance.
class CWinApp : public CCmdTarget
{
public:
    explicit CWinApp(const char* appName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    virtual int ExitInstance();

    // The default Help handler: asks the help engine for the main window's context.
    void OnHelp();

    // The framework's own message boxes: the application name as caption.
    virtual int DoMessageBox(const WCHAR* text, UINT type);
    // The calls to the box and to the help engine, apart so that tests can watch them.
    virtual int CallMessageBox(HWND owner, const WCHAR* text, const WCHAR* caption, UINT type);
    virtual BOOL CallWinHelp(HWND owner, const char* helpFile, UINT command, ULONG_PTR data);

    // Records the instance and derives the names from the program's path.
    void SetModule(HINSTANCE instance, const char* modulePath);

    HINSTANCE m_hInstance;
    CWnd* m_pMainWnd;
    CPathText m_pszAppName;
    CPathText m_pszHelpFilePath;
    CPathText m_pszProfileName; // derived as the framework does; nothing uses it

protected:
    BOOL Enable3dControlsStatic();
};

// The registered application object, or null before it is constructed.
CWinApp* GetApplication();

// The framework's entry routine: error mode, names, InitInstance, ExitInstance.
int RunApplication(HINSTANCE instance);

// True when the system draws dialogs three-dimensionally itself (major version 4 or later).
bool SystemDraws3dControls(DWORD version);
