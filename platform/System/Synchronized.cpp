#include "platform/System/Synchronized.h"

#include <map>
#include <memory>

namespace platform {

std::recursive_mutex& SynchronizedMutex(const std::string& name)
{
    static std::mutex registryMutex;
    // Never destroyed: threads still running at exit may take a lock.
    static auto* registry = new std::map<std::string, std::unique_ptr<std::recursive_mutex>>();
    std::lock_guard<std::mutex> lock(registryMutex);
    auto& mutex = (*registry)[name];
    if (!mutex) mutex = std::make_unique<std::recursive_mutex>();
    return *mutex;
}

}  // namespace platform
