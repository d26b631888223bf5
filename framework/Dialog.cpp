#include "Dialog.h"

#include "Centre.h"
#include "FrameworkIds.h"
#include "FrameworkText.h"
#include "OutOfMemory.h"
#include "WinApp.h"

#include <new>

namespace
{
HHOOK g_messageFilter = nullptr;

// While the "Out of memory." box is shown it has the reserve's room: the
// messages that the dialog gets meanwhile must leave that room to it.
bool g_outOfMemoryBoxShown = false;

// The heap is full: the box is shown in the room of the reserve, which is
// taken again once the box and the handler's texts are gone.
void ShowOutOfMemory()
{
    const bool shownAlready = g_outOfMemoryBoxShown;
    g_outOfMemoryBoxShown = true;
    ReleaseMemoryReserve();
    CWinApp* app = GetApplication();
    if (app != nullptr)
        app->DoMessageBox(FRAMEWORK_TEXT_OUT_OF_MEMORY, MB_ICONEXCLAMATION | MB_OK | MB_SYSTEMMODAL);
    g_outOfMemoryBoxShown = shownAlready;
    if (!shownAlready)
        HoldMemoryReserve();
}

// A template at position 0, 0 without DS_CENTER is centred by the framework.
bool TemplateAsksForCentring(const void* dialogTemplate)
{
    const BYTE* bytes = static_cast<const BYTE*>(dialogTemplate);
    const WORD* words = static_cast<const WORD*>(dialogTemplate);
    const bool extended = words[0] == 1 && words[1] == 0xFFFF;
    DWORD style;
    short position[2];
    // DLGTEMPLATEEX: version, signature, help id, extended style, style, count, x, y.
    // DLGTEMPLATE: style, extended style, count, x, y.
    CopyMemory(&style, bytes + (extended ? 12 : 0), sizeof style);
    CopyMemory(position, bytes + (extended ? 18 : 10), sizeof position);
    return position[0] == 0 && position[1] == 0 && (style & DS_CENTER) == 0;
}

// Dialog procedure results that go back directly, not through DWLP_MSGRESULT.
bool ReturnsResultDirectly(UINT message)
{
    switch (message) {
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
        return true;
    default:
        return false;
    }
}
}

bool IsHelpKeyFor(HWND dialog, const MSG& message)
{
    return message.message == WM_KEYDOWN && message.wParam == VK_F1 &&
           ::GetKeyState(VK_SHIFT) >= 0 && ::GetKeyState(VK_CONTROL) >= 0 &&
           ::GetKeyState(VK_MENU) >= 0 && dialog != nullptr && message.hwnd != nullptr &&
           (message.hwnd == dialog || ::IsChild(dialog, message.hwnd));
}

CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_templateId(templateId), m_parent(parent), m_centre(false), m_useDefault(false),
      m_initialised(false), m_modalResult(0)
{
}

const MessageMapEntry CDialog::messageEntries[] = {
    { WM_COMMAND, IDOK, Invoke<&CDialog::OnOK> },
    { WM_COMMAND, IDCANCEL, Invoke<&CDialog::OnCancel> },
    { 0, 0, nullptr },
};

const MessageMap CDialog::messageMap = { &CCmdTarget::messageMap, messageEntries };

const MessageMap* CDialog::GetMessageMap() const
{
    return &messageMap;
}

DWORD CDialog::GetHelpContext() const
{
    return HID_BASE_RESOURCE + m_templateId;
}

INT_PTR CDialog::DoModal()
{
    CWinApp* app = GetApplication();
    HINSTANCE instance = app != nullptr ? app->m_hInstance : ::GetModuleHandleA(nullptr);
    HRSRC resource = ::FindResourceA(instance, MAKEINTRESOURCEA(m_templateId), RT_DIALOG);
    if (resource == nullptr)
        return -1;
    HGLOBAL loaded = ::LoadResource(instance, resource);
    const void* dialogTemplate = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (dialogTemplate == nullptr)
        return -1;
    HWND owner = m_parent != nullptr ? m_parent->m_hWnd : nullptr;
    m_centre = owner == nullptr && TemplateAsksForCentring(dialogTemplate);

    // F1 becomes the Help command through the thread's message filter, which
    // the system's modal loop calls for every message it takes.
    g_messageFilter = ::SetWindowsHookExA(WH_MSGFILTER, MessageFilterProc, nullptr,
                                          ::GetCurrentThreadId());
    const INT_PTR result = RunModal(instance, dialogTemplate, owner);
    if (g_messageFilter != nullptr) {
        ::UnhookWindowsHookEx(g_messageFilter);
        g_messageFilter = nullptr;
    }
    return result;
}

