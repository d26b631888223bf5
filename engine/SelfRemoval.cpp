#include "ui/UninstallDlg.h"

void CUninstallDlg::LaunchSelfRemovalScript()
{
}
