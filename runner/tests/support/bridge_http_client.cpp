/*
 * A minimal blocking HTTP client over loopback: exchange opens a connection, sends one request and
 * reads until the server closes, and parseResponse splits the result. Failures are not reported
 * separately but show up as an empty response, which parses to status 0.
 */
#include "support/bridge_http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tando::testing {

int connectTo(std::uint16_t port) {
    // If this fails, fd is -1 and falls through to the final return. SOCK_CLOEXEC keeps programs
    // started by the test from inheriting the connection.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string readAll(int fd) {
    std::string response;
    char chunk[4096];
    ssize_t n;
    // Ends on 0, when the server closes, and on an error, keeping what has arrived so far. A
    // server that leaves the connection open would block here.
    while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) {
        response.append(chunk, static_cast<std::size_t>(n));
    }
    return response;
}

std::string exchange(std::uint16_t port, const std::string& request) {
    const int fd = connectTo(port);
    std::string response;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would kill
    // the test. A partial send counts as failure.
    if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                       static_cast<ssize_t>(request.size())) {
        response = readAll(fd);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return response;
}

std::string pageRequest(const std::string& line, const std::string& extraHeaders) {
    // Each extra header must bring its own CRLF; the last one here is the blank line that ends the
    // head.
    return line + " HTTP/1.1\r\nHost: 127.0.0.1:47831\r\nOrigin: http://127.0.0.1:5173\r\n" +
           extraHeaders + "\r\n";
}

HttpResponse parseResponse(const std::string& raw) {
    HttpResponse response;
    const std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos || !raw.starts_with("HTTP/1.1 ") || raw.size() < 12) {
        return response;
    }
    // "HTTP/1.1 " is 9 characters long, so the three status digits start at index 9.
    response.status = std::stoi(raw.substr(9, 3));
    response.head = raw.substr(0, end + 2);
    response.body = raw.substr(end + 4);
    return response;
}

}  // namespace tando::testing
