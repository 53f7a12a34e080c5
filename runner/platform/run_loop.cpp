/*
 * Runs queued blocks and descriptor callbacks on the thread that calls run(), sleeping in poll()
 * between them. The block list, the source list and the stop flag are guarded by the mutex, while
 * the eventfd is what ends a sleep: stop() writes to it itself, but perform() and the source
 * methods leave that to the caller.
 */
#include "platform/run_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace tando::platform {

RunLoop::RunLoop() {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

RunLoop::~RunLoop() {
    ::close(wakeFd_);
}

RunLoop& RunLoop::main() {
    // Never destroyed: the detached command thread may still wake it while the process exits.
    static RunLoop* const loop = new RunLoop;
    return *loop;
}

void RunLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wakeUp();
}

void RunLoop::perform(Block block) {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
}

void RunLoop::wakeUp() {
    const std::uint64_t one = 1;
    // A full counter already means a pending wake-up, so a failed write loses nothing.
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

int RunLoop::addDescriptorSource(int fd, Block onReadable) {
    return addDescriptorSource(fd, POLLIN,
                               [onReadable = std::move(onReadable)](short) { onReadable(); });
}

int RunLoop::addDescriptorSource(int fd, short events, EventBlock onEvents) {
    std::lock_guard lock(mutex_);
    const int id = nextSourceId_++;
    sources_.push_back({id, fd, events, std::make_shared<EventBlock>(std::move(onEvents))});
    return id;
}

void RunLoop::removeDescriptorSource(int id) {
    std::lock_guard lock(mutex_);
    std::erase_if(sources_, [id](const Source& s) { return s.id == id; });
}

// One read resets the counter to zero, so several wake-ups collapse into a single turn.
void RunLoop::drainWakeups() {
    std::uint64_t count = 0;
    [[maybe_unused]] auto read = ::read(wakeFd_, &count, sizeof count);
}

std::vector<RunLoop::Block> RunLoop::takeBlocks() {
    std::lock_guard lock(mutex_);
    std::vector<Block> taken;
    // Swapping the list out lets the blocks run without the mutex, so a block may call perform()
    // itself.
    taken.swap(blocks_);
    return taken;
}

void RunLoop::run() {
    for (;;) {
        for (auto& block : takeBlocks()) {
            block();
        }

        std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
        std::vector<Source> sources;
        {
            std::lock_guard lock(mutex_);
            if (stopRequested_) {
                // Cleared so that run() can be called again later.
                stopRequested_ = false;
                return;
            }
            // A block queued since takeBlocks() would otherwise wait until something else ended
            // the poll.
            if (!blocks_.empty()) {
                continue;
            }
            // Callbacks run from this copy without the mutex, so they may add or remove sources;
            // the shared pointer keeps a callback alive even when it removes itself.
            sources = sources_;
        }
        for (const auto& source : sources) {
            fds.push_back({source.fd, source.events, 0});
        }

        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents != 0) {
            drainWakeups();
        }
        for (std::size_t i = 0; i < sources.size(); ++i) {
            // Entry 0 is the wake descriptor, so source i sits at i + 1.
            if (fds[i + 1].revents != 0) {
                (*sources[i].onEvents)(fds[i + 1].revents);
            }
        }
    }
}

}  // namespace tando::platform
