#pragma once

#include "app/UninstallApp.h"

#include <string>
#include <vector>

// The program's application class, with the framework's own message boxes
// and the help engine call recorded instead of shown.
class CTestApp : public CUninstallApp
{
public:
    struct Box
    {
        std::wstring text;
        std::wstring caption; // "<none>" for the system's own
        UINT type;
    };
    struct HelpCall
    {
        HWND owner;
        std::string file;
        UINT command;
        ULONG_PTR data;
    };

    // With a probe set, InitInstance runs it instead of the confirmation
    // dialog: a test of the entry routine looks at what start-up has done.
    BOOL InitInstance() override
    {
        return initInstanceProbe != nullptr ? initInstanceProbe() : CUninstallApp::InitInstance();
    }
    int CallMessageBox(HWND, const WCHAR* text, const WCHAR* caption, UINT type) override
    {
        boxes.push_back({ text, caption != nullptr ? caption : L"<none>", type });
        if (boxProbe != nullptr)
            boxProbe();
        return IDOK;
    }
    BOOL CallWinHelp(HWND owner, const char* file, UINT command, ULONG_PTR data) override
    {
        helpCalls.push_back({ owner, file, command, data });
        return helpSucceeds;
    }
    void Reset()
    {
        boxes.clear();
        helpCalls.clear();
        helpSucceeds = TRUE;
        initInstanceProbe = nullptr;
        boxProbe = nullptr;
        m_pMainWnd = nullptr;
    }

    std::vector<Box> boxes;
    std::vector<HelpCall> helpCalls;
    BOOL helpSucceeds = TRUE;
    BOOL (*initInstanceProbe)() = nullptr;
    // Run while a framework box is "shown", as the messages of its loop would.
    void (*boxProbe)() = nullptr;
};

extern CTestApp g_testApp;
