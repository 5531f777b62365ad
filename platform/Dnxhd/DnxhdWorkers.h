// The encoder's crew: threads that stay for the encoder's life and share
// the jobs of one loop with the thread that asks. forEach(count, job)
// calls job(index, worker) once for each index below count and returns
// once every call has returned; `worker` (0 .. size() - 1, 0 the asking
// thread) names the thread, for its scratch memory.
#ifndef RAVOZEVE_PLATFORM_DNXHDWORKERS_H
#define RAVOZEVE_PLATFORM_DNXHDWORKERS_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace dnxhd {

class Crew {
public:
    using Job = std::function<void(int index, int worker)>;

    // `threads` in all, the asking thread included; 0: ProcessorsToRunOn().
    // Fewer when the system has no more threads to give.
    explicit Crew(int threads);
    ~Crew();
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    int size() const { return int(members_.size()) + 1; }
    void forEach(int count, const Job& job);

private:
    void serve(int worker);
    void work(int worker);

    std::vector<std::thread> members_;
    std::mutex mutex_;
    std::condition_variable started_;
    std::condition_variable finished_;
    const Job* job_ = nullptr;
    int count_ = 0;
    std::atomic<int> next_{0};
    uint64_t loop_ = 0;  // counts the loops handed out
    int busy_ = 0;       // members still in the current loop
    bool closing_ = false;
};

}  // namespace dnxhd
}  // namespace platform

#endif
