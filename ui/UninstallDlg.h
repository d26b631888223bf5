#pragma once

#include "framework/Dialog.h"
#include "framework/PathText.h"
#include "platform/Services.h"

struct Message;

// The confirmation dialog, template 102, with the icons of group 128. Its OK
// command is the uninstall; the phases are members so that their message
// boxes have the dialog as owner, and they reach the system through services.
class CUninstallDlg : public CDialog
{
public:
    CUninstallDlg(CWnd* parent, IServices& services);

    HICON GetLargeIcon() const { return m_hIcon; }
    HICON GetSmallIcon() const { return m_hSmallIcon; }

protected:
    void DoDataExchange() override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    void OnPaint();
    HCURSOR OnQueryDragIcon();

    // The phases of the uninstall, in the order OnOK runs them.
    void ResetBrowserSettings();
    void RemoveShortcuts(const CPathText& groupFolder);
    bool RemoveInstalledFiles(const CPathText& installPath);
    bool LaunchSelfRemovalScript();
    void TellProgramStays(const CPathText& installPath);

    // A box of the catalogue, owned by the dialog. The second form composes
    // it: the message's text, the path from the ANSI code page, its tail.
    int ShowMessage(const Message& message);
    int ShowMessage(const Message& message, const char* path);

    IServices& m_services;

    const MessageMap* GetMessageMap() const override;
    static const MessageMap messageMap;

private:
    static const MessageMapEntry messageEntries[];

    // The steps of the sequence and its phases.
    bool ReadInstallationRecord(CPathText& installPath, CPathText& groupFolder);
    void DeleteKitKey();
    void ClearProxySettings();
    bool AskToGoOn(const CPathText& path);

    HICON m_hIcon;
    HICON m_hSmallIcon;
};

// Where the minimised dialog draws its icon: the middle of its client area.
POINT MinimisedIconPosition(const RECT& client, int iconWidth, int iconHeight);
