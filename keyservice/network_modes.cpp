#include "keyservice/network_modes.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "os/os.h"
#include "platform/device_platform.h"

std::atomic<unsigned char> radio_ready{0};

namespace {

// The radio driver needs time after its first start before the access-point
// script can use it, and the script needs time before it can be restarted
// with the MAC text.
constexpr unsigned kWifiFirstStartSeconds = 5;
constexpr unsigned kApFirstStartSeconds = 3;
constexpr unsigned kApScriptSettleSeconds = 5;
constexpr unsigned kProbeRetrySeconds = 3;

constexpr const char *kApStartFormat = "/usr/app/bin/hotspot.sh Quorvexa%s&\n";
constexpr const char *kConnectScript = "/mnt/nand/connect_wpa2_aes.sh";

// Written by the probe's command line when "ifconfig ra0 up" succeeds.
constexpr const char *kRadioUpMarker = "/tmp/wifi_up";
constexpr const char *kRadioUpCommand = "ifconfig ra0 up && echo 1 > /tmp/wifi_up;";

// Wi-Fi client mode: the wired port moves to an address of its own, the
// other modes' scripts stop and the access point goes down.
constexpr std::array<const char *, 6> kWifiClientCommands = {
    "ifconfig eth0 12.34.56.78",      "ifconfig eth0 netmask 255.0.0.0", "ifconfig eth0 broadcast 12.255.255.255",
    "killall -9 connect_wpa2_aes.sh", "killall -9 hotspot.sh",           "ifconfig p2p0 down",
};

constexpr std::array<const char *, 7> kWiredCommands = {
    "ifconfig eth0 192.168.1.123",
    "ifconfig eth0 netmask 255.255.255.0",
    "ifconfig eth0 broadcast 192.168.1.255",
    "killall -9 connect_wpa2_aes.sh",
    "killall -9 hotspot.sh",
    "ifconfig p2p0 down",
    "ifconfig ra0 down",
};

constexpr std::array<const char *, 3> kApRadioCommands = {
    "ifconfig ra0 12.34.56.78",
    "ifconfig ra0 netmask 255.0.0.0",
    "ifconfig ra0 broadcast 12.255.255.255",
};

// Stops whatever serves the previous mode before the access point starts.
constexpr std::array<const char *, 3> kApStopCommands = {
    "killall -9 udhcpd",
    "killall -9 connect_wpa2_aes.sh",
    "killall -9 hotspot.sh",
};

constexpr std::array<const char *, 2> kRadioOffCommands = {
    "ifconfig p2p0 down",
    "ifconfig ra0 down",
};

template <size_t N>
void run_all(const std::array<const char *, N> &commands) {
    for (const char *command : commands) os_system(command);
}

int set_wifi_station(unsigned char on) { return QvControlSystemData(SYSDATA_WIFI_STATION, &on, 1); }

bool radio_is_ready() { return radio_ready.load(std::memory_order_relaxed) != 0; }

// Stops the old services, then starts the access-point script in the
// background; mac_text is empty on the very first start.
void restart_ap_script(char (&command)[64], const char *mac_text) {
    memset(command, 0, sizeof command);
    run_all(kApStopCommands);
    snprintf(command, sizeof command, kApStartFormat, mac_text);
    os_printf("%s", command);
    os_system(command);
}

}  // namespace

void set_pair_a(int first, int second) {
    setGpioValue(kPairAFirstLine, first);
    setGpioValue(kPairASecondLine, second);
}

int set_net_up(int up) {
    const int32_t value = up;
    return QvControlSystemData(SYSDATA_NET_UP, &value, sizeof value);
}

int wifi_mode_open() {
    set_pair_a(0, 1);
    os_printf("wifi mode open start!\n\r");
    if (!radio_is_ready()) {
        os_sleep(kWifiFirstStartSeconds);
        radio_ready.store(1, std::memory_order_relaxed);
    }
    if (check_wifi_scan_result(0, 0) > 0) {
        run_all(kWifiClientCommands);
        os_system(kConnectScript);
        CreateNetDeviceConfig("ra0");
        set_wifi_station(1);
        set_net_up(1);
    }
    os_printf("wifi mode open end!\n\r");
    return 0;
}

int wifi_mode_switch() {
    set_pair_a(0, 1);
    os_printf("wifi mode open start!\n\r");
    run_all(kWifiClientCommands);
    CreateNetDeviceConfig("ra0");
    set_wifi_station(1);
    set_net_up(1);
    os_printf("wifi mode open end!\n\r");
    return 0;
}

int eth0_mode_open() {
    set_pair_a(0, 1);
    os_printf("eth0 mode open start!\n\r");
    run_all(kWiredCommands);
    set_wifi_station(0);
    CreateNetDeviceConfig("eth0");
    set_net_up(1);
    os_printf("eth0 mode open end!\n\r");
    return 0;
}

int ap_mode_open() {
    char command[64];
    char mac_text[20];
    memset(command, 0, sizeof command);
    memset(mac_text, 0, sizeof mac_text);
    set_pair_a(1, 0);
    if (!radio_is_ready()) {
        // First start since radio-off: the script runs once without the MAC
        // text, which is read only after this start.
        os_sleep(kApFirstStartSeconds);
        restart_ap_script(command, mac_text);
        os_sleep(kApScriptSettleSeconds);
        radio_ready.store(1, std::memory_order_relaxed);
    }
    format_radio_mac(mac_text);
    os_printf("ap mode open start!\n\r");
    set_wifi_station(0);
    set_net_up(0);
    run_all(kApRadioCommands);
    restart_ap_script(command, mac_text);
    CreateNetDeviceConfig("p2p0");
    os_printf("ap mode open end!\n\r");
    return 0;
}

int ap_wifi_close() {
    set_pair_a(1, 1);
    os_printf("ap and wifi close!\n\r");
    set_wifi_station(0);
    set_net_up(0);
    run_all(kRadioOffCommands);
    radio_ready.store(0, std::memory_order_relaxed);
    return 0;
}

int format_radio_mac(char *out) {
    // Zeroed first: a failing get_mac_addr leaves the buffer as it was, and
    // an all-zero address is better than whatever the stack held.
    unsigned char mac[6] = {};
    get_mac_addr("ra0", mac);
    snprintf(out, 18, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return 0;
}

int radio_up_probe() {
    // The marker outlives the process; a stale one would report this attempt
    // as a success whatever the interface did.
    os_unlink(kRadioUpMarker);
    os_system(kRadioUpCommand);
    return os_access(kRadioUpMarker) == 0 ? 0 : -1;
}

int radio_start(int want_wifi) {
    constexpr int kProbeAttempts = 3;
    bool up = radio_up_probe() == 0;
    for (int attempt = 1; !up && attempt < kProbeAttempts; ++attempt) {
        os_sleep(kProbeRetrySeconds);
        up = radio_up_probe() == 0;
    }
    if (!up) return ap_wifi_close();
    return want_wifi != 0 ? wifi_mode_open() : ap_mode_open();
}
