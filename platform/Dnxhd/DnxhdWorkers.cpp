#include "platform/Dnxhd/DnxhdWorkers.h"

#include <system_error>

#include "platform/System/Threads.h"

namespace platform {
namespace dnxhd {

Crew::Crew(int threads)
{
    if (threads <= 0) threads = ProcessorsToRunOn();
    for (int worker = 1; worker < threads; ++worker) {
        try {
            members_.emplace_back([this, worker] { serve(worker); });
        } catch (const std::system_error&) {
            break;  // the loops run on the threads there are
        }
    }
}

Crew::~Crew()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    started_.notify_all();
    for (std::thread& member : members_) member.join();
}

void Crew::work(int worker)
{
    for (int index = next_.fetch_add(1); index < count_; index = next_.fetch_add(1)) (*job_)(index, worker);
}

void Crew::serve(int worker)
{
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        started_.wait(lock, [&] { return closing_ || loop_ != seen; });
        if (closing_) return;
        seen = loop_;
        lock.unlock();
        work(worker);
        lock.lock();
        if (--busy_ == 0) finished_.notify_one();
    }
}

void Crew::forEach(int count, const Job& job)
{
    if (count <= 0) return;
    if (members_.empty() || count == 1) {
        for (int index = 0; index < count; ++index) job(index, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = &job;
        count_ = count;
        next_.store(0);
        busy_ = int(members_.size());
        ++loop_;
    }
    started_.notify_all();
    work(0);
    // Every member takes part in every loop, so none still reads this loop's
    // job when the next one is handed out.
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return busy_ == 0; });
    job_ = nullptr;
}

}  // namespace dnxhd
}  // namespace platform
