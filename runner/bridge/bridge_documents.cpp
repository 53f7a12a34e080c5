/*
 * Builds the JSON bodies of control and status replies by appending to one string. The append
 * helpers write into the caller's buffer, so nested objects need no string of their own, and quote
 * does the escaping. status holds the registry mutex for the whole build, so its camera list is
 * one consistent snapshot.
 */
#include "bridge_documents.h"

#include <cstdio>

namespace tando {

namespace {

// %.10g: short enough for the scale values, exact enough for 100 µs steps.
void appendNumber(std::string& out, double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    out += text;
}

void appendBool(std::string& out, bool value) {
    out += value ? "true" : "false";
}

void appendExposure(std::string& out, const Exposure& exposure) {
    out += "{\"available\":";
    appendBool(out, exposure.available);
    out += ",\"auto\":";
    appendBool(out, exposure.autoMode);
    out += ",\"step\":";
    out += std::to_string(exposure.step);
    out += ",\"seconds\":";
    appendNumber(out, exposure.seconds);
    out += ",\"steps\":[";
    for (std::size_t i = 0; i < exposure.steps.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        appendNumber(out, exposure.steps[i]);
    }
    out += "]}";
}

void appendCamera(std::string& out, const Camera& camera) {
    out += "{\"id\":";
    out += quote(camera.id);
    out += ",\"vid\":";
    out += std::to_string(camera.vid);
    out += ",\"pid\":";
    out += std::to_string(camera.pid);
    out += ",\"type\":";
    out += quote(cameraType(camera));
    out += ",\"state\":";
    out += quote(camera.state);
    out += ",\"exposure\":";
    appendExposure(out, camera.exposure);
    out += '}';
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        // The input a"é yields "a\"": the quote is escaped, and both UTF-8 bytes of é fail the
        // range test below, whether char is signed or not.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c >= 0x20 && c <= 0x7E) {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string exposureJSON(const Exposure& exposure) {
    std::string out;
    appendExposure(out, exposure);
    return out;
}

// The name goes in unescaped, so it must contain no quotes, backslashes or control characters.
Reply errorReply(int status, std::string_view name) {
    std::string body = "{\"error\":\"";
    body += name;
    body += "\"}";
    return {status, std::move(body)};
}

std::string CameraBridge::status() {
    std::lock_guard lock(mutex);
    std::string out;
    // One camera element is about 250 bytes; reserving avoids regrowth on every request.
    out.reserve(160 + 280 * cameras.size());
    out += R"({"protocol":1,"exposureScale":"linear-v1","version":)";
    out += quote(version);
    out += ",\"token\":";
    out += quote(token);
    out += ",\"cameras\":[";
    bool first = true;
    // The map sorts ids as text, so "camera-10" is listed before "camera-2".
    for (const auto& [id, camera] : cameras) {
        if (!first) {
            out += ',';
        }
        first = false;
        appendCamera(out, *camera);
    }
    out += "]}";
    return out;
}

}  // namespace tando
