/*
 * Checks CommandInput over real pipes: how chunks of bytes become lines, what the end of input
 * yields, and that the stop descriptor ends a wait. Each test keeps the write ends open for as
 * long as the reader should see a live input, and closes the input's to signal its end.
 */
#include "command_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace tando {
namespace {

// Owns both ends of a pipe. The write end can be closed early to produce an end of input; setting
// it to -1 keeps the destructor from closing it twice.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        closeWrite();
        ::close(fds[0]);
    }
    void write(const std::string& text) const {
        ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void closeWrite() {
        if (fds[1] >= 0) {
            ::close(fds[1]);
            fds[1] = -1;
        }
    }
};

struct LinesCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
};

// Found by GoogleTest through the argument's namespace, so that failures show the case's name
// instead of its raw bytes.
void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class CommandInputLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(CommandInputLines, SplitsAtNewlinesOnly) {
    Pipe input;
    Pipe stop;
    CommandInput reader(input.fds[0], stop.fds[0]);
    std::vector<std::string> read;
    for (const auto& chunk : GetParam().chunks) {
        input.write(chunk);
        // Each chunk is read before the next is written, so lines cross read boundaries.
        if (chunk.find('\n') != std::string::npos) {
            // Called only after a newline was written, as next() would otherwise block on the open
            // pipe. In LineAcrossReads, "fo" stays buffered after "reapply" is returned, and "o\n"
            // completes it.
            read.push_back(*reader.next());
        }
    }
    input.closeWrite();
    while (auto line = reader.next()) {
        read.push_back(*line);
    }
    EXPECT_EQ(read, GetParam().lines);
    // The end is lasting: asking again still gives nothing.
    EXPECT_FALSE(reader.next());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandInputLines,
    ::testing::Values(LinesCase{"WholeLines", {"reapply\n", "foo\n"}, {"reapply", "foo"}},
                      LinesCase{"LineAcrossReads", {"rea", "pply\nfo", "o\n"}, {"reapply", "foo"}},
                      LinesCase{"LastLineWithoutNewline", {"reapply\nlast"}, {"reapply", "last"}},
                      LinesCase{
                          "EmptyLinesAndBlanksKept", {"\n  reapply\r\n"}, {"", "  reapply\r"}},
                      LinesCase{"NothingAtAll", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandInput, StopEndsABlockedRead) {
    Pipe input;
    Pipe stop;
    CommandInput reader(input.fds[0], stop.fds[0]);
    // Has no newline, so next() cannot return it as a line, and the stop must discard it rather
    // than hand it over as a last line.
    input.write("partial");
    auto pending = std::async(std::launch::async, [&reader] { return reader.next(); });
    stop.write("x");
    // A bound for failure only: a reader that ignored the stop would block for good, and
    // the end of input then frees it.
    const bool stopped = pending.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    input.closeWrite();
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(pending.get());
}

}  // namespace
}  // namespace tando
