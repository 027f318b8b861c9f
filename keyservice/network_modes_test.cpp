// Ordered traces of the network modes, the radio start and their first-time steps.
#include "keyservice/network_modes.h"

#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake/fake.h"
#include "keyservice/mode_traces_test.h"

using ::testing::ElementsAreArray;

namespace {

using fake::Trace;
using fake::operator+;
using namespace mode_traces;

constexpr unsigned char kMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xE5};

const Trace kApMode = ap_mode("00:1A:2B:3C:4D:E5");
const Trace kApFirst = kApPairA + kApFirstStart + kApMode;
const Trace kApLater = kApPairA + kApMode;

constexpr unsigned char kReadyStates[] = {0, 1};

const Trace kProbe = {"unlink /tmp/wifi_up", "system ifconfig ra0 up && echo 1 > /tmp/wifi_up;", "access /tmp/wifi_up"};
const Trace kProbeWait = {"sleep 3"};

// As the program is loaded, before any test sets it.
const unsigned char kRadioReadyAtLoad = radio_ready.load();

class NetworkModes : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::set_mac(kMac);
        radio_ready = kRadioReadyAtLoad;
        probe_commands = 0;
    }
    // The hook below points into this fixture.
    void TearDown() override { fake::on_system(nullptr); }

    // The probe's command brings the radio up on its attempt-th run (0: never).
    void radio_comes_up_on(int attempt) {
        fake::on_system([this, attempt](const std::string &command) {
            if (command == "ifconfig ra0 up && echo 1 > /tmp/wifi_up;" && ++probe_commands == attempt)
                fake::set_exists("/tmp/wifi_up", true);
        });
    }

    int probe_commands = 0;
};

TEST_F(NetworkModes, WifiModeOpenByRadioStateAndScanResult) {
    struct Case {
        unsigned char ready;
        int scan;
        Trace expected;
    };
    const Case cases[] = {
        {0, 1,
         kWifiOpenStart + kFirstWifiWait + kScanCheck + kWifiInterfaces + kConnectScript + kWifiItems + kWifiOpenEnd},
        {1, 1, kWifiOpenStart + kScanCheck + kWifiInterfaces + kConnectScript + kWifiItems + kWifiOpenEnd},
        // A failing scan check touches no interface, script or item, but the
        // first-time wait still happens and still arms the radio.
        {0, 0, kWifiOpenStart + kFirstWifiWait + kScanCheck + kWifiOpenEnd},
        {1, 0, kWifiOpenStart + kScanCheck + kWifiOpenEnd},
        {0, -1, kWifiOpenStart + kFirstWifiWait + kScanCheck + kWifiOpenEnd},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "ready " << int{c.ready} << ", scan " << c.scan);
        SetUp();
        radio_ready = c.ready;
        fake::set_result("check_wifi_scan_result", c.scan);
        EXPECT_EQ(wifi_mode_open(), 0);
        EXPECT_THAT(fake::trace(), ElementsAreArray(c.expected));
        EXPECT_EQ(radio_ready.load(), 1);
    }
}

TEST_F(NetworkModes, ModesThatNeitherReadNorSetTheRadioState) {
    struct Case {
        const char *name;
        int (*mode)();
        Trace expected;
    };
    const Case cases[] = {
        // Kills the connection script and does not start it again.
        {"wifi_mode_switch", wifi_mode_switch, kWifiOpenStart + kWifiInterfaces + kWifiItems + kWifiOpenEnd},
        // Takes ra0 down, station item 0 but network up 1.
        {"eth0_mode_open", eth0_mode_open, kEth0Mode},
    };
    for (const Case &c : cases) {
        for (const unsigned char ready : kReadyStates) {
            SCOPED_TRACE(testing::Message() << c.name << ", ready " << int{ready});
            SetUp();
            radio_ready = ready;
            fake::set_result("check_wifi_scan_result", 1);
            EXPECT_EQ(c.mode(), 0);
            EXPECT_THAT(fake::trace(), ElementsAreArray(c.expected));
            EXPECT_EQ(radio_ready.load(), ready);
        }
    }
}

