#pragma once

// What the framework keeps ready for a memory shortage in a handler. The
// program's texts are a few hundred bytes, so an allocation that fails means
// the heap is full: the exception and its way to the dispatch point must then
// need no memory, and the "Out of memory." box needs room of its own.

// At start-up: takes the reserve, and runs the exception machinery once, so
// that what it allocates on its first use is allocated while there is room.
void PrepareForOutOfMemory();

// Gives the reserve back to the system, for the box.
void ReleaseMemoryReserve();

// Takes again what of the reserve was given back, as far as there is room for it.
void HoldMemoryReserve();

// True when the whole reserve is held.
bool MemoryReserveHeld();