// Modal, as a Unicode window where the system can make one: its controls then
// keep the template's UTF-16 texts, which the ANSI call takes through the
// ANSI code page ("så" reads "sa" under code page 932). Windows 95 and 98
// have the wide call at most as a stub, which may fail without saying why
// (their error codes aren't those of NT), or return at once: the dialog ran
// only if it got its WM_INITDIALOG, and otherwise the ANSI call shows it.
// It can never run twice.
INT_PTR CDialog::RunModal(HINSTANCE instance, const void* dialogTemplate, HWND owner)
{
    const LPARAM self = reinterpret_cast<LPARAM>(this);
    m_initialised = false;
    INT_PTR result = -1;
    if (WideDialogBoxCall wide = FindWideDialogBox())
        result = wide(instance, static_cast<LPCDLGTEMPLATEW>(dialogTemplate), owner, DialogProc,
                      self);
    if (m_initialised)
        return result;
    return ::DialogBoxIndirectParamA(instance, static_cast<LPCDLGTEMPLATEA>(dialogTemplate),
                                     owner, DialogProc, self);
}

WideDialogBoxCall CDialog::FindWideDialogBox() const
{
    HMODULE user32 = ::GetModuleHandleA("user32.dll");
    return reinterpret_cast<WideDialogBoxCall>(reinterpret_cast<void (*)()>(
        user32 != nullptr ? ::GetProcAddress(user32, "DialogBoxIndirectParamW") : nullptr));
}

BOOL CDialog::OnInitDialog()
{
    return TRUE;
}

void CDialog::DoDataExchange()
{
}

void CDialog::OnOK()
{
    DoDataExchange();
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

void CDialog::EndDialog(int result)
{
    m_modalResult = result;
    ::EndDialog(m_hWnd, result);
}

bool CDialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    // What an earlier box used and couldn't be taken back while the heap was
    // full is taken again as soon as there is room: a later shortage finds
    // the whole reserve.
    if (!g_outOfMemoryBoxShown)
        HoldMemoryReserve();
    // No exception may cross the system's frames back into the dialog manager.
    try {
        return OnWndMsg(message, wParam, lParam, result);
    } catch (const std::bad_alloc&) {
        ShowOutOfMemory();
    } catch (...) {
        // The program throws nothing else; should anything come, the message ends here.
    }
    result = 0;
    return true;
}

bool CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    (void)lParam;
    if (message == WM_INITDIALOG) {
        result = HandleInitDialog();
        return true;
    }
    if (message == WM_COMMAND)
        return OnCommand(LOWORD(wParam), HIWORD(wParam));

    const MessageMapEntry* entry = FindMessageEntry(GetMessageMap(), message, 0);
    if (entry == nullptr)
        return false;
    m_useDefault = false;
    result = entry->invoke(this);
    return !m_useDefault;
}

bool CDialog::OnCommand(UINT id, UINT notification)
{
    // Buttons, menus and accelerators; other control notifications are not commands.
    if (notification > 1)
        return false;
    if (OnCmdMsg(id))
        return true;
    // What the dialog doesn't handle goes to the application, as the Help command does.
    CWinApp* app = GetApplication();
    return app != nullptr && app->OnCmdMsg(id);
}

BOOL CDialog::HandleInitDialog()
{
    const BOOL result = OnInitDialog();
    if (m_centre)
        CentreInWorkArea();
    return result;
}

void CDialog::CentreInWorkArea()
{
    // The template's 0, 0 lies on the primary monitor, whose work area this is.
    RECT window;
    RECT workArea;
    if (!::GetWindowRect(m_hWnd, &window) ||
        !::SystemParametersInfoA(SPI_GETWORKAREA, 0, &workArea, 0))
        return;
    const POINT position = CentredPosition(window, workArea);
    ::SetWindowPos(m_hWnd, nullptr, position.x, position.y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CDialog::OnWindowDestroyed()
{
    CWinApp* app = GetApplication();
    if (app != nullptr && app->m_pMainWnd == this)
        app->m_pMainWnd = nullptr;
    m_hWnd = nullptr;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        CDialog* created = reinterpret_cast<CDialog*>(lParam);
        created->m_hWnd = window;
        created->m_initialised = true;
        ::SetWindowLongPtrA(window, DWLP_USER, lParam);
    }
    CDialog* dialog = reinterpret_cast<CDialog*>(::GetWindowLongPtrA(window, DWLP_USER));
    if (dialog == nullptr)
        return FALSE;

    LRESULT result = 0;
    const bool handled = dialog->Dispatch(message, wParam, lParam, result);
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrA(window, DWLP_USER, 0);
        dialog->OnWindowDestroyed();
    }
    if (!handled)
        return FALSE;
    if (ReturnsResultDirectly(message))
        return static_cast<INT_PTR>(result);
    ::SetWindowLongPtrA(window, DWLP_MSGRESULT, result);
    return TRUE;
}

LRESULT CALLBACK CDialog::MessageFilterProc(int code, WPARAM wParam, LPARAM lParam)
{
    const MSG* message = reinterpret_cast<const MSG*>(lParam);
    CWinApp* app = GetApplication();
    HWND dialog = app != nullptr && app->m_pMainWnd != nullptr ? app->m_pMainWnd->m_hWnd : nullptr;
    if (code == MSGF_DIALOGBOX && IsHelpKeyFor(dialog, *message)) {
        ::SendMessageA(dialog, WM_COMMAND, ID_HELP, 0);
        return TRUE;
    }
    return ::CallNextHookEx(g_messageFilter, code, wParam, lParam);
}
