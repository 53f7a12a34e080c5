#pragma once

#include <cstdint>
#include <string>

namespace tando::testing {

// A fresh loopback connection to port; -1 when it cannot be made.
int connectTo(std::uint16_t port);
// Everything the server sends on fd until it closes.
std::string readAll(int fd);
// One request on a fresh loopback connection; everything the server sent until it closed.
std::string exchange(std::uint16_t port, const std::string& request);

// "METHOD TARGET" with the Host and Origin headers of the web application's page.
std::string pageRequest(const std::string& line, const std::string& extraHeaders = {});

struct HttpResponse {
    int status = 0;
    std::string head;  // status line and headers, each ending in CRLF
    std::string body;
};

HttpResponse parseResponse(const std::string& raw);

}  // namespace tando::testing
