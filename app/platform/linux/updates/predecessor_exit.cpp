#include "platform/linux/updates/predecessor_exit.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace tando::app {
namespace {

// Waits for the process descriptor to become readable (the process has ended); false when the
// limit passed first. A negative limit waits for good.
bool awaitEnd(int descriptor, int limitMs) {
    pollfd ended{descriptor, POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&ended, 1, limitMs)) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

}  // namespace

bool awaitPredecessorExit(const QProcessEnvironment& environment, std::chrono::milliseconds limit) {
    bool numeric = false;
    const qint64 pid =
        environment.value(QLatin1String(kPredecessorPidVariable)).toLongLong(&numeric);
    if (!numeric || pid <= 0 || pid == ::getpid()) {
        return false;
    }
    // A process descriptor becomes readable when the process ends; a process that has already
    // ended (and whose number nobody reuses) has none.
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (descriptor < 0) {
        return false;
    }
    bool killed = false;
    if (!awaitEnd(descriptor, static_cast<int>(limit.count()))) {
        // Through the descriptor, so a number reused meanwhile is never hit.
        killed = ::syscall(SYS_pidfd_send_signal, descriptor, SIGKILL, nullptr, 0) == 0;
        awaitEnd(descriptor, -1);
    }
    ::close(descriptor);
    return killed;
}

}  // namespace tando::app
