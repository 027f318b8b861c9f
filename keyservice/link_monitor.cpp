/*
 * Keeps the Wi-Fi client link alive by polling the platform's wifi_enable byte. A poll opens
 * client mode if the previous one ended with the byte at 0 and it is now non-zero; otherwise,
 * while the byte is on, it makes a keep-alive step that counts and, on certain counts, tests the
 * link and reconnects. The status indicator is driven by its own callers and affects that schedule
 * through check_period.
 */
#include "keyservice/link_monitor.h"

#include <pthread.h>

#include "keyservice/network_modes.h"
#include "keyservice/sys_info.h"
#include "os/os.h"
#include "platform/device_platform.h"

std::atomic<unsigned char> monitor_was_off{0};
std::atomic<int32_t> keepalive_count{0};
std::atomic<unsigned char> check_period{50};
std::atomic<unsigned char> link_up{0};
std::atomic<unsigned char> blink_phase{0};

namespace {

constexpr unsigned kPollIntervalUs = 500000;
// Besides every check_period steps, the link is also tested at step 5,
// 2.5 s after the first step.
constexpr int32_t kEarlyCheckCount = 5;
constexpr unsigned char kPeriodLinkUp = 100;
constexpr unsigned char kPeriodLinkDown = 10;

constexpr const char *kStatusCommand = "iwpriv ra0 connStatus > /tmp/wifiStatus";
constexpr const char *kStatusFile = "/tmp/wifiStatus";
constexpr const char *kConnectScript = "/mnt/nand/connect_wpa2_aes.sh";

// The platform writes the byte at any time: read it afresh on every use.
int wifi_enable_now() { return __atomic_load_n(&sys_info->wifi_enable, __ATOMIC_RELAXED); }

bool link_connected() {
    os_system(kStatusCommand);
    return Wifi_ConnStatus_Parse(kStatusFile) > 0;
}

template <typename T>
T get(const std::atomic<T> &value) {
    return value.load(std::memory_order_relaxed);
}

template <typename T>
void put(std::atomic<T> &value, T v) {
    value.store(v, std::memory_order_relaxed);
}

}  // namespace

int start_net_monitor() {
    pthread_t thread;
    return pthread_create(&thread, nullptr, net_monitor, nullptr);
}

void *net_monitor(void * /*unused*/) {
    for (;;) net_monitor_poll();
}

void net_monitor_poll() {
    if (get(monitor_was_off) == 1 && wifi_enable_now() != 0) {
        wifi_mode_open();
    } else if (const int enable = wifi_enable_now(); enable != 0) {
        wifi_keepalive(enable);
    }
    // Read again rather than reused: if the byte went to 0 during the switch or step above, the
    // next non-zero poll has to count as a new switch.
    put<unsigned char>(monitor_was_off, wifi_enable_now() == 0 ? 1 : 0);
    os_usleep(kPollIntervalUs);
}

void wifi_keepalive(int enable) {
    if (enable == 0) {
        // The poll never passes 0, so its count survives a spell with the byte off and resumes,
        // say, at 3.
        put(keepalive_count, 0);
        return;
    }
    const int32_t count = get(keepalive_count);
    if (count == 0) set_pair_a(0, 1);
    // With a period of 50 the tests fall on counts 0, 5, 50 and 100. The period must not be 0, as
    // it is the divisor.
    if (count == kEarlyCheckCount || count % get(check_period) == 0) {
        if (!link_connected()) {
            os_system(kConnectScript);
            CreateNetDeviceConfig("ra0");
            set_net_up(1);
        }
    }
    put(keepalive_count, count + 1);
}

void wifi_status_led(int enable) {
    if (enable == 0) return;
    const bool up = link_connected();
    put<unsigned char>(link_up, up ? 1 : 0);
    put(check_period, up ? kPeriodLinkUp : kPeriodLinkDown);
    if (up) {
        set_pair_a(0, 1);
        return;
    }
    const unsigned char phase = get(blink_phase);
    // Starting from 0 the phase alternates between 0 and 1, so pair A changes with every call
    // while the link is down.
    if (phase % 3 == 0) {
        set_pair_a(0, 1);
        put<unsigned char>(blink_phase, static_cast<unsigned char>(phase + 1));
    } else {
        set_pair_a(1, 1);
        put<unsigned char>(blink_phase, 0);
    }
}
