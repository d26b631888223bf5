#pragma once

#include <windows.h>

// Where a window goes when centred in a work area: the middle, but kept
// inside the area (its left and top edges first when it is the larger).
POINT CentredPosition(const RECT& window, const RECT& workArea);
