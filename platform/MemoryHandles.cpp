#include "MemoryHandles.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "HandleBlock.h"

namespace {

thread_local OSErr gLastMemError = noErr;
std::atomic<int> gFailingAllocations{0};

bool ShouldFailAllocation()
{
    int remaining = gFailingAllocations.load();
    while (remaining > 0) {
        if (gFailingAllocations.compare_exchange_weak(remaining, remaining - 1)) return true;
    }
    return false;
}

Handle AllocateHandle(long size, bool clear)
{
    if (size < 0 || ShouldFailAllocation()) {
        gLastMemError = size < 0 ? paramErr : memFullErr;
        return nullptr;
    }
    auto* block = new (std::nothrow) platform::HandleBlock{};
    Ptr bytes = static_cast<Ptr>(clear ? std::calloc(size ? size : 1, 1) : std::malloc(size ? size : 1));
    if (!block || !bytes) {
        delete block;
        std::free(bytes);
        gLastMemError = memFullErr;
        return nullptr;
    }
    block->master = bytes;
    block->size = size;
    gLastMemError = noErr;
    return &block->master;
}

}  // namespace

namespace platform {

HandleBlock* BlockOfHandle(Handle handle)
{
    return reinterpret_cast<HandleBlock*>(handle);
}

void FailNextHandleAllocations(int count)
{
    gFailingAllocations.store(count);
}

}  // namespace platform

Handle NewHandle(long size)
{
    return AllocateHandle(size, false);
}

Handle NewHandleClear(long size)
{
    return AllocateHandle(size, true);
}

void DisposeHandle(Handle handle)
{
    gLastMemError = noErr;
    if (!handle) return;
    platform::HandleBlock* block = platform::BlockOfHandle(handle);
    std::free(block->master);
    delete block->properties;
    delete block;
}

long GetHandleSize(Handle handle)
{
    return handle ? platform::BlockOfHandle(handle)->size : 0;
}

OSErr MemError()
{
    return gLastMemError;
}
