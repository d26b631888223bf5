#pragma once

// The framework's own texts; the program's texts live in its message catalogue.
#define FRAMEWORK_TEXT_HELP_FAILED "Failed to launch help."
#define FRAMEWORK_TEXT_OUT_OF_MEMORY "Out of memory."
