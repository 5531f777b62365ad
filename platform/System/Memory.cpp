#include "platform/System/Memory.h"

#include <cstdlib>

namespace platform {

namespace {

thread_local int gSucceedingBefore = 0;
thread_local int gFailing = 0;

bool ShouldFailBlock()
{
    if (gFailing <= 0) return false;
    if (gSucceedingBefore > 0) {
        --gSucceedingBefore;
        return false;
    }
    --gFailing;
    return true;
}

}  // namespace

void* AllocateBlock(size_t size, bool zeroed)
{
    if (ShouldFailBlock()) return nullptr;
    const size_t bytes = size ? size : 1;
    return zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
}

void FreeBlock(void* block)
{
    std::free(block);
}

void FailNextBlockAllocations(int count, int skip)
{
    gFailing = count > 0 ? count : 0;
    gSucceedingBefore = count > 0 && skip > 0 ? skip : 0;
}

}  // namespace platform
