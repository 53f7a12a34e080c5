#pragma once

#include <cerrno>
#include <chrono>

namespace tando::platform {

// When accept fails for want of descriptors or memory, the pending connection stays in
// the backlog and the listener stays readable, so retrying at once would spin. Servers
// stop watching the listener for this long instead and then try again.
inline constexpr std::chrono::milliseconds kAcceptPause{100};

// True for the accept errors that only go away when resources are freed.
inline bool acceptFailedForResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace tando::platform
