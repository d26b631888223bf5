#include "Centre.h"

namespace
{
LONG CentredStart(LONG size, LONG areaStart, LONG areaEnd)
{
    LONG start = areaStart + (areaEnd - areaStart - size) / 2;
    if (start + size > areaEnd)
        start = areaEnd - size;
    if (start < areaStart)
        start = areaStart;
    return start;
}
}

POINT CentredPosition(const RECT& window, const RECT& workArea)
{
    POINT position;
    position.x = CentredStart(window.right - window.left, workArea.left, workArea.right);
    position.y = CentredStart(window.bottom - window.top, workArea.top, workArea.bottom);
    return position;
}
