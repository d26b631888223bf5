#include "ui/UninstallDlg.h"

// The OK command: for now the dialog just closes.
void CUninstallDlg::OnOK()
{
    CDialog::OnOK();
}
