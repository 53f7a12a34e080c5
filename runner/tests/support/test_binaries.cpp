// The only file compiled with the build's own paths: they differ between clones, so every
// object that saw them would miss the shared compiler cache.
#include "support/test_binaries.h"

namespace tando::testing {

const char* runnerBinary() {
    return TANDO_RUNNER_PATH;
}
const char* usbSimBinary() {
    return TANDO_USB_SIM_PATH;
}

}  // namespace tando::testing
