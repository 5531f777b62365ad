// A fixed crew of threads that works through batches of jobs. post()
// hands over a batch: job(index, worker) once for every index below its
// count, and when the last of them has returned, then(worker) on the
// thread that ran it, which may post the next batch. Batches of a lower
// rank go first (the encoder ranks a frame's batches by the frame's
// number, so the oldest frame's work comes first), batches of one rank in
// the order they came. A thread that waits for a condition with
// waitUntil() works on the batches as well, as worker 0; the crew's own
// threads are workers 1 and up. `worker` names the thread, for its
// scratch memory.
//
// The condition a waiter waits for is state that update() changes: both
// run under the crew's lock, so what a job wrote before its update() is
// what the waiter sees after. A batch wakes as many of the crew as it has
// jobs, and an update() only the waiters: the crew sleeps through the
// changes of state, which come several times a frame.
#ifndef RAVOZEVE_PLATFORM_PRORESWORKERS_H
#define RAVOZEVE_PLATFORM_PRORESWORKERS_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace prores {

class Workers {
public:
    using Job = std::function<void(int index, int worker)>;
    using Then = std::function<void(int worker)>;

    // `threads` in all, a waiting thread included; 0: one per processor the
    // process may run on. A thread that cannot start leaves fewer.
    explicit Workers(int threads);
    // Once nothing is posted: the encoder waits for its frames first.
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    int threads() const { return int(crew_.size()) + 1; }

    void post(uint64_t rank, int count, Job job, Then then = nullptr);
    // Works on the batches until `done()` holds.
    void waitUntil(const std::function<bool()>& done);
    // Runs `change` under the crew's lock and wakes the waiters.
    void update(const std::function<void()>& change);

private:
    struct Batch {
        uint64_t rank;
        int count;
        int next;       // the first index not taken
        int remaining;  // jobs not yet returned
        Job job;
        Then then;
    };

    void serve(int worker);
    // The batch with a job to take, or none; under the lock.
    Batch* available();
    // Runs one job of `batch` (the lock held on entry and on return), and
    // its batch's `then` when it was the last.
    void runOne(std::unique_lock<std::mutex>& lock, Batch* batch, int worker);

    std::vector<std::thread> crew_;
    std::mutex mutex_;
    std::condition_variable work_;     // the crew's: a batch came, or the crew stops
    std::condition_variable changed_;  // the waiters': a batch came, or the state changed
    std::list<Batch> batches_;         // by rank
    bool stopping_ = false;
};

}  // namespace prores
}  // namespace platform

#endif
