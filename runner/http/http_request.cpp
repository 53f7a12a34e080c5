/*
 * Parses the head of an HTTP/1.1 request into a Request and refuses what it does not accept. The
 * request line is split into words, the target is cut at its first '?', and the query and the
 * header lines are then read piece by piece. Both maps are filled along the way, so a refused
 * request keeps what was read before the failure. The pieces are views into the caller's text
 * until they are stored as strings.
 */
#include "http_request.h"

#include <algorithm>
#include <vector>

namespace tando {

namespace {

constexpr std::size_t kMaxTargetLength = 1024;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Letters, digits, '-' and '.': enough for ids, numbers and actions, and nothing that
// would need percent-decoding.
bool isQueryText(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.';
    });
}

// Runs of blanks count as one separator and leading ones are skipped, so no word is empty. The
// views point into line's text and must not outlive it.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && !isBlank(line[i])) {
            ++i;
        }
        if (i > start) {
            out.push_back(line.substr(start, i - start));
        }
    }
    return out;
}

bool parseQuery(std::string_view text, std::map<std::string, std::string>& query) {
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view piece = text.substr(0, amp);
        // A trailing '&' leaves nothing to parse and is accepted, while "a=b&&c=d" yields an empty
        // piece, which has no '=' and is refused.
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            return false;
        }
        const std::string_view key = piece.substr(0, eq);
        const std::string_view value = piece.substr(eq + 1);
        if (!isQueryText(key) || !isQueryText(value)) {
            return false;
        }
        if (!query.emplace(key, value).second) {
            return false;
        }
    }
    return true;
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool parseHeaders(std::string_view text, std::map<std::string, std::string>& headers) {
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        // The empty line ends the headers. Text after it is ignored, but the body checks below
        // still run.
        if (line == "\r") {
            break;
        }
        if (line.empty() || line.back() != '\r') {
            return false;
        }
        line.remove_suffix(1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            return false;
        }
        std::string_view value = line.substr(colon + 1);
        // Strips leading spaces only, not tabs. For an empty or all-space value the search gives
        // npos, which min cuts down to the value's size.
        value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
        // emplace does not overwrite, so on a repeated name, in whatever case, the first value
        // stays in the map.
        if (!headers.emplace(lowerAscii(line.substr(0, colon)), value).second) {
            return false;
        }
    }
    // Bodies are never read, so a request that announces one is refused rather than
    // leaving its body to be taken for the next request.
    if (headers.contains("transfer-encoding")) {
        return false;
    }
    const auto length = headers.find("content-length");
    // Compared as text, so "00" is refused like a real length.
    return length == headers.end() || length->second == "0";
}

}  // namespace

const std::string& Request::header(const std::string& name) const {
    // Static, so that the returned reference stays valid after the call.
    static const std::string empty;
    const auto found = headers.find(name);
    return found == headers.end() ? empty : found->second;
}

bool parseRequest(std::string_view text, Request& request) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
        return false;
    }
    const auto parts = words(text.substr(0, lf));
    // The count is tested first, which keeps parts[1] and parts[2] in range. Words after the third
    // are ignored.
    if (parts.size() < 3 || parts[2] != "HTTP/1.1" || parts[1].size() > kMaxTargetLength) {
        return false;
    }
    request.method = parts[0];
    const std::string_view target = parts[1];
    const std::size_t question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string_view::npos &&
        !parseQuery(target.substr(question + 1), request.query)) {
        return false;
    }
    return parseHeaders(text.substr(lf + 1), request.headers);
}

}  // namespace tando
