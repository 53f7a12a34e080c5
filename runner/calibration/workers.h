#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tando {

// True while the runner runs; cleared once, never set back. Apply workers give up once it is
// cleared, so that the pool's join does not wait out their retry windows.
extern std::atomic<bool> gRunning;

// Runs each apply job, and each hold's restorer, on its own thread and joins them all at
// shutdown. Its mutex is never held together with the attach or registry mutexes.
class Workers {
  public:
    Workers() = default;
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Drops the job when the pool is stopping.
    void start(std::function<void()> job);
    // Refuses further jobs and waits for every running one.
    void join();

  private:
    struct Job {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::mutex mutex_;
    std::vector<Job> jobs_;
    bool stopping_ = false;
};

extern Workers gWorkers;

}  // namespace tando
