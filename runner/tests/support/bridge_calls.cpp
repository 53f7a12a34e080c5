/*
 * Plays the web page towards the runner's bridge and turns its answers, device listings and
 * request journals into values that tests can compare. Requests are built by pageRequest, sent by
 * exchange and split by parseResponse. The status body is read by a forward-only text scan instead
 * of a JSON parser, so it depends on the order of the keys. Both model lists come out sorted, so
 * they can be compared directly whatever order the devices were found in.
 */
#include "support/bridge_calls.h"

#include <algorithm>
#include <fstream>

namespace tando::testing {

namespace {

constexpr std::uint16_t kBridgePort = 47831;

// The text after `key` up to the next `stop`, searching from `at`; advances `at`.
std::string field(const std::string& body, std::size_t& at, const std::string& key, char stop) {
    // Leaves `at` on the stop character, not after it. For "vid":11030, with stop ',' the result
    // is 11030 and the next search starts at the comma. A missing key moves `at` to the end, so
    // later searches fail as well.
    const std::size_t start = body.find(key, at);
    if (start == std::string::npos) {
        at = body.size();
        return {};
    }
    const std::size_t valueStart = start + key.size();
    const std::size_t end = body.find(stop, valueStart);
    at = end == std::string::npos ? body.size() : end;
    return body.substr(valueStart, at - valueStart);
}

}  // namespace

// Without an answer the status is 0, the token empty and the camera list empty, since
// parseResponse then returns an empty body.
BridgeStatus fetchStatus() {
    const HttpResponse response =
        parseResponse(exchange(kBridgePort, pageRequest("GET /v1/status")));
    BridgeStatus status;
    status.httpStatus = response.status;
    const std::string& body = response.body;
    std::size_t at = 0;
    status.token = field(body, at, R"("token":")", '"');
    for (;;) {
        StatusCamera camera;
        // Keys must be read in the order id, vid, pid, state, because `at` never moves back. An
        // empty id means no further camera and ends the loop.
        camera.id = field(body, at, R"({"id":")", '"');
        if (camera.id.empty()) {
            break;
        }
        // std::stoi throws on empty text, so a camera entry without this number ends the test with
        // an exception.
        camera.vid = std::stoi(field(body, at, R"("vid":)", ','));
        camera.pid = std::stoi(field(body, at, R"("pid":)", ','));
        camera.state = field(body, at, R"("state":")", '"');
        status.cameras.push_back(camera);
    }
    return status;
}

HttpResponse controlCamera(const std::string& token, const std::string& id,
                           const std::string& session, const std::string& action, int step,
                           bool autoMode) {
    // The values go into the query unencoded, so id, session and action must already be fit for a
    // URL. The step is sent in automatic mode too.
    const std::string target = "POST /v1/control?id=" + id + "&session=" + session +
                               "&action=" + action + "&step=" + std::to_string(step) +
                               "&fps=30&auto=" + (autoMode ? "1" : "0");
    return parseResponse(
        exchange(kBridgePort, pageRequest(target, "X-Tando-Token: " + token + "\r\n")));
}

std::vector<std::pair<std::int32_t, std::int32_t>> cameraModels(const BridgeStatus& status) {
    std::vector<std::pair<std::int32_t, std::int32_t>> models;
    for (const auto& camera : status.cameras) {
        models.emplace_back(camera.vid, camera.pid);
    }
    std::sort(models.begin(), models.end());
    return models;
}

std::vector<std::pair<std::int32_t, std::int32_t>> recognisedModels(
    const std::vector<std::string>& listing) {
    static const std::pair<std::int32_t, std::int32_t> kCameras[] = {
        {0x2B16, 0x6689}, {0x16D0, 0x14CF}, {0x0C45, 0x636D}};
    // Two devices of one model give two entries, so the result also compares the number of
    // cameras.
    std::vector<std::pair<std::int32_t, std::int32_t>> models;
    for (const auto& line : listing) {
        // "0x14100000 0x2b16 0x6689 name"
        if (line.size() < 24 || line.compare(11, 2, "0x") != 0 || line.compare(18, 2, "0x") != 0) {
            continue;
        }
        // Columns are fixed: the location fills 0 to 9, the vendor 11 to 16 and the product 18 to
        // 23. Base 16 accepts the 0x prefix, so "0x2b16" gives 11030.
        const std::pair model{std::stoi(line.substr(11, 6), nullptr, 16),
                              std::stoi(line.substr(18, 6), nullptr, 16)};
        if (std::find(std::begin(kCameras), std::end(kCameras), model) != std::end(kCameras)) {
            models.push_back(model);
        }
    }
    std::sort(models.begin(), models.end());
    return models;
}

std::map<std::string, std::string> lastExposureModeWrites(
    const std::string& journal, const std::map<std::string, std::uintmax_t>& from) {
    std::ifstream file(journal);
    std::map<std::string, std::string> last;
    std::uintmax_t offset = 0;
    // offset is the byte position where the line starts; the extra 1 is the newline that getline
    // removes. The 39-character sample below puts the next line at 40. The increment also runs on
    // continue, so skipped lines are counted.
    for (std::string line; std::getline(file, line); offset += line.size() + 1) {
        // "0x14100000 0x21 0x01 0x0200 0x0100 1 08": SET_CUR of the camera terminal's mode.
        if (line.size() < 13 || line.find(" 0x21 0x01 0x0200 ") != 10) {
            continue;
        }
        const std::string location = line.substr(0, 10);
        const auto start = from.find(location);
        if (start != from.end() && offset < start->second) {
            continue;
        }
        // Later lines overwrite earlier ones, which leaves the last write per location.
        last[location] = line.substr(line.size() - 2);
    }
    return last;
}

}  // namespace tando::testing
