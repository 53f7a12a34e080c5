#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tando::platform::sim {

// One answer from the simulated bus's control socket.
struct ControlAnswer {
    enum class Kind { Ok, Error, Listing };

    Kind kind = Kind::Error;
    std::string reason;              // Error: the text after "error "
    std::vector<std::string> lines;  // Listing: the lines before "end"

    bool ok() const { return kind != Kind::Error; }
    // The answer as it came over the socket, one entry per line.
    std::vector<std::string> wireLines() const;
};

// A connection to the control socket. Each send blocks until the whole answer is in or the
// time-out passes; it never polls.
class ControlClient {
  public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

    ControlClient() = default;
    ~ControlClient();
    ControlClient(ControlClient&& other) noexcept;
    ControlClient& operator=(ControlClient&& other) noexcept;
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    bool connect(const std::string& socketPath, std::string& problem);
    bool connected() const { return fd_ >= 0; }
    void disconnect();

    // Sends one command line and reads its answer. False, with the problem, when the
    // connection fails or no complete answer arrives in time; a refused command is a
    // successful send with an Error answer.
    bool send(std::string_view command, ControlAnswer& answer, std::string& problem,
              std::chrono::milliseconds timeout = kDefaultTimeout);

    // Writes bytes as they are, for callers that need to misbehave on purpose.
    bool sendRaw(std::string_view bytes, std::string& problem);
    // Reads one answer line.
    bool readLine(std::string& line, std::string& problem,
                  std::chrono::milliseconds timeout = kDefaultTimeout);

  private:
    int fd_ = -1;
    std::string received_;  // bytes after the last complete line
};

}  // namespace tando::platform::sim
