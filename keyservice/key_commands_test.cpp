// Ordered traces of the key commands and the dispatcher's code table.
#include "keyservice/key_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake/fake.h"
#include "keyservice/network_modes.h"

using ::testing::ElementsAreArray;

namespace {

using fake::Trace;
using fake::operator+;

constexpr unsigned char kMac[6] = {0xDE, 0xAD, 0x00, 0xBE, 0xEF, 0x01};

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
const Trace kSnapRequest = {"QvControlSystemData 0x1035 4 736E6170"};
const Trace kSnapDoing = {"stdout snap doing\n\r"};

const Trace kPowerOff = {
    "stdout fun[key_poweroff]\n", "system killall -9 daemon", "system killall -9 dvrcore", "setGpioValue 82 1",
    "setGpioValue 83 1",          "setGpioValue 84 1",        "setGpioValue 85 1",         "system poweroff",
};

const Trace kWifiSwitch = {
    "setGpioValue 82 0",
    "setGpioValue 83 1",
    "stdout wifi mode open start!\n\r",
    "system ifconfig eth0 12.34.56.78",
    "system ifconfig eth0 netmask 255.0.0.0",
    "system ifconfig eth0 broadcast 12.255.255.255",
    "system killall -9 connect_wpa2_aes.sh",
    "system killall -9 hotspot.sh",
    "system ifconfig p2p0 down",
    "CreateNetDeviceConfig ra0",
    "QvControlSystemData 0x204A 1 01",
    "QvControlSystemData 0x1006 4 01000000",
    "stdout wifi mode open end!\n\r",
};

const Trace kApFirstSteps = {
    "sleep 3",
    "system killall -9 udhcpd",
    "system killall -9 connect_wpa2_aes.sh",
    "system killall -9 hotspot.sh",
    "stdout /usr/app/bin/hotspot.sh Quorvexa&\n",
    "system /usr/app/bin/hotspot.sh Quorvexa&\n",
    "sleep 5",
};
const Trace kApPairA = {"setGpioValue 82 1", "setGpioValue 83 0"};
const Trace kApSteps = {
    "get_mac_addr ra0",
    "stdout ap mode open start!\n\r",
    "QvControlSystemData 0x204A 1 00",
    "QvControlSystemData 0x1006 4 00000000",
    "system ifconfig ra0 12.34.56.78",
    "system ifconfig ra0 netmask 255.0.0.0",
    "system ifconfig ra0 broadcast 12.255.255.255",
    "system killall -9 udhcpd",
    "system killall -9 connect_wpa2_aes.sh",
    "system killall -9 hotspot.sh",
    "stdout /usr/app/bin/hotspot.sh QuorvexaDE:AD:00:BE:EF:01&\n",
    "system /usr/app/bin/hotspot.sh QuorvexaDE:AD:00:BE:EF:01&\n",
    "CreateNetDeviceConfig p2p0",
    "stdout ap mode open end!\n\r",
};
const Trace kApFirst = kApPairA + kApFirstSteps + kApSteps;
const Trace kApLater = kApPairA + kApSteps;

class KeyCommands : public ::testing::Test {
   protected:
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
    key_dispatch(3, 0);
    EXPECT_THAT(fake::trace(), ElementsAreArray(kWifiSwitch));

    fake::clear_trace();
    key_dispatch(3, 1);
    EXPECT_THAT(fake::trace(), ElementsAreArray(kApLater));

    // Radio off re-arms the first-time steps: access point again.
    ap_wifi_close();
    fake::clear_trace();
    key_dispatch(3, 0);
    EXPECT_THAT(fake::trace(), ElementsAreArray(kApFirst));
}

TEST_F(KeyCommands, FailedSnapshotIsReportedAndPairBSetAsAfterSuccess) {
    fake::set_result("QvControlSystemData", -1);
    EXPECT_EQ(key_snap(), 0);
    EXPECT_THAT(fake::trace(), ElementsAreArray(kSnapPairB + kSnapRequest + Trace{"stdout snap failed!!\n\r"} +
                                                kSnapDoing + kSnapPairB));
}

TEST_F(KeyCommands, PairBAlternateAndTextItem) {
    set_led_b_alternate();
    fake::set_result("QvControlSystemData", -7);
    EXPECT_EQ(send_text_item("hello cam"), -7);
    EXPECT_EQ(send_text_item(""), -7);
    EXPECT_THAT(fake::trace(), ElementsAreArray(Trace{"setGpioValue 84 0", "setGpioValue 85 1",
                                                      "QvControlSystemData 0x2005 9 68656C6C6F2063616D",
                                                      "QvControlSystemData 0x2005 0 "}));
}

}  // namespace
