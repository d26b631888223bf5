#pragma once

#include "Wnd.h"

// True when a message that a modal loop of the thread took is F1, with none
// of Shift, Ctrl and Alt held, for the dialog itself or one of its controls.
// The loops of the message boxes the dialog owns take their keys through the
// same filter: F1 there is theirs, not a request for help.
bool IsHelpKeyFor(HWND dialog, const MSG& message);

// The wide modal call, DialogBoxIndirectParamW.
typedef INT_PTR(WINAPI* WideDialogBoxCall)(HINSTANCE, LPCDLGTEMPLATEW, HWND, DLGPROC, LPARAM);

// A modal dialog built from a dialog template in the program's resources.
// One dialog procedure serves every dialog; it finds the object through the
// window and hands each message to Dispatch, the one place that catches what
// escapes a handler.
class CDialog : public CWnd
{
public:
    CDialog(UINT templateId, CWnd* parent);

    // IDOK or IDCANCEL once the window is destroyed; -1 when it can't be created.
    INT_PTR DoModal();

    DWORD GetHelpContext() const override;

    // The result the dialog was ended with, 0 while it runs.
    int GetModalResult() const { return m_modalResult; }

    // Runs the handler bound to a message. True when handled, with its result.
    bool Dispatch(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

protected:
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange();

    // The system's wide modal call, looked up, not imported: null where the
    // system lacks it.
    virtual WideDialogBoxCall FindWideDialogBox() const;

    // Leaves the message being handled to the system's default processing.
    void Default() { m_useDefault = true; }
    void EndDialog(int result);

    const MessageMap* GetMessageMap() const override;
    static const MessageMap messageMap;

private:
    static const MessageMapEntry messageEntries[];

    INT_PTR RunModal(HINSTANCE instance, const void* dialogTemplate, HWND owner);
    bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    bool OnCommand(UINT id, UINT notification);
    BOOL HandleInitDialog();
    void CentreInWorkArea();
    void OnWindowDestroyed();

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK MessageFilterProc(int code, WPARAM wParam, LPARAM lParam);

    UINT m_templateId;
    CWnd* m_parent;
    bool m_centre;
    bool m_useDefault;
    bool m_initialised; // WM_INITDIALOG came: the dialog ran
    int m_modalResult;
};
