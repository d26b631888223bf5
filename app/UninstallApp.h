#pragma once

#include "framework/WinApp.h"

// The application: shows the confirmation dialog once and ends when it closes.
class CUninstallApp : public CWinApp
{
public:
    CUninstallApp();

    BOOL InitInstance() override;

protected:
    const MessageMap* GetMessageMap() const override;
    static const MessageMap messageMap;

private:
    static const MessageMapEntry messageEntries[];
};
