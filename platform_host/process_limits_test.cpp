// The stand-in against the process's own limits: every descriptor it opens is
// closed again, it works with standard input closed (so its opens get
// descriptor 0), and with no descriptor left or past the file-size limit its
// calls fail with their usual result and complaint.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/device_platform.h"
#include "platform_host/file_io.h"
#include "platform_host/journal.h"
#include "platform_host/test_state_dir.h"

using ::testing::ElementsAre;

namespace {

using ProcessLimits = StateDirTest;

// Standard error of a child that runs body, with fd 2 on a pipe made before.
template <typename Body>
std::string errors_of_child(Body body, int *status) {
    int err[2];
    if (pipe(err) != 0) return "(no pipe)";
    *status = in_child([&] {
        dup2(err[1], 2);
        close(err[0]);
        close(err[1]);
        return body();
    });
    close(err[1]);
    std::string text = test_support::drain(err[0]);
    close(err[0]);
    return text;
}

TEST_F(ProcessLimits, NoCallLeavesADescriptorOpen) {
    write("gpio/66", "1\n");
    write("wifiStatus", "connStatus: Connected\n");
    unsigned char mac[6] = {};
    const std::set<int> before = test_support::open_descriptors();
    struct Case {
        const char *what;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"a journaled call", [] { SysDrvInit(10); }},
        {"a status file read", [this] { Wifi_ConnStatus_Parse(path("wifiStatus").c_str()); }},
        {"a status path that opens but cannot be read", [this] { Wifi_ConnStatus_Parse(dir.c_str()); }},
        {"a GPIO line read", [] { getGpioValue(66); }},
        {"a GPIO line written", [] { setGpioValue(82, 1); }},
        {"the record", [] { GetSysInfo(); }},
        {"a hardware address", [&] { get_mac_addr("lo", mac); }},
        {"a hardware address of no interface", [&] { get_mac_addr("nosuchif0", mac); }},
        {"the interface recorded", [] { CreateNetDeviceConfig("ra0"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.call();
        EXPECT_EQ(test_support::open_descriptors(), before);
    }
}

TEST_F(ProcessLimits, EveryCallWorksWithStandardInputClosed) {
    write("gpio/66", "1\n");
    write("wifiStatus", "connStatus: Connected\n");
    const std::string status_path = path("wifiStatus");
    // In a child, so this process keeps its standard input. Each call's first
    // open (the journal's, or its own) gets descriptor 0. Exit status: the
    // first call that failed.
    const int status = in_child([&status_path] {
        close(0);
        unsigned char mac[6] = {1};
        if (SysDrvInit(10) != 0) return 1;
        if (Wifi_ConnStatus_Parse(status_path.c_str()) != 1) return 2;
        if (getGpioValue(66) != 1) return 3;
        if (setGpioValue(82, 7) != 0) return 4;
        if (GetSysInfo() == nullptr) return 5;
        if (get_mac_addr("lo", mac) != 0 || mac[0] != 0) return 6;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read("gpio/82"), "7\n");
    EXPECT_THAT(journal(), ElementsAre("SysDrvInit 10", "Wifi_ConnStatus_Parse " + status_path, "setGpioValue 82 7",
                                       "GetSysInfo", "get_mac_addr lo"));
}

TEST_F(ProcessLimits, WithNoDescriptorLeftCallsFailWithTheirComplaints) {
    write("gpio/66", "1\n");
    int status = 0;
    const std::string err = errors_of_child(
        [] {
            const int lowest = dup(0);
            close(lowest);
            const rlimit none = {static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
            if (setrlimit(RLIMIT_NOFILE, &none) != 0) return 10;
            unsigned char mac[6] = {};
            if (get_mac_addr("lo", mac) != -1) return 1;
            if (GetSysInfo() != nullptr) return 2;
            if (setGpioValue(82, 1) != -1) return 3;
            if (getGpioValue(66) != -1) return 4;
            if (CreateNetDeviceConfig("ra0") != -1) return 5;
            return 0;
        },
        &status);
    EXPECT_EQ(status, 0);
    const std::string no_journal = "platform_host: cannot open @/journal\n";
    EXPECT_EQ(err,
              in_state_dir(no_journal +                                                         // get_mac_addr
                           no_journal + "platform_host: cannot open @/sysinfo\n" +              // GetSysInfo
                           no_journal + "platform_host: cannot write GPIO line 82 in @\n" +     // setGpioValue
                           no_journal + "platform_host: cannot record the interface in @\n"));  // CreateNetDeviceConfig
}

TEST_F(ProcessLimits, PastTheFileSizeLimitWritesFailCleanly) {
    calls_paired = false;  // the records themselves are made to fail
    const std::string target = path("target");
    int status = 0;
    const std::string err = errors_of_child(
        [&target] {
            signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
            const rlimit small = {10, 10};
            if (setrlimit(RLIMIT_FSIZE, &small) != 0) return 10;
            const std::string text(100, 't');
            if (write_file_atomically(target.c_str(), text.data(), text.size())) return 1;
            journal_append("a line longer than ten bytes");
            return 0;
        },
        &status);
    EXPECT_EQ(status, 0) << "-1: the write never gave up";
    EXPECT_EQ(err, in_state_dir("platform_host: short journal write to @/journal\n"));
    // The journal holds the part that fitted; neither the file nor a temporary is left.
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"journal"});
}

}  // namespace
