#pragma once

// Dialogs
#define IDD_UNINSTALL 102

// Icons
#define IDI_OLM 128

// Controls
#define IDC_STATIC (-1)