TEST_F(NetworkModes, RadioOffOnlySetsItemsAndTakesBothInterfacesDown) {
    for (const unsigned char ready : kReadyStates) {
        SCOPED_TRACE(int{ready});
        SetUp();
        radio_ready = ready;
        EXPECT_EQ(ap_wifi_close(), 0);
        EXPECT_THAT(fake::trace(), ElementsAreArray(kRadioOff));
        EXPECT_EQ(radio_ready.load(), 0);
    }
}

TEST_F(NetworkModes, RadioCountsAsReadyUntilBothInterfacesAreDown) {
    radio_ready = 1;
    fake::on_system([](const std::string &) { fake::record("radio_ready " + std::to_string(radio_ready.load())); });
    ap_wifi_close();
    Trace expected;
    for (const std::string &line : kRadioOff) {
        expected.push_back(line);
        if (line.rfind("system ", 0) == 0) expected.push_back("radio_ready 1");
    }
    EXPECT_THAT(fake::trace(), ElementsAreArray(expected));
    EXPECT_EQ(radio_ready.load(), 0);
}

TEST_F(NetworkModes, FirstAccessPointStartsTheScriptTwiceLaterOnesOnce) {
    EXPECT_EQ(ap_mode_open(), 0);
    EXPECT_THAT(fake::trace(), ElementsAreArray(kApFirst));
    EXPECT_EQ(radio_ready.load(), 1);

    for (int again = 0; again < 2; ++again) {
        fake::clear_trace();
        EXPECT_EQ(ap_mode_open(), 0);
        EXPECT_THAT(fake::trace(), ElementsAreArray(kApLater));
    }
}

