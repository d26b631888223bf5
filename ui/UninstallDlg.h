#pragma once

#include "framework/Dialog.h"

// The confirmation dialog, template 102, with the icons of group 128.
class CUninstallDlg : public CDialog
{
public:
    explicit CUninstallDlg(CWnd* parent = nullptr);

    HICON GetLargeIcon() const { return m_hIcon; }
    HICON GetSmallIcon() const { return m_hSmallIcon; }

protected:
    void DoDataExchange() override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    void OnPaint();
    HCURSOR OnQueryDragIcon();

    const MessageMap* GetMessageMap() const override;
    static const MessageMap messageMap;

private:
    static const MessageMapEntry messageEntries[];

    HICON m_hIcon;
    HICON m_hSmallIcon;
};

// Where the minimised dialog draws its icon: the middle of its client area.
POINT MinimisedIconPosition(const RECT& client, int iconWidth, int iconHeight);
