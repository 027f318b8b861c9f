// Ordered traces of the key commands and the dispatcher's code table.
#include "keyservice/key_commands.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake/fake.h"
#include "keyservice/mode_traces_test.h"
#include "keyservice/network_modes.h"

using ::testing::ElementsAreArray;

namespace {

using fake::Trace;
using fake::operator+;
using namespace mode_traces;

// The zero byte and the values above 0x7F would show up a formatter that drops leading zeros or
// sign-extends: the traces below expect DE:AD:00:BE:EF:01.
constexpr unsigned char kMac[6] = {0xDE, 0xAD, 0x00, 0xBE, 0xEF, 0x01};

// The newline inside each echoed command reaches the shell too, so it is part of both lines; the
// supplicant's removal has neither echo nor newline.
const Trace kNetReset = {
    "stderr rm /mnt/nand/NET.TXT\n",
    "system rm /mnt/nand/NET.TXT\n",
    "stderr rm /mnt/nand/sys_config.xml\n",
    "system rm /mnt/nand/sys_config.xml\n",
    "stderr rm /tmp/NET_DEVICE.TXT\n",
    "system rm /tmp/NET_DEVICE.TXT\n",
    "stderr rm /mnt/nand/connect_wpa2_aes.sh\n",
    "system rm /mnt/nand/connect_wpa2_aes.sh\n",
    "system rm /mnt/nand/wpa_supplicant.conf",
    "stderr rm /mnt/nand/sysenv.cfg\n",
    "system rm /mnt/nand/sysenv.cfg\n",
    "system sync",
    "sleep 1",
    "system reboot -f",
};

const Trace kSnapPairB = {"setGpioValue 84 1", "setGpioValue 85 0"};
// The last field is the payload in hex: 73 6E 61 70 is "snap", 4 bytes without a terminator.
const Trace kSnapRequest = {"QvControlSystemData 0x1035 4 736E6170"};
const Trace kSnapDoing = {"stdout snap doing\n\r"};

const Trace kPowerOff = {
    "stdout fun[key_poweroff]\n", "system killall -9 daemon", "system killall -9 dvrcore", "setGpioValue 82 1",
    "setGpioValue 83 1",          "setGpioValue 84 1",        "setGpioValue 85 1",         "system poweroff",
};

const Trace kWifiSwitch = kWifiOpenStart + kWifiInterfaces + kWifiItems + kWifiOpenEnd;
// The two access-point traces differ only in kApFirstStart, the steps taken while radio_ready is
// still 0.
const Trace kApFirst = kApPairA + kApFirstStart + ap_mode("DE:AD:00:BE:EF:01");
const Trace kApLater = kApPairA + ap_mode("DE:AD:00:BE:EF:01");

class KeyCommands : public ::testing::Test {
protected:
    // The ready flag outlives a test, so it is put back to 0 here; otherwise a test that opened
    // the access point would change the mode the next one gets.
    void SetUp() override {
        fake::reset();
        fake::set_mac(kMac);
        radio_ready = 0;
    }
};

TEST_F(KeyCommands, DispatcherCodeTable) {
    struct Case {
        unsigned code;
        int arg;
        unsigned char ready;
        Trace expected;
        // For an unknown code this is the number of characters printed: 18 for the fixed text, the
        // hex digits, and 2 for the line end. So 0 gives 21, ff gives 22 and ffffffff gives 28.
        int result;
    };
    const Case cases[] = {
        {0, 0, 0, {"stdout unknown,cmd value:0\n\r"}, 21},
        {1, 0, 0, kNetReset, 0},
        {2, 0, 0, {"stdout unknown,cmd value:2\n\r"}, 21},
        {3, 0, 0, kApFirst, 0},
        {3, 0, 1, kWifiSwitch, 0},
        {3, 1, 0, kApFirst, 0},
        {3, 1, 1, kApLater, 0},
        {3, -1, 1, kApLater, 0},
        {4, 0, 0, {"stdout unknown,cmd value:4\n\r"}, 21},
        {5, 0, 0, kSnapPairB + kSnapRequest + kSnapDoing + kSnapPairB, 0},
        {6, 0, 0, kPowerOff, 0},
        {7, 0, 0, {"stdout unknown,cmd value:7\n\r"}, 21},
        {255, 1, 1, {"stdout unknown,cmd value:ff\n\r"}, 22},
        {0xffffffffu, 0, 0, {"stdout unknown,cmd value:ffffffff\n\r"}, 28},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << ", arg " << c.arg << ", ready " << int{c.ready});
        // The framework calls SetUp once per test, not per row, so each row resets by hand before
        // setting its own ready value.
        SetUp();
        radio_ready = c.ready;
        EXPECT_EQ(key_dispatch(c.code, c.arg), c.result);
        EXPECT_THAT(fake::trace(), ElementsAreArray(c.expected));
    }
}

TEST_F(KeyCommands, NetModeFollowsTheRadioStateItsOwnAccessPointSets) {
    // Right after start the radio is not ready: access point, which arms it.
    key_dispatch(3, 0);
    EXPECT_THAT(fake::trace(), ElementsAreArray(kApFirst));

    fake::clear_trace();
    // The same arguments as before now select client mode, because the first call left the radio
    // ready.
    key_dispatch(3, 0);
    EXPECT_THAT(fake::trace(), ElementsAreArray(kWifiSwitch));

    fake::clear_trace();
    key_dispatch(3, 1);
    EXPECT_THAT(fake::trace(), ElementsAreArray(kApLater));

    // Radio off re-arms the first-time steps: access point again.
    ap_wifi_close();
    // Drops what closing the radio recorded, leaving only the dispatch to compare.
    fake::clear_trace();
    key_dispatch(3, 0);
    EXPECT_THAT(fake::trace(), ElementsAreArray(kApFirst));
}

TEST_F(KeyCommands, PowerOffReturnsWhatPoweroffReturned) {
    // The other commands answer otherwise, so a result taken from the wrong
    // command, or none, shows.
    fake::set_system_result("killall -9 daemon", 3);
    fake::set_system_result("killall -9 dvrcore", 4);
    for (const int result : {0, 1, 127, -1}) {
        SCOPED_TRACE(result);
        fake::clear_trace();
        fake::set_system_result("poweroff", result);
        EXPECT_EQ(key_poweroff(), result);
        EXPECT_THAT(fake::trace(), ElementsAreArray(kPowerOff));
    }
}

TEST_F(KeyCommands, FailedSnapshotIsReportedAndPairBSetAsAfterSuccess) {
    fake::set_result("QvControlSystemData", -1);
    // The failure shows only on the console; the return value stays 0.
    EXPECT_EQ(key_snap(), 0);
    EXPECT_THAT(fake::trace(), ElementsAreArray(kSnapPairB + kSnapRequest + Trace{"stdout snap failed!!\n\r"} +
                                                kSnapDoing + kSnapPairB));
}

TEST_F(KeyCommands, PairBAlternateAndTextItem) {
    set_led_b_alternate();
    fake::set_result("QvControlSystemData", -7);
    EXPECT_EQ(send_text_item("hello cam"), -7);
    // An empty text is still handed over, with size 0 and so no hex digits after the size in the
    // trace.
    EXPECT_EQ(send_text_item(""), -7);
    EXPECT_THAT(fake::trace(), ElementsAreArray(Trace{"setGpioValue 84 0", "setGpioValue 85 1",
                                                      "QvControlSystemData 0x2005 9 68656C6C6F2063616D",
                                                      "QvControlSystemData 0x2005 0 "}));
}

}  // namespace
