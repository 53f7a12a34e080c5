/*
 * Runs each camera's calls off the poster's thread. post() appends to the queue and starts a
 * detached thread in drain() unless one is already at work. A process-wide count rises before that
 * thread starts and falls once it is done with the queue, and waitForCameraCalls() waits for it to
 * reach zero.
 */
#include "camera_calls.h"

#include <condition_variable>
#include <thread>

namespace tando {

namespace {

// The call threads of every camera that are still running.
struct RunningThreads {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};

RunningThreads& runningThreads() {
    // Never destroyed: a call thread may end while the process exits.
    static auto* const threads = new RunningThreads;
    return *threads;
}

}  // namespace

void CameraCalls::post(Call call) {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->calls.push_back(std::move(call));
        if (queue_->running) {
            return;
        }
        queue_->running = true;
    }
    {
        std::lock_guard lock(runningThreads().mutex);
        ++runningThreads().count;
    }
    std::thread([queue = queue_]() mutable {
        drain(queue);
        // The queue reference goes before the count drops, so a waiter that sees zero knows this
        // thread no longer holds it.
        queue.reset();
        auto& threads = runningThreads();
        std::lock_guard lock(threads.mutex);
        --threads.count;
        threads.ended.notify_all();
    }).detach();
}

bool CameraCalls::busy() const {
    std::lock_guard lock(queue_->mutex);
    return queue_->running;
}

void CameraCalls::drain(const std::shared_ptr<Queue>& queue) {
    for (;;) {
        Call call;
        {
            std::lock_guard lock(queue->mutex);
            if (queue->calls.empty()) {
                // Cleared under the lock that found the queue empty: a concurrent post() is either
                // seen here or starts a new thread.
                queue->running = false;
                return;
            }
            call = std::move(queue->calls.front());
            queue->calls.pop_front();
        }
        call();
    }
}

bool waitForCameraCalls(std::chrono::steady_clock::time_point deadline) {
    auto& threads = runningThreads();
    std::unique_lock lock(threads.mutex);
    return threads.ended.wait_until(lock, deadline, [&] { return threads.count == 0; });
}

}  // namespace tando
