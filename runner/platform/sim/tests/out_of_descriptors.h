#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

namespace tando::platform::sim::testing {

// CPU time that the process, with all its threads, spends while the process has no
// descriptor left: connect runs first (with descriptors it opened before), so that a
// server's accept fails for want of one; then the test waits half a second. A server
// that retries its accept at once spins through all of it.
inline std::chrono::milliseconds cpuWhileOutOfDescriptors(const std::function<void()>& connect) {
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &low);
    std::vector<int> held;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        held.push_back(fd);
    }
    const auto cpu = [] {
        timespec now{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    connect();
    const auto before = cpu();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto spent = cpu() - before;
    for (const int fd : held) {
        ::close(fd);
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    return std::chrono::duration_cast<std::chrono::milliseconds>(spent);
}

}  // namespace tando::platform::sim::testing
