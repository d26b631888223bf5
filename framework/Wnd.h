#pragma once

#include "MessageMap.h"

// A window: names and the handle, nothing of its own beyond them.
class CWnd : public CCmdTarget
{
public:
    CWnd() : m_hWnd(nullptr) {}

    HWND GetSafeHwnd() const { return m_hWnd; }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::SendMessageA(m_hWnd, message, wParam, lParam);
    }
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }

    // The help context that F1 asks the help engine for.
    virtual DWORD GetHelpContext() const { return 0; }

    HWND m_hWnd;
};
