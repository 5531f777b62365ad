// Plain memory blocks of the per-frame path (picture, conversion, audio and
// silence blocks), malloc-family so that their owners free them with
// std::free, and a seam through which tests make allocations fail.
#ifndef RAVOZEVE_PLATFORM_MEMORY_H
#define RAVOZEVE_PLATFORM_MEMORY_H

#include <cstddef>

namespace platform {

// A block of at least one byte (so that null always means no memory),
// zero-filled when `zeroed`; free it with FreeBlock or std::free.
void* AllocateBlock(size_t size, bool zeroed);
void FreeBlock(void* block);

// Test seam: on the calling thread, after `skip` more allocations succeed,
// the next `count` fail as out of memory. The seam is per thread so that
// the other thread of a run keeps its memory. 0 ends it.
void FailNextBlockAllocations(int count, int skip = 0);

}  // namespace platform

#endif
