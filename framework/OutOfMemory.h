#pragma once

// What the framework keeps ready for a memory shortage in a handler. The
// program's texts are a few hundred bytes, so an allocation that fails means
// the heap is full; the exception, its way to the dispatch point and the
// "Out of memory." box then need memory that only a reserve can give.

// At start-up: holds the reserve, and has the exception machinery run once,
// so that what it allocates on its first use is allocated now.
void PrepareForOutOfMemory();

// Takes the reserve again when it was given back and there is room for it.
void HoldMemoryReserve();

// Gives the reserve back and throws std::bad_alloc.
[[noreturn]] void ThrowOutOfMemory();
