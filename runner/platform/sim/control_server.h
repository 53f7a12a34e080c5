#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tando::platform::sim {

// Longest command line accepted, line end excluded.
inline constexpr std::size_t kMaxCommandLine = 4096;

// Serves a line protocol on a Unix stream socket from its own thread: each line goes to the
// handler and its answer lines go back. The thread sleeps in poll() until a client writes,
// connects, or the server is destroyed.
class ControlServer {
  public:
    using Handler = std::function<std::vector<std::string>(std::string_view line)>;

    // Creates the socket file (replacing a stale socket) and starts serving. Null with a
    // reason on failure.
    static std::unique_ptr<ControlServer> start(const std::string& path, Handler handler,
                                                std::string& error);
    // Stops the thread and removes the socket file.
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

  private:
    struct Client;

    ControlServer(std::string path, Handler handler, int listenFd, int stopFd);
    void serve();
    // False when accepting must pause until resources are freed.
    bool accept(std::vector<Client>& clients);
    // False when the client is gone or broke the connection.
    bool receive(Client& client);
    bool reply(Client& client, std::string_view line);

    const std::string path_;
    const Handler handler_;
    const int listenFd_;
    const int stopFd_;
    std::thread thread_;
};

}  // namespace tando::platform::sim
