#include "platform/System/MemoryHandles.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "platform/System/HandleBlock.h"
#include "platform/System/Memory.h"

namespace {

thread_local OSErr gLastMemError = noErr;

// The bytes come from the plug-in's block allocator, so its failure seam
// reaches handles too.
Handle AllocateHandle(long size, bool clear)
{
    if (size < 0) {
        gLastMemError = paramErr;
        return nullptr;
    }
    auto* block = new (std::nothrow) platform::HandleBlock{};
    Ptr bytes = static_cast<Ptr>(platform::AllocateBlock(size_t(size), clear));
    if (!block || !bytes) {
        delete block;
        platform::FreeBlock(bytes);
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
    platform::FreeBlock(block->master);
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
