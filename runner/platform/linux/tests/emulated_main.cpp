// The main of test binaries that build emulated devices: the emulation must be preloaded into
// the process that builds the testbed, so the binary starts itself again with it, which also
// lets it run outside ctest.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "emulated_usb.h"

int main(int argc, char** argv) {
    if (!tando::testing::EmulatedUsb::preloaded()) {
        ::setenv("LD_PRELOAD", tando::testing::EmulatedUsb::preload().c_str(), 1);
        ::execv("/proc/self/exe", argv);
        std::perror("execv");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
