#pragma once

// The framework's own texts, in UTF-16 as its boxes show them; the program's
// texts live in its message catalogue.
#define FRAMEWORK_TEXT_HELP_FAILED L"Failed to launch help."
#define FRAMEWORK_TEXT_OUT_OF_MEMORY L"Out of memory."
