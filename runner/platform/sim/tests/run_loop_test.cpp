// The run loop hands each descriptor source the poll events it asked for, and only those.
#include "platform/run_loop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

namespace tando::platform {
namespace {

struct Pipe {
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void fill() { EXPECT_EQ(::write(fds[1], "x", 1), 1); }
    int fds[2] = {-1, -1};
};

TEST(RunLoop, ASourceIsWokenOnlyByTheEventsItAskedFor) {
    RunLoop loop;
    Pipe urgentOnly;
    Pipe readable;
    int urgentCalls = 0;
    short readableEvents = 0;
    // Readable data is no urgent data: a source waiting for POLLPRI must sleep through it,
    // as a video node's watch must sleep through the POLLERR it answers for POLLIN.
    loop.addDescriptorSource(urgentOnly.fds[0], POLLPRI, [&](short) { ++urgentCalls; });
    loop.addDescriptorSource(readable.fds[0], POLLIN, [&](short revents) {
        readableEvents = revents;
        loop.stop();
    });
    urgentOnly.fill();
    readable.fill();
    loop.run();
    EXPECT_EQ(urgentCalls, 0);
    EXPECT_EQ(readableEvents, POLLIN);
}

TEST(RunLoop, AHangUpReachesASourceWhateverItAskedFor) {
    RunLoop loop;
    Pipe pipe;
    short events = 0;
    loop.addDescriptorSource(pipe.fds[0], POLLPRI, [&](short revents) {
        events = revents;
        loop.stop();
    });
    ::close(pipe.fds[1]);
    pipe.fds[1] = -1;
    loop.run();
    EXPECT_EQ(events, POLLHUP);
}

}  // namespace
}  // namespace tando::platform
