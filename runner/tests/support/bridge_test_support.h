#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera_bridge.h"

namespace tando::testing {

inline const std::string kToken(64, 'a');

// A steady clock that moves only when a test says so; safe to read from the server thread.
class FakeClock {
  public:
    SteadyTime now() const { return SteadyTime(std::chrono::nanoseconds(ns_.load())); }
    void advance(std::chrono::nanoseconds by) { ns_ += by.count(); }
    CameraBridge::Clock function() {
        return [this] { return now(); };
    }

  private:
    std::atomic<std::int64_t> ns_{1'000'000'000'000};
};

// The scale of a camera with exposure range 1..5000 (100 µs units) at 30 fps.
inline constexpr std::array<double, 11> kSteps = {0.0001, 0.0034, 0.0067, 0.01,   0.0133, 0.0167,
                                                  0.02,   0.0233, 0.0266, 0.0299, 0.0333};

// Stands in for a physical camera's exposure control and records what it was asked.
class FakeDevice {
  public:
    struct Call {
        bool autoMode;
        std::int32_t step;
        double fps;
    };

    ExposureSetter setter() {
        return [this](bool autoMode, std::int32_t step, double fps, Exposure& out) {
            std::function<void()> during;
            bool succeed;
            {
                std::lock_guard lock(mutex_);
                calls_.push_back({autoMode, step, fps});
                during = during_;
                succeed = succeed_;
            }
            // Told before the request's own action, which may hold it.
            cv_.notify_all();
            if (during) {
                during();
            }
            if (!succeed) {
                return false;
            }
            out.available = true;
            out.autoMode = autoMode;
            out.step = step;
            out.steps = kSteps;
            out.seconds = autoMode ? 0.01 : kSteps[static_cast<std::size_t>(step + 5)];
            return true;
        };
    }

    void fail() {
        std::lock_guard lock(mutex_);
        succeed_ = false;
    }
    // Runs inside the device request, where the registry mutex must not be held.
    void onRequest(std::function<void()> action) {
        std::lock_guard lock(mutex_);
        during_ = std::move(action);
    }
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Blocks until the device has received count requests.
    void waitForCalls(std::size_t count) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return calls_.size() >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Call> calls_;
    bool succeed_ = true;
    std::function<void()> during_;
};

}  // namespace tando::testing
