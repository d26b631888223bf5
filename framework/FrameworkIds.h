#pragma once

// Command and help ids of the framework itself.
#define ID_HELP 0xE146            // the Help command that F1 becomes
#define HID_BASE_RESOURCE 0x20000 // a dialog's help context: this plus its template number