TEST_F(NetworkModes, RadioCountsAsReadyOnlyOnceTheFirstTimeWaitsAreOver) {
    // While a first-time wait runs, another caller (the key commands, the
    // link monitor) must still find the radio not ready.
    struct Case {
        const char *name;
        int (*mode)();
        Trace waits;
    };
    const Case cases[] = {
        {"wifi_mode_open", wifi_mode_open, {"sleep 5", "radio_ready 0"}},
        {"ap_mode_open", ap_mode_open, {"sleep 3", "radio_ready 0", "sleep 5", "radio_ready 0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fake::on_sleep([](unsigned) { fake::record("radio_ready " + std::to_string(radio_ready.load())); });
        c.mode();
        fake::on_sleep(nullptr);
        Trace waits;
        for (const std::string &line : fake::trace())
            if (line.rfind("sleep ", 0) == 0 || line.rfind("radio_ready ", 0) == 0) waits.push_back(line);
        EXPECT_THAT(waits, ElementsAreArray(c.waits));
        EXPECT_EQ(radio_ready.load(), 1);
    }
}

TEST_F(NetworkModes, RadioStateAcrossModeSequences) {
    struct Case {
        const char *name;
        std::vector<int (*)()> modes;
        Trace expected;
    };
    const Case cases[] = {
        // Even a failed Wi-Fi switch arms the radio: the access point then
        // starts its script once, with the MAC text, and without either wait.
        {"wifi (scan fails), ap",
         {wifi_mode_open, ap_mode_open},
         kWifiOpenStart + kFirstWifiWait + kScanCheck + kWifiOpenEnd + kApLater},
        {"ap, radio off, ap", {ap_mode_open, ap_wifi_close, ap_mode_open}, kApFirst + kRadioOff + kApFirst},
        {"ap, eth0, ap", {ap_mode_open, eth0_mode_open, ap_mode_open}, kApFirst + kEth0Mode + kApLater},
        {"eth0, ap", {eth0_mode_open, ap_mode_open}, kEth0Mode + kApFirst},
        {"switch, ap",
         {wifi_mode_switch, ap_mode_open},
         kWifiOpenStart + kWifiInterfaces + kWifiItems + kWifiOpenEnd + kApFirst},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (int (*mode)() : c.modes) mode();
        EXPECT_THAT(fake::trace(), ElementsAreArray(c.expected));
    }
}

TEST_F(NetworkModes, MacTextIsUpperCaseHexInAddressOrder) {
    char out[18];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(format_radio_mac(out), 0);
    EXPECT_STREQ(out, "00:1A:2B:3C:4D:E5");
    EXPECT_THAT(fake::trace(), ElementsAreArray(Trace{"get_mac_addr ra0"}));
}

// Leaves 0xAB in the stack below the caller's frame, where the next call's
// locals will sit.
__attribute__((noinline)) void dirty_the_stack() {
    volatile unsigned char junk[4096];
    for (size_t i = 0; i < sizeof junk; ++i) junk[i] = 0xAB;
}

TEST_F(NetworkModes, FailedMacReadGivesZeroAddressNotStackContents) {
    fake::set_result("get_mac_addr", -1);
    char out[18] = {};
    dirty_the_stack();
    EXPECT_EQ(format_radio_mac(out), 0);
    EXPECT_STREQ(out, "00:00:00:00:00:00");
}

TEST_F(NetworkModes, AccessPointAfterFailedMacReadStartsTheScriptWithZeroAddress) {
    radio_ready = 1;
    fake::set_result("get_mac_addr", -1);
    dirty_the_stack();
    ap_mode_open();
    EXPECT_THAT(fake::trace(), ElementsAreArray(kApPairA + ap_mode("00:00:00:00:00:00")));
}

TEST_F(NetworkModes, ProbeSucceedsOnlyWhenItsOwnCommandWroteTheMarker) {
    struct Case {
        const char *name;
        bool stale_marker;
        bool command_writes_marker;
        int expected;
    };
    const Case cases[] = {
        {"radio comes up", false, true, 0},
        {"radio stays down", false, false, -1},
        {"radio stays down, marker left by an earlier probe", true, false, -1},
        {"radio comes up, marker left by an earlier probe", true, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fake::set_exists("/tmp/wifi_up", c.stale_marker);
        radio_comes_up_on(c.command_writes_marker ? 1 : 0);
        EXPECT_EQ(radio_up_probe(), c.expected);
        EXPECT_THAT(fake::trace(), ElementsAreArray(kProbe));
    }
}

TEST_F(NetworkModes, RadioStartProbesUpToThreeTimesThenOpensTheMode) {
    struct Case {
        int up_on_attempt;  // 0: never
        int want_wifi;
        bool stale_marker;
        Trace expected;
    };
    const Trace wifi_after = kWifiOpenStart + kFirstWifiWait + kScanCheck + kWifiOpenEnd;
    const Trace probes2 = kProbe + kProbeWait + kProbe;
    const Trace probes3 = probes2 + kProbeWait + kProbe;
    const Case cases[] = {
        {1, 1, false, kProbe + wifi_after},
        {2, 1, false, probes2 + wifi_after},
        {3, 1, false, probes3 + wifi_after},
        {0, 1, false, probes3 + kRadioOff},
        {1, 0, false, kProbe + kApFirst},
        {2, 0, false, probes2 + kApFirst},
        {3, 0, false, probes3 + kApFirst},
        {0, 0, false, probes3 + kRadioOff},
        // A marker from an earlier run proves nothing about this one.
        {0, 1, true, probes3 + kRadioOff},
        {0, 0, true, probes3 + kRadioOff},
        {2, 1, true, probes2 + wifi_after},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "up on attempt " << c.up_on_attempt << ", want_wifi " << c.want_wifi
                                        << (c.stale_marker ? ", stale marker" : ""));
        SetUp();
        fake::set_exists("/tmp/wifi_up", c.stale_marker);
        radio_comes_up_on(c.up_on_attempt);
        EXPECT_EQ(radio_start(c.want_wifi), 0);
        EXPECT_THAT(fake::trace(), ElementsAreArray(c.expected));
        EXPECT_EQ(radio_ready.load(), c.up_on_attempt == 0 ? 0 : 1);
    }
}

}  // namespace
