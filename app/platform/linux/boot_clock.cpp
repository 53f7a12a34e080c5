#include "platform/linux/boot_clock.h"

#include <time.h>

namespace tando::app {

std::chrono::milliseconds BootClock::now() const {
    timespec spec{};
    clock_gettime(CLOCK_BOOTTIME, &spec);
    return std::chrono::seconds(spec.tv_sec) +
           std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::nanoseconds(spec.tv_nsec));
}

}  // namespace tando::app
