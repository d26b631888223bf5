#pragma once

// Dialogs
#define IDD_OUT_OF_MEMORY 100

// Controls
#define IDC_GROW 1001 // the handler that composes a path text
#define IDC_PING 1002 // a handler that allocates nothing: the dialog still answers
