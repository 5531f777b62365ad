// Process-wide recursive mutexes named by a constant text, one per text:
// locking on the same text from anywhere in the process takes the same lock.
#ifndef RAVOZEVE_PLATFORM_SYNCHRONIZED_H
#define RAVOZEVE_PLATFORM_SYNCHRONIZED_H

#include <mutex>
#include <string>

namespace platform {

std::recursive_mutex& SynchronizedMutex(const std::string& name);

}  // namespace platform

#endif
