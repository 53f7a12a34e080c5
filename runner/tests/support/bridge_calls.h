#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/bridge_http_client.h"

namespace tando::testing {

// The web page's side of the runner's bridge on 127.0.0.1:47831.

struct StatusCamera {
    std::string id;
    std::int32_t vid = 0;
    std::int32_t pid = 0;
    std::string state;
};

struct BridgeStatus {
    int httpStatus = 0;
    std::string token;
    std::vector<StatusCamera> cameras;
};

BridgeStatus fetchStatus();

// One control action; manual exposure at step unless autoMode.
HttpResponse controlCamera(const std::string& token, const std::string& id,
                           const std::string& session, const std::string& action, int step = 0,
                           bool autoMode = true);

// The (vendor, product) pairs of the registered cameras, sorted.
std::vector<std::pair<std::int32_t, std::int32_t>> cameraModels(const BridgeStatus& status);
// The (vendor, product) pairs of the devices in a bus `list` answer that the runner registers
// as cameras, sorted.
std::vector<std::pair<std::int32_t, std::int32_t>> recognisedModels(
    const std::vector<std::string>& listing);

// For each location of a simulated-bus request journal, the data byte of the last write of the
// automatic-exposure mode ("01" manual, "02" automatic, "08" aperture priority). Lines that
// start before a location's offset in `from` are skipped, so that only the device plugged in
// at that offset counts.
std::map<std::string, std::string> lastExposureModeWrites(
    const std::string& journal, const std::map<std::string, std::uintmax_t>& from = {});

}  // namespace tando::testing
