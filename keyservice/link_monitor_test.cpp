// Ordered traces of the link monitor's polls, the keep-alive schedule and the
// status indicator, driven one call at a time.
#include "keyservice/link_monitor.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake/fake.h"
#include "keyservice/network_modes.h"
#include "keyservice/sys_info.h"

using ::testing::ElementsAreArray;

namespace {

using fake::Trace;
using fake::operator+;

const Trace kPairAOn = {"setGpioValue 82 0", "setGpioValue 83 1"};
const Trace kPairABlink = {"setGpioValue 82 1", "setGpioValue 83 1"};
const Trace kLinkTest = {"system iwpriv ra0 connStatus > /tmp/wifiStatus", "Wifi_ConnStatus_Parse /tmp/wifiStatus"};
const Trace kReconnect = {"system /mnt/nand/connect_wpa2_aes.sh", "CreateNetDeviceConfig ra0",
                          "QvControlSystemData 0x1006 4 01000000"};
const Trace kPollSleep = {"usleep 500000"};
// wifi_mode_open with the radio not yet ready and the default (failing) scan check.
const Trace kWifiSwitch = {"setGpioValue 82 0", "setGpioValue 83 1",          "stdout wifi mode open start!\n\r",
                           "sleep 5",           "check_wifi_scan_result 0 0", "stdout wifi mode open end!\n\r"};

void set_wifi_enable(unsigned char value) { __atomic_store_n(&fake::sysinfo().wifi_enable, value, __ATOMIC_RELAXED); }

// The shared state as the program is loaded, taken before any test sets it:
// every case starts from it, as the program's first calls do.
struct MonitorState {
    unsigned char ready;
    unsigned char was_off;
    int32_t count;
    unsigned char period;
    unsigned char up;
    unsigned char phase;
};
const MonitorState kAtLoad = {radio_ready.load(),  monitor_was_off.load(), keepalive_count.load(),
                              check_period.load(), link_up.load(),         blink_phase.load()};

class LinkMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        sys_info = &fake::sysinfo();
        radio_ready = kAtLoad.ready;
        monitor_was_off = kAtLoad.was_off;
        keepalive_count = kAtLoad.count;
        check_period = kAtLoad.period;
        link_up = kAtLoad.up;
        blink_phase = kAtLoad.phase;
    }

    static Trace poll() {
        fake::clear_trace();
        net_monitor_poll();
        return fake::trace();
    }

    static bool link_tested_by_step() {
        fake::clear_trace();
        wifi_keepalive(1);
        const Trace trace = fake::trace();
        return std::ranges::find(trace, "system iwpriv ra0 connStatus > /tmp/wifiStatus") != trace.end();
    }
};

TEST_F(LinkMonitor, FirstKeepAliveStepLightsPairAAndTestsTheLink) {
    struct Case {
        const char *name;
        int status;
        Trace expected;
    };
    const Case cases[] = {
        {"link down: reconnect", 0, kPairAOn + kLinkTest + kReconnect},
        {"status unreadable: reconnect", -1, kPairAOn + kLinkTest + kReconnect},
        {"link up", 1, kPairAOn + kLinkTest},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fake::set_result("Wifi_ConnStatus_Parse", c.status);
        wifi_keepalive(1);
        EXPECT_THAT(fake::trace(), ElementsAreArray(c.expected));
        EXPECT_EQ(keepalive_count.load(), 1);
    }
}

