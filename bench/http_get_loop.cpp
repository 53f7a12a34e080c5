// Sends COUNT sequential GET requests, one TCP connection each, and reports the
// throughput and the CPU time that the server process PID spent per request (utime +
// stime from /proc/PID/stat). With IDLE, that many connections that send nothing are
// held open beside the load; one the server closes is opened again at once.
//
// Usage: http_get_loop PORT PID COUNT PATH [IDLE]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// utime + stime of a process, in seconds.
double cpuSeconds(const std::string& pid) {
    std::ifstream file("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name is in parentheses and may hold blanks; fields follow its end.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int field = 3; field < 14; ++field) {
        fields >> skip;
    }
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One request on a fresh connection; the response length, or -1 on failure.
long getOnce(const sockaddr_in& address, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return -1;
    }
    char buffer[8192];
    long total = 0;
    bool ok = false;
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        if (total == 0) {
            ok = std::string_view(buffer, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 200");
        }
        total += n;
    }
    ::close(fd);
    return ok ? total : -1;
}

int connectTo(const sockaddr_in& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Keeps count silent connections open until stop becomes readable.
void holdIdle(const sockaddr_in& address, int count, int stop) {
    std::vector<pollfd> fds{{stop, POLLIN, 0}};
    for (int i = 0; i < count; ++i) {
        fds.push_back({connectTo(address), POLLIN, 0});
    }
    while (::poll(fds.data(), fds.size(), -1) >= 0 && fds[0].revents == 0) {
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents != 0) {
                char buffer[512];
                if (::recv(fds[i].fd, buffer, sizeof buffer, 0) <= 0) {
                    ::close(fds[i].fd);
                    fds[i].fd = connectTo(address);
                }
            }
        }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
        ::close(fds[i].fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s PORT PID COUNT PATH [IDLE]\n", argv[0]);
        return 2;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    const std::string pid = argv[2];
    const long count = std::atol(argv[3]);
    // What a browser page of the web application sends; nginx ignores the extra headers.
    const std::string request = std::string("GET ") + argv[4] +
                                " HTTP/1.1\r\nHost: 127.0.0.1:47831\r\n"
                                "Origin: http://127.0.0.1:5173\r\nConnection: close\r\n\r\n";

    const int idle = argc == 6 ? std::atoi(argv[5]) : 0;
    const int stop = ::eventfd(0, 0);
    std::thread holder(holdIdle, address, idle, stop);

    for (int i = 0; i < 200; ++i) {  // warm-up
        getOnce(address, request);
    }
    const double cpuBefore = cpuSeconds(pid);
    const auto start = std::chrono::steady_clock::now();
    long bytes = 0;
    long failed = -1;
    for (long i = 0; i < count && failed < 0; ++i) {
        const long got = getOnce(address, request);
        if (got < 0) {
            failed = i;
        }
        bytes = got;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double cpu = cpuSeconds(pid) - cpuBefore;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stop, &one, sizeof one);
    holder.join();
    if (failed >= 0) {
        std::fprintf(stderr, "request %ld failed\n", failed);
        return 1;
    }
    std::printf(
        "idle=%d requests=%ld response_bytes=%ld seconds=%.3f rps=%.0f cpu_us_per_request=%.2f\n",
        idle, count, bytes, elapsed.count(), static_cast<double>(count) / elapsed.count(),
        cpu * 1e6 / static_cast<double>(count));
    return 0;
}
