#include "watchdog/daily_reboot.h"

#include <cstdint>

#include "os/os.h"
#include "platform/device_platform.h"

time_t first_seen = 0;

namespace {

constexpr uint64_t kArmingSeconds = 3600;
constexpr int kRebootHour = 18;
constexpr int kRebootMinute = 0;
constexpr int kWindowFirstSecond = 1;
constexpr int kWindowLastSecond = 4;

}  // namespace

int check_daily_reboot() {
    const time_t now = os_time();
    const struct tm *local = os_localtime(&now);
    if (first_seen == 0) {
        first_seen = now;
        return 0;
    }
    // Unsigned on purpose: a clock set back before first_seen gives a huge
    // difference, which counts as more than an hour.
    if (static_cast<uint64_t>(now - first_seen) < kArmingSeconds) return 0;
    if (local == nullptr || local->tm_hour != kRebootHour || local->tm_min != kRebootMinute ||
        local->tm_sec < kWindowFirstSecond || local->tm_sec > kWindowLastSecond)
        return 0;
    os_printf("daemon reboot system!\n\r");
    SystemCmd("echo `date`:daemon reboot system! >> /mnt/nand/watchdog.log");
    SystemCmd("reboot -f");
    return 1;
}
