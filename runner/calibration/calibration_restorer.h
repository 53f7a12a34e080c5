#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/control_watch.h"
#include "uvc_wb_attach_racer.h"

namespace tando {

// What a restorer needs from its hold; each is called on the restorer's thread.
struct RestoreHooks {
    // False once the camera has gone.
    std::function<bool()> stillConnected;
    // Writes the holding session's manual exposure again.
    std::function<void()> restoreExposure;
    // The result, once per restore, after its result line.
    std::function<void(const ApplyOutcome& outcome)> restored;
};

// Writes a held calibration back through the watch's own open handle, on one thread that
// waits for the hold's requests as long as the hold lives: a restore starts no thread, opens
// nothing and reads nothing, so that it reaches the camera as soon as the change was seen.
class CalibrationRestorer {
  public:
    // The thread runs in the worker pool, which joins it.
    CalibrationRestorer(std::shared_ptr<platform::ControlWriter> writer, std::uint32_t location,
                        RestoreHooks hooks);
    // Stops the thread once its current write is answered, without waiting for that: a camera
    // that stopped answering must not hold up the run loop.
    ~CalibrationRestorer();
    CalibrationRestorer(const CalibrationRestorer&) = delete;
    CalibrationRestorer& operator=(const CalibrationRestorer&) = delete;

    // Writes the calibration as at plug-in, then the session's exposure when exposureHeld. One
    // at a time: the next only after the last one's result.
    void restore(bool exposureHeld);

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace tando
