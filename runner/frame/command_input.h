#pragma once

#include <optional>
#include <string>

namespace tando {

// Reads newline-ended command lines from a descriptor with read(2), never through stdio: a
// thread blocked here holds no stream lock, so exit() cannot wait on it (newer glibc locks
// every stdio stream at exit). A second descriptor ends the wait once it becomes readable.
class CommandInput {
  public:
    CommandInput(int input, int stop) : input_(input), stop_(stop) {}

    // The next line without its newline; a last line without one is still returned. Empty
    // at end of input, on a read error, or once the stop descriptor is readable.
    std::optional<std::string> next();

  private:
    bool fill();

    int input_;
    int stop_;
    std::string pending_;
    bool ended_ = false;
};

}  // namespace tando
