#pragma once

namespace tando::testing {

// The programs the tests start, where this build put them.
const char* runnerBinary();
const char* usbSimBinary();

}  // namespace tando::testing