TEST_F(LinkMonitor, KeepAliveTestsTheLinkAtFiveAndEveryPeriod) {
    struct Case {
        unsigned char period;
        int steps;
        std::vector<int> tested_at;
    };
    const Case cases[] = {
        {50, 150, {0, 5, 50, 100}},
        {10, 30, {0, 5, 10, 20}},
        {100, 300, {0, 5, 100, 200}},
        {5, 12, {0, 5, 10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "period " << int{c.period});
        SetUp();
        check_period = c.period;
        fake::set_result("Wifi_ConnStatus_Parse", 1);
        std::vector<int> tested_at;
        for (int count = 0; count < c.steps; ++count)
            if (link_tested_by_step()) tested_at.push_back(count);
        EXPECT_EQ(tested_at, c.tested_at);
        EXPECT_EQ(keepalive_count.load(), c.steps);
    }
}

TEST_F(LinkMonitor, StepBetweenTestsDoesNothingButCount) {
    keepalive_count = 7;
    wifi_keepalive(1);
    EXPECT_THAT(fake::trace(), ElementsAreArray(Trace{}));
    EXPECT_EQ(keepalive_count.load(), 8);
}

TEST_F(LinkMonitor, KeepAliveWithZeroResetsTheCountAndDoesNothingElse) {
    keepalive_count = 42;
    wifi_keepalive(0);
    EXPECT_THAT(fake::trace(), ElementsAreArray(Trace{}));
    EXPECT_EQ(keepalive_count.load(), 0);
}

TEST_F(LinkMonitor, SwitchesOnlyOnAChangeFromZeroSeenByTwoPolls) {
    // One letter per poll: S mode switch, K keep-alive step, - neither.
    struct Case {
        std::vector<unsigned char> enable;
        std::string actions;
    };
    const Case cases[] = {
        {{0, 1, 1}, "-SK"},         {{1, 1, 1}, "KKK"},  // already on when the monitor starts: no switch
        {{0, 0, 0}, "---"},         {{1, 0, 1, 1}, "K-SK"}, {{0, 2, 0, 7}, "-S-S"},  // any non-zero value counts
        {{1, 0, 0, 1, 0}, "K--S-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.actions);
        SetUp();
        radio_ready = 1;
        fake::set_result("Wifi_ConnStatus_Parse", 1);
        std::string actions;
        for (const unsigned char enable : c.enable) {
            set_wifi_enable(enable);
            const int count_before = keepalive_count.load();
            const Trace trace = poll();
            ASSERT_FALSE(trace.empty());
            EXPECT_EQ(trace.back(), "usleep 500000");
            if (trace.size() > 2 && trace[2] == "stdout wifi mode open start!\n\r")
                actions += 'S';
            else if (keepalive_count == count_before + 1)
                actions += 'K';
            else
                actions += '-';
            EXPECT_EQ(monitor_was_off.load(), enable == 0 ? 1 : 0);
        }
        EXPECT_EQ(actions, c.actions);
    }
}

TEST_F(LinkMonitor, ByteTurningOnSwitchesThenKeepsTheLinkAlive) {
    set_wifi_enable(0);
    EXPECT_THAT(poll(), ElementsAreArray(kPollSleep));

    set_wifi_enable(1);
    EXPECT_THAT(poll(), ElementsAreArray(kWifiSwitch + kPollSleep));
    EXPECT_EQ(keepalive_count.load(), 0);

    // The failed switch is not retried: the next poll makes the first
    // keep-alive step, which finds the link down and reconnects.
    EXPECT_THAT(poll(), ElementsAreArray(kPairAOn + kLinkTest + kReconnect + kPollSleep));
    EXPECT_EQ(keepalive_count.load(), 1);
}

TEST_F(LinkMonitor, ByteOnFromTheStartGoesStraightToKeepAlive) {
    set_wifi_enable(1);
    fake::set_result("Wifi_ConnStatus_Parse", 1);
    EXPECT_THAT(poll(), ElementsAreArray(kPairAOn + kLinkTest + kPollSleep));
    for (int count = 1; count < 5; ++count) EXPECT_THAT(poll(), ElementsAreArray(kPollSleep));
    EXPECT_THAT(poll(), ElementsAreArray(kLinkTest + kPollSleep));
    EXPECT_EQ(radio_ready.load(), 0);
}

TEST_F(LinkMonitor, CountRunsOnAcrossAPeriodWithTheByteOff) {
    fake::set_result("Wifi_ConnStatus_Parse", 1);
    radio_ready = 1;
    set_wifi_enable(1);
    for (int step = 0; step < 3; ++step) poll();
    EXPECT_EQ(keepalive_count.load(), 3);

    set_wifi_enable(0);
    EXPECT_THAT(poll(), ElementsAreArray(kPollSleep));
    EXPECT_THAT(poll(), ElementsAreArray(kPollSleep));
    EXPECT_EQ(keepalive_count.load(), 3);

    set_wifi_enable(1);
    EXPECT_THAT(poll(), ElementsAreArray(Trace{"setGpioValue 82 0", "setGpioValue 83 1",
                                               "stdout wifi mode open start!\n\r", "check_wifi_scan_result 0 0",
                                               "stdout wifi mode open end!\n\r", "usleep 500000"}));
    // Counts 3 and 4: pair A is not set again and the link is not tested;
    // the next test falls on count 5.
    EXPECT_THAT(poll(), ElementsAreArray(kPollSleep));
    EXPECT_THAT(poll(), ElementsAreArray(kPollSleep));
    EXPECT_THAT(poll(), ElementsAreArray(kLinkTest + kPollSleep));
    EXPECT_EQ(keepalive_count.load(), 6);
}

TEST_F(LinkMonitor, LinkAlwaysUpRunsOnlyTheStatusCommand) {
    set_wifi_enable(1);
    fake::set_result("Wifi_ConnStatus_Parse", 1);
    int status_commands = 0;
    for (int step = 0; step < 101; ++step)
        for (const std::string &line : poll()) {
            EXPECT_NE(line, "system /mnt/nand/connect_wpa2_aes.sh");
            if (line == "system iwpriv ra0 connStatus > /tmp/wifiStatus") ++status_commands;
        }
    EXPECT_EQ(status_commands, 4);  // counts 0, 5, 50, 100
}

TEST_F(LinkMonitor, StatusIndicatorBlinksWhileTheLinkIsDownAndHoldsWhileUp) {
    struct Step {
        int status;
        Trace pair;
        unsigned char period;
        unsigned char phase_after;
    };
    const Step steps[] = {
        {0, kPairAOn, 10, 1},    {0, kPairABlink, 10, 0}, {0, kPairAOn, 10, 1},
        {1, kPairAOn, 100, 1},  // connected: held on, blink phase kept
        {0, kPairABlink, 10, 0}, {0, kPairAOn, 10, 1},    {-1, kPairABlink, 10, 0},
    };
    int index = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(index++);
        fake::clear_trace();
        fake::set_result("Wifi_ConnStatus_Parse", step.status);
        wifi_status_led(1);
        EXPECT_THAT(fake::trace(), ElementsAreArray(kLinkTest + step.pair));
        EXPECT_EQ(link_up.load(), step.status > 0 ? 1 : 0);
        EXPECT_EQ(check_period.load(), step.period);
        EXPECT_EQ(blink_phase.load(), step.phase_after);
    }
}

TEST_F(LinkMonitor, StatusIndicatorWithZeroChangesNothing) {
    // First as the program starts: no reading has found the link up, and
    // the link is tested every 50 steps.
    wifi_status_led(0);
    EXPECT_THAT(fake::trace(), ElementsAreArray(Trace{}));
    EXPECT_EQ(check_period.load(), 50);
    EXPECT_EQ(blink_phase.load(), 0);
    EXPECT_EQ(link_up.load(), 0);

    blink_phase = 2;
    link_up = 1;
    wifi_status_led(0);
    EXPECT_THAT(fake::trace(), ElementsAreArray(Trace{}));
    EXPECT_EQ(check_period.load(), 50);
    EXPECT_EQ(blink_phase.load(), 2);
    EXPECT_EQ(link_up.load(), 1);
}

TEST_F(LinkMonitor, StatusIndicatorLightsOnPhasesThatAreMultiplesOfThree) {
    // The program's own calls only ever leave 0 or 1; a caller may leave any
    // value in the shared counter.
    struct Case {
        unsigned char phase;
        Trace pair;
        unsigned char phase_after;
    };
    const Case cases[] = {
        {2, kPairABlink, 0},
        {3, kPairAOn, 4},
        {4, kPairABlink, 0},
        {255, kPairAOn, 0},  // the counter wraps
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int{c.phase});
        SetUp();
        blink_phase = c.phase;
        wifi_status_led(1);
        EXPECT_THAT(fake::trace(), ElementsAreArray(kLinkTest + c.pair));
        EXPECT_EQ(blink_phase.load(), c.phase_after);
    }
}

