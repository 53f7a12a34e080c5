#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "camera_bridge.h"
#include "platform/usb_registry.h"

namespace tando {

// Attach bookkeeping. Lock order: this, then the registry mutex, then gLogMutex.
extern std::mutex gStateMutex;
extern std::map<std::uint32_t, std::shared_ptr<Camera>> gBridgeCameras;
extern std::set<std::uint32_t> gApplyingLocationIDs;
extern std::set<std::uint32_t> gReconnectRequiredLocationIDs;
extern std::set<std::uint32_t> gConfiguredLocationIDs;

// Registers a recognised camera and starts its calibration when the attach calls for one.
// The caller keeps its own reference to the service.
void startApplyForDevice(const platform::Service& service, bool startup);

// Removal bookkeeping: the location leaves every set and the index, its camera the registry.
void forgetLocation(std::uint32_t location);

}  // namespace tando
