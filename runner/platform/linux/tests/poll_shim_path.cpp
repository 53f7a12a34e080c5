// Compiled alone with the build's path: it differs between clones, so every object that saw
// it would miss the shared compiler cache.
#include "poll_shim_path.h"

namespace tando::testing {

const char* pollShimPath() {
    return TANDO_POLL_SHIM;
}

}  // namespace tando::testing
