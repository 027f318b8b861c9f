// Expected traces of the network-mode operations, written out once for the
// tests of the modes and of the key commands that run them.
#pragma once

#include <string>

#include "fake/fake.h"

namespace mode_traces {

using fake::Trace;

inline const Trace kWifiOpenStart = {"setGpioValue 82 0", "setGpioValue 83 1", "stdout wifi mode open start!\n\r"};
inline const Trace kFirstWifiWait = {"sleep 5"};
inline const Trace kScanCheck = {"check_wifi_scan_result 0 0"};
inline const Trace kWifiInterfaces = {
    "system ifconfig eth0 12.34.56.78",
    "system ifconfig eth0 netmask 255.0.0.0",
    "system ifconfig eth0 broadcast 12.255.255.255",
    "system killall -9 connect_wpa2_aes.sh",
    "system killall -9 hotspot.sh",
    "system ifconfig p2p0 down",
};
inline const Trace kConnectScript = {"system /mnt/nand/connect_wpa2_aes.sh"};
inline const Trace kWifiItems = {"CreateNetDeviceConfig ra0", "QvControlSystemData 0x204A 1 01",
                                 "QvControlSystemData 0x1006 4 01000000"};
inline const Trace kWifiOpenEnd = {"stdout wifi mode open end!\n\r"};

inline const Trace kEth0Mode = {
    "setGpioValue 82 0",
    "setGpioValue 83 1",
    "stdout eth0 mode open start!\n\r",
    "system ifconfig eth0 192.168.1.123",
    "system ifconfig eth0 netmask 255.255.255.0",
    "system ifconfig eth0 broadcast 192.168.1.255",
    "system killall -9 connect_wpa2_aes.sh",
    "system killall -9 hotspot.sh",
    "system ifconfig p2p0 down",
    "system ifconfig ra0 down",
    "QvControlSystemData 0x204A 1 00",
    "CreateNetDeviceConfig eth0",
    "QvControlSystemData 0x1006 4 01000000",
    "stdout eth0 mode open end!\n\r",
};

inline const Trace kRadioOff = {
    "setGpioValue 82 1",
    "setGpioValue 83 1",
    "stdout ap and wifi close!\n\r",
    "QvControlSystemData 0x204A 1 00",
    "QvControlSystemData 0x1006 4 00000000",
    "system ifconfig p2p0 down",
    "system ifconfig ra0 down",
};

inline const Trace kApPairA = {"setGpioValue 82 1", "setGpioValue 83 0"};
// The first start after radio-off: the script without the MAC text.
inline const Trace kApFirstStart = {
    "sleep 3",
    "system killall -9 udhcpd",
    "system killall -9 connect_wpa2_aes.sh",
    "system killall -9 hotspot.sh",
    "stdout /usr/app/bin/hotspot.sh Quorvexa&\n",
    "system /usr/app/bin/hotspot.sh Quorvexa&\n",
    "sleep 5",
};
// The rest of every access-point switch, with the MAC text the script gets.
inline Trace ap_mode(const std::string &mac_text) {
    return {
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
        "stdout /usr/app/bin/hotspot.sh Quorvexa" + mac_text + "&\n",
        "system /usr/app/bin/hotspot.sh Quorvexa" + mac_text + "&\n",
        "CreateNetDeviceConfig p2p0",
        "stdout ap mode open end!\n\r",
    };
}

}  // namespace mode_traces
