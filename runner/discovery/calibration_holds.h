#pragma once

#include <cstdint>
#include <memory>

#include "camera_bridge.h"

namespace tando {

// Starts holding the calibration of the camera at location, which its calibration just left
// configured. Any thread; takes effect on the main run loop, and only while the camera is
// still the configured one at its location.
void holdCalibration(std::uint32_t location, const std::shared_ptr<Camera>& camera);

// Stops holding the camera's calibration: it is being removed or calibrated again. Any thread.
void releaseHold(std::uint32_t location, const std::shared_ptr<Camera>& camera);

// Ends every hold; on the main thread once its run loop has stopped.
void releaseAllHolds();

}  // namespace tando
