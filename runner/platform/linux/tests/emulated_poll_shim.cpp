// Preloaded ahead of umockdev into processes that see emulated devices: answers poll and ppoll
// for emulated video nodes as uvcvideo does. umockdev hands such a process a plain file for
// the node and carries its ioctls on a socket of its own, so nothing else could report
// POLLPRI. Each node's handle is waited on through the FIFO the emulated camera keeps for it
// (see EventSignalPath), so a waiting caller blocks in the kernel as it would on the node.
//
// What uvcvideo answers on a node that is not streaming (videobuf2-core.c, vb2_core_poll and
// vb2_poll): POLLPRI while an event is queued; POLLERR at once to a caller that asks for
// POLLIN, as there are no buffers to wait for; POLLERR | POLLHUP once the camera is gone
// (v4l2-dev.c, v4l2_poll). epoll is left alone: the runner never adds a video node to one,
// and the plain file would be refused there loudly.
//
// It also serializes opening device nodes (through open, as the runner does) and closing
// descriptors: umockdev keeps its table of emulated descriptors without a lock in close, so
// a close on one thread racing an open on another could lose the open's entry, and with it
// the close of its ioctl socket. And umockdev files a failed open of an emulated node (the
// node removed between its check and the open), ioctl socket included, under descriptor -1,
// so a close of -1 after such a failure takes it back.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "emulated_control_events.h"

namespace {

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

int realClose(int fd) {
    static const auto real = next<int (*)(int)>("close");
    return real(fd);
}

std::mutex& signalsLock() {
    static std::mutex lock;
    return lock;
}

// The FIFO of every emulated node's handle this process has waited on, by the node's
// descriptor; dropped when the descriptor is closed.
std::map<int, int>& signals() {
    static auto* const open = new std::map<int, int>;
    return *open;
}

// Taken around every close and every open of a device node.
std::recursive_mutex& descriptorTableLock() {
    static std::recursive_mutex lock;
    return lock;
}

// A plain file (or a character device, where umockdev makes fstat say so) whose path ends
// in dev/videoN below a folder: a video node of the testbed. The environment is not read
// here: poll runs on threads of processes that change it.
bool isEmulatedVideoNode(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISCHR(status.st_mode))) {
        return false;
    }
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target);
    const std::string_view node(target, length > 0 ? static_cast<std::size_t>(length) : 0);
    const auto name = node.rfind("/dev/video");
    return name != std::string_view::npos && name > 0 &&
           node.find_first_not_of("0123456789", name + 10) == std::string_view::npos &&
           node.size() > name + 10;
}

// The FIFO to wait on for fd's events; -1 when fd is not an emulated video node.
int signalFor(int fd) {
    {
        std::lock_guard lock(signalsLock());
        if (const auto found = signals().find(fd); found != signals().end()) {
            return found->second;
        }
    }
    if (!isEmulatedVideoNode(fd)) {
        return -1;
    }
    // Asked without the lock: umockdev may close descriptors of its own on the way.
    tando::testing::EventSignalPath path{};
    if (::ioctl(fd, tando::testing::kEventSignalRequest, &path) != 0) {
        return -1;
    }
    const int signal = ::open(path.path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (signal < 0) {
        return -1;
    }
    std::lock_guard lock(signalsLock());
    return signals().emplace(fd, signal).first->second;
}

int dropSignal(int fd) {
    std::lock_guard lock(signalsLock());
    const auto found = signals().find(fd);
    if (found == signals().end()) {
        return -1;
    }
    const int signal = found->second;
    signals().erase(found);
    return signal;
}

constexpr short kStreamEvents = POLLIN | POLLRDNORM;

// Calls wait (the real poll or ppoll, told whether to return at once) with each emulated
// node's FIFO in place of the node, and answers for the node from what the FIFO shows.
template <typename Wait>
int answer(pollfd* fds, nfds_t count, Wait wait) {
    std::vector<int> signal(count, -1);
    bool anyNode = false;
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].fd >= 0 && (signal[i] = signalFor(fds[i].fd)) >= 0) {
            anyNode = true;
        }
    }
    if (!anyNode) {
        return wait(fds, count, false);
    }
    std::vector<pollfd> translated(fds, fds + count);
    bool errorAtOnce = false;
    for (nfds_t i = 0; i < count; ++i) {
        if (signal[i] >= 0) {
            errorAtOnce = errorAtOnce || (fds[i].events & kStreamEvents) != 0;
            translated[i] = {signal[i], static_cast<short>(fds[i].events & POLLPRI ? POLLIN : 0),
                             0};
        }
    }
    const int result = wait(translated.data(), count, errorAtOnce);
    if (result < 0) {
        return result;
    }
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
        short revents = translated[i].revents;
        if (signal[i] >= 0) {
            const short shown = revents;
            revents = 0;
            if (shown & POLLIN) {
                revents |= POLLPRI;
            }
            if (shown & (POLLHUP | POLLERR)) {
                revents |= POLLERR | POLLHUP | (fds[i].events & POLLPRI);
            }
            if (fds[i].events & kStreamEvents) {
                revents |= POLLERR;
            }
        }
        fds[i].revents = revents;
        ready += revents != 0 ? 1 : 0;
    }
    return ready;
}

}  // namespace

extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
    static const auto real = next<int (*)(pollfd*, nfds_t, int)>("poll");
    return answer(fds, count, [timeout](pollfd* f, nfds_t n, bool atOnce) {
        return real(f, n, atOnce ? 0 : timeout);
    });
}

extern "C" int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    static const auto real =
        next<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)>("ppoll");
    return answer(fds, count, [timeout, mask](pollfd* f, nfds_t n, bool atOnce) {
        const timespec zero{};
        return real(f, n, atOnce ? &zero : timeout, mask);
    });
}

extern "C" int close(int fd) {
    std::lock_guard lock(descriptorTableLock());
    if (const int signal = dropSignal(fd); signal >= 0) {
        realClose(signal);
    }
    return realClose(fd);
}

extern "C" int open(const char* path, int flags, ...) {
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list rest;
        va_start(rest, flags);
        mode = va_arg(rest, mode_t);
        va_end(rest);
    }
    if (!std::string_view(path).starts_with("/dev/")) {
        return real(path, flags, mode);
    }
    std::lock_guard lock(descriptorTableLock());
    const int fd = real(path, flags, mode);
    if (fd < 0) {
        const int error = errno;
        realClose(-1);
        errno = error;
    }
    return fd;
}

// The same function: on 64-bit glibc, open64 is open.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));
