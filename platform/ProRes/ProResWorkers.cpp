#include "platform/ProRes/ProResWorkers.h"

#include <algorithm>
#include <system_error>

#include "platform/System/Threads.h"

namespace platform {
namespace prores {

Workers::Workers(int threads)
{
    if (threads <= 0) threads = ProcessorsToRunOn();
    for (int worker = 1; worker < threads; ++worker) {
        try {
            crew_.emplace_back([this, worker] { serve(worker); });
        } catch (const std::system_error&) {
            break;  // fewer threads: the batches still run, more slowly
        }
    }
}

Workers::~Workers()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : crew_) thread.join();
}

void Workers::post(uint64_t rank, int count, Job job, Then then)
{
    if (count <= 0) {
        // Nothing to do but `then`, on a thread that takes it, as that thread.
        count = 1;
        job = [](int, int) {};
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto position = batches_.begin();
        while (position != batches_.end() && position->rank <= rank) ++position;
        batches_.insert(position, Batch{rank, count, 0, count, std::move(job), std::move(then)});
    }
    if (size_t(count) >= crew_.size())
        work_.notify_all();
    else
        for (int woken = 0; woken < count; ++woken) work_.notify_one();
    changed_.notify_all();
}

Workers::Batch* Workers::available()
{
    for (Batch& batch : batches_)
        if (batch.next < batch.count) return &batch;
    return nullptr;
}

void Workers::runOne(std::unique_lock<std::mutex>& lock, Batch* batch, int worker)
{
    const int index = batch->next++;
    lock.unlock();
    batch->job(index, worker);
    lock.lock();
    if (--batch->remaining > 0) return;
    Then then = std::move(batch->then);
    batches_.remove_if([batch](const Batch& each) { return &each == batch; });
    if (!then) return;
    lock.unlock();
    then(worker);
    lock.lock();
}

void Workers::serve(int worker)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Batch* batch = available();
        if (batch) {
            runOne(lock, batch, worker);
            continue;
        }
        if (stopping_) return;
        work_.wait(lock);
    }
}

void Workers::waitUntil(const std::function<bool()>& done)
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done()) {
        Batch* batch = available();
        if (batch)
            runOne(lock, batch, 0);
        else
            changed_.wait(lock);
    }
}

void Workers::update(const std::function<void()>& change)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        change();
    }
    changed_.notify_all();
}

}  // namespace prores
}  // namespace platform
