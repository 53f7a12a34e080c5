/*
 * Joins the kernel's seconds and nanoseconds into one millisecond count, cutting fractions: 2 s
 * and 1,999,999 ns give 2001 ms.
 */
#include "platform/linux/boot_clock.h"

#include <time.h>

namespace tando::app {

std::chrono::milliseconds BootClock::now() const {
    timespec reading{};
    clock_gettime(CLOCK_BOOTTIME, &reading);
    return std::chrono::seconds(reading.tv_sec) +
           std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::nanoseconds(reading.tv_nsec));
}

}  // namespace tando::app
