#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tando {

struct Request {
    std::string method;                          // as sent, case preserved
    std::string path;                            // target up to the first '?'
    std::map<std::string, std::string> headers;  // lower-case name -> value
    std::map<std::string, std::string> query;

    // Empty when the request lacks the header.
    const std::string& header(const std::string& name) const;
};

// Parses a request head. Headers read before a failure stay in request, so the
// response to a refused request from an allowed page can still carry its CORS block.
bool parseRequest(std::string_view text, Request& request);

}  // namespace tando
