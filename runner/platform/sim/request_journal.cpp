/*
 * Keeps one process-wide append-only descriptor and writes each control request to it as a single
 * text line; until a journal has been opened, recording does nothing.
 */
#include "platform/sim/request_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tando::platform::sim {

namespace {
std::atomic<int> gJournal{-1};
}

bool openRequestJournal(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot open request journal " + path + ": " + std::strerror(errno);
        return false;
    }
    // Swapped in before the old descriptor is closed, so a later load never yields the closed one.
    const int previous = gJournal.exchange(fd);
    if (previous >= 0) {
        ::close(previous);
    }
    return true;
}

void journalRequest(std::uint32_t location, const RecordedRequest& request) {
    const int fd = gJournal.load();
    if (fd < 0) {
        return;
    }
    char prefix[16];
    // The prefix takes 11 characters plus the terminator, so 16 bytes hold any location.
    std::snprintf(prefix, sizeof prefix, "0x%08x ", location);
    // One write per line: O_APPEND keeps lines from several threads whole.
    const std::string line = prefix + formatRequest(request) + "\n";
    [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
}

}  // namespace tando::platform::sim
