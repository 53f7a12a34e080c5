/*
 * Gives each job its own thread, joining finished ones at the next start and the rest in join,
 * which also bars new jobs.
 */
#include "workers.h"

#include <algorithm>

namespace tando {

std::atomic<bool> gRunning{true};
Workers gWorkers;

Workers::~Workers() {
    join();
}

void Workers::start(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
        return;
    }
    std::erase_if(jobs_, [](Job& entry) {
        if (!entry.done->load()) {
            return false;
        }
        // The flag is set after the job returns, so this wait is brief.
        entry.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([job = std::move(job), done] {
        job();
        done->store(true);
    });
    jobs_.push_back({std::move(thread), std::move(done)});
}

void Workers::join() {
    // Held throughout the wait, so a running job must not call start.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& entry : jobs_) {
        if (entry.thread.joinable()) {
            entry.thread.join();
        }
    }
    jobs_.clear();
}

}  // namespace tando
