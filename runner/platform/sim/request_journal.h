#pragma once

#include <cstdint>
#include <string>

#include "platform/sim/sim_device.h"

namespace tando::platform::sim {

// Appends every control request of every device to a file, one line each, so that what a
// device received can still be read after the process that drove it has ended (for
// example the requests sent while the runner shuts down).
bool openRequestJournal(const std::string& path, std::string& error);
void journalRequest(std::uint32_t location, const RecordedRequest& request);

}  // namespace tando::platform::sim
