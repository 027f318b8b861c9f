// The monitor thread itself, live, with real sleeps: it sees the platform's
// wifi_enable byte turn on and switches into Wi-Fi client mode. The thread
// never ends, so this binary holds this one test only and the thread is
// parked for good before the test returns.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake/fake.h"
#include "keyservice/link_monitor.h"
#include "keyservice/network_modes.h"
#include "keyservice/sys_info.h"

using ::testing::ElementsAreArray;

namespace {

using fake::Trace;

constexpr auto kWaitLimit = std::chrono::seconds(30);

// Waits until the trace has more than `after` lines and its last line is
// `line`; returns the trace then, or what it held when the limit ran out.
Trace wait_for_last_line(size_t after, const std::string &line) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    Trace trace = fake::trace();
    while (!(trace.size() > after && trace.back() == line) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        trace = fake::trace();
    }
    return trace;
}

TEST(LinkMonitorThread, SeesTheByteTurnOnAndSwitchesWithinAPoll) {
    fake::reset();
    fake::real_sleeps(true);
    sys_info = &fake::sysinfo();
    radio_ready = 1;  // no first-time wait: keeps the test short
    // The thread's first link test parks it for the rest of the process, so
    // its trace stops growing and nothing of the fake changes under it.
    fake::on_system([](const std::string &command) {
        if (command == "iwpriv ra0 connStatus > /tmp/wifiStatus")
            for (;;) pause();
    });

    ASSERT_EQ(start_net_monitor(), 0);
    // Turn the byte on while the thread sleeps after a poll that saw it off.
    const Trace off = wait_for_last_line(0, "usleep 500000");
    ASSERT_FALSE(off.empty());
    __atomic_store_n(&fake::sysinfo().wifi_enable, 1, __ATOMIC_RELAXED);

    const Trace trace = wait_for_last_line(off.size(), "system iwpriv ra0 connStatus > /tmp/wifiStatus");
    // Every poll before the switch saw the byte off and only slept; the switch
    // comes on the first poll after the flip (one more poll may have slipped
    // in while the test was flipping).
    size_t polls_off = 0;
    while (polls_off < trace.size() && trace[polls_off] == "usleep 500000") ++polls_off;
    EXPECT_GE(polls_off, off.size());
    EXPECT_LE(polls_off, off.size() + 1);
    const Trace expected = {// the switch, with the default (failing) scan check
                            "setGpioValue 82 0", "setGpioValue 83 1", "stdout wifi mode open start!\n\r",
                            "check_wifi_scan_result 0 0", "stdout wifi mode open end!\n\r", "usleep 500000",
                            // the next poll's first keep-alive step
                            "setGpioValue 82 0", "setGpioValue 83 1", "system iwpriv ra0 connStatus > /tmp/wifiStatus"};
    EXPECT_THAT(Trace(trace.begin() + static_cast<long>(polls_off), trace.end()), ElementsAreArray(expected));
    EXPECT_EQ(monitor_was_off.load(), 0);
}

}  // namespace
