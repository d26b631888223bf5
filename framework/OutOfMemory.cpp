#include "OutOfMemory.h"

#include <windows.h>

#include <new>

namespace
{
// Room for the box: its windows, texts and font. The system builds them on
// the process heap, which would otherwise have to grow by a large region, and
// beneath it in the address space. Both parts are held in pieces, so that what
// a box leaves in use stays with the system for the next box and the rest is
// taken back wherever it fits.
constexpr int PIECES = 8;
constexpr SIZE_T HEAP_PIECE_SIZE = 64 * 1024;
constexpr SIZE_T ADDRESS_PIECE_SIZE = 512 * 1024;

void* g_heapReserve[PIECES] = {};
void* g_addressReserve[PIECES] = {};
}

void HoldMemoryReserve()
{
    for (int i = 0; i < PIECES; ++i) {
        if (g_heapReserve[i] == nullptr)
            g_heapReserve[i] = ::HeapAlloc(::GetProcessHeap(), 0, HEAP_PIECE_SIZE);
        if (g_addressReserve[i] == nullptr)
            g_addressReserve[i] = ::VirtualAlloc(nullptr, ADDRESS_PIECE_SIZE,
                                                 MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    }
}

void ReleaseMemoryReserve()
{
    for (int i = 0; i < PIECES; ++i) {
        if (g_heapReserve[i] != nullptr && ::HeapFree(::GetProcessHeap(), 0, g_heapReserve[i]))
            g_heapReserve[i] = nullptr;
        if (g_addressReserve[i] != nullptr && ::VirtualFree(g_addressReserve[i], 0, MEM_RELEASE))
            g_addressReserve[i] = nullptr;
    }
}

bool MemoryReserveHeld()
{
    for (int i = 0; i < PIECES; ++i) {
        if (g_heapReserve[i] == nullptr || g_addressReserve[i] == nullptr)
            return false;
    }
    return true;
}

void PrepareForOutOfMemory()
{
    HoldMemoryReserve();
    // A thread's first exception allocates the thread's exception state, and
    // the first unwinding sorts the program's unwind tables: both happen here.
    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
}
