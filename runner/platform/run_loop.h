#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tando::platform {

// The main thread's event loop. It blocks in poll() until a descriptor source becomes
// readable or another thread wakes it; it never spins.
class RunLoop {
  public:
    using Block = std::function<void()>;

    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    static RunLoop& main();

    // Runs until stop() is called; returns at once when stop() came before run().
    void run();
    // May be called from any thread; takes effect at the loop's next turn.
    void stop();
    // Queues a block to run on the loop's thread. Call wakeUp() so a sleeping loop sees it.
    void perform(Block block);
    void wakeUp();

    // Calls onReadable on the loop's thread whenever fd is readable. Returns a source id.
    int addDescriptorSource(int fd, Block onReadable);
    // Calls onEvents with the poll events that came whenever fd reports one of events (poll's
    // bits; errors and hang-ups always count). A node that answers events it was not asked
    // for at once, as a video node does for POLLIN, is then not woken by them.
    using EventBlock = std::function<void(short revents)>;
    int addDescriptorSource(int fd, short events, EventBlock onEvents);
    void removeDescriptorSource(int id);

  private:
    struct Source {
        int id;
        int fd;
        short events;
        std::shared_ptr<EventBlock> onEvents;
    };

    void drainWakeups();
    std::vector<Block> takeBlocks();

    int wakeFd_ = -1;
    std::mutex mutex_;
    std::vector<Block> blocks_;
    std::vector<Source> sources_;
    int nextSourceId_ = 1;
    bool stopRequested_ = false;
};

}  // namespace tando::platform
