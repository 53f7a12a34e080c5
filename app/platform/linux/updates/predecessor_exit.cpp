#include "platform/linux/updates/predecessor_exit.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tando::app {

void waitForPredecessorExit(const QProcessEnvironment& environment,
                            std::chrono::milliseconds limit) {
    bool numeric = false;
    const qint64 pid =
        environment.value(QLatin1String(kPredecessorPidVariable)).toLongLong(&numeric);
    if (!numeric || pid <= 0 || pid == ::getpid()) {
        return;
    }
    // A process descriptor becomes readable when the process ends; a process that has already
    // ended (and whose number nobody reuses) has none.
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (descriptor < 0) {
        return;
    }
    pollfd ended{descriptor, POLLIN, 0};
    ::poll(&ended, 1, static_cast<int>(limit.count()));
    ::close(descriptor);
}

}  // namespace tando::app
