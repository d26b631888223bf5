#include "OutOfMemory.h"

#include <windows.h>

#include <new>

namespace
{
// Room for the box and what the system needs to show it.
constexpr SIZE_T RESERVE_SIZE = 1024 * 1024;

void* g_reserve = nullptr;

void ReleaseMemoryReserve()
{
    if (g_reserve != nullptr && ::VirtualFree(g_reserve, 0, MEM_RELEASE))
        g_reserve = nullptr;
}

struct StartUpProbe
{
};
}

void HoldMemoryReserve()
{
    if (g_reserve == nullptr)
        g_reserve = ::VirtualAlloc(nullptr, RESERVE_SIZE, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void PrepareForOutOfMemory()
{
    HoldMemoryReserve();
    // The first exception of a thread allocates its exception state, and the
    // first unwinding sorts the program's unwind tables: both done here.
    try {
        throw StartUpProbe();
    } catch (const StartUpProbe&) {
    }
}

void ThrowOutOfMemory()
{
    ReleaseMemoryReserve();
    throw std::bad_alloc();
}
