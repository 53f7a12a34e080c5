#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "camera_bridge.h"
#include "identity.h"
#include "platform/usb_registry.h"

namespace tando {

// A recognised device at its USB location: its registry record and the registry entry it
// belongs to, so that a device re-plugged at the same port is told apart from the old one.
struct LocatedCamera {
    std::shared_ptr<Camera> camera;
    platform::Service service;
};

// Attach bookkeeping. Lock order: this, then the registry mutex, then gLogMutex.
extern std::mutex gStateMutex;
extern std::map<std::uint32_t, LocatedCamera> gBridgeCameras;
extern std::set<std::uint32_t> gApplyingLocationIDs;
extern std::set<std::uint32_t> gReconnectRequiredLocationIDs;
extern std::set<std::uint32_t> gConfiguredLocationIDs;

// Registers a recognised camera and starts its calibration when the attach calls for one.
// A different device still recorded at the same location is retired first, as its removal
// would. The caller keeps its own reference to the service.
void startApplyForDevice(const platform::Service& service, bool startup);

// Calibrates a configured camera again, but only while the service is still the device
// registered at its location: a device that went away meanwhile is never registered anew.
void reapplyForDevice(const platform::Service& service);

// Removal bookkeeping for a device that went away: the location leaves every set and the
// index, its camera the registry. A location that another device holds by now is left alone.
// A recognised device not yet registered is kept from being registered by its attach, should
// that still come.
void forgetDevice(const platform::Service& service, const DeviceIdentity& identity);

}  // namespace tando