TEST_F(LinkMonitor, StatusIndicatorSetsTheKeepAliveSchedule) {
    fake::set_result("Wifi_ConnStatus_Parse", 0);
    wifi_status_led(1);
    keepalive_count = 1;
    std::vector<int> tested_at;
    for (int count = 1; count < 21; ++count)
        if (link_tested_by_step()) tested_at.push_back(count);
    EXPECT_EQ(tested_at, (std::vector<int>{5, 10, 20}));
}

// The platform may write the byte while a poll is under way: the rest of the
// poll must act on what it holds then, not on what it held when the poll
// began. The hooks change it in the middle of a poll and mark the moment in
// the trace.
TEST_F(LinkMonitor, ByteChangedDuringASwitchsWaitIsSeenByTheSamePoll) {
    set_wifi_enable(0);
    EXPECT_THAT(poll(), ElementsAreArray(kPollSleep));

    // On, then off again while the switch waits for the radio.
    set_wifi_enable(1);
    fake::on_sleep([](unsigned seconds) {
        if (seconds != 5) return;
        set_wifi_enable(0);
        fake::record("wifi_enable 0");
    });
    const Trace switched = {
        "setGpioValue 82 0", "setGpioValue 83 1",          "stdout wifi mode open start!\n\r", "sleep 5",
        "wifi_enable 0",     "check_wifi_scan_result 0 0", "stdout wifi mode open end!\n\r"};
    EXPECT_THAT(poll(), ElementsAreArray(switched + kPollSleep));
    EXPECT_EQ(monitor_was_off.load(), 1);

    // On again: a change from zero, so a new switch, now with the radio
    // ready and no wait.
    fake::on_sleep(nullptr);
    set_wifi_enable(1);
    EXPECT_THAT(poll(), ElementsAreArray(Trace{"setGpioValue 82 0", "setGpioValue 83 1",
                                               "stdout wifi mode open start!\n\r", "check_wifi_scan_result 0 0",
                                               "stdout wifi mode open end!\n\r", "usleep 500000"}));
    EXPECT_EQ(monitor_was_off.load(), 0);
}

TEST_F(LinkMonitor, ByteChangedDuringAReconnectIsSeenByTheSamePoll) {
    set_wifi_enable(1);
    // Off while the reconnect script runs.
    fake::on_system([](const std::string &command) {
        if (command != "/mnt/nand/connect_wpa2_aes.sh") return;
        set_wifi_enable(0);
        fake::record("wifi_enable 0");
    });
    const Trace reconnect_then_off = {"system /mnt/nand/connect_wpa2_aes.sh", "wifi_enable 0",
                                      "CreateNetDeviceConfig ra0", "QvControlSystemData 0x1006 4 01000000"};
    EXPECT_THAT(poll(), ElementsAreArray(kPairAOn + kLinkTest + reconnect_then_off + kPollSleep));
    EXPECT_EQ(monitor_was_off.load(), 1);
    EXPECT_EQ(keepalive_count.load(), 1);

    // On again: the next poll switches modes instead of stepping on.
    fake::on_system(nullptr);
    set_wifi_enable(1);
    EXPECT_THAT(poll(), ElementsAreArray(kWifiSwitch + kPollSleep));
    EXPECT_EQ(keepalive_count.load(), 1);
}

}  // namespace
