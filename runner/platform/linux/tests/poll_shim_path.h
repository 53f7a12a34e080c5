#pragma once

namespace tando::testing {

// Where this build put the poll shim that is preloaded ahead of the emulation.
const char* pollShimPath();

}  // namespace tando::testing
