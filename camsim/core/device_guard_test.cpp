// The device guard on the build machine: it is none of the devices, so the
// device's tools and scripts refuse here. The shell's copy of the test
// (camsim/core/paths.sh) is asked too: it only reads files.
#include "camsim/core/device_guard.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(DeviceGuard, TheBuildMachineIsNoDevice) {
    EXPECT_FALSE(camsim_in_device());
    EXPECT_FALSE(camsim_in_remote_view());
    const std::string command = std::string("CAMSIM_RUN_PATHS=") + RUN_PATHS_PATH + " sh -c '. " + PATHS_SH_PATH +
                                " && camsim_in_device' >/dev/null 2>&1";
    const int status = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
