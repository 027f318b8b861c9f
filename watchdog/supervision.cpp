#include "watchdog/supervision.h"

#include <cstdio>
#include <cstring>

#include "os/os.h"
#include "watchdog/pid_lookup.h"
#include "watchdog/watch_table.h"

namespace {

constexpr unsigned kBootDelaySeconds = 20;
constexpr unsigned kRestartSettleSeconds = 3;
constexpr unsigned kPassIntervalUs = 500000;

// Written by the web interface to ask for a reboot; held back while a
// firmware image is being written.
constexpr const char *kRebootRequestFile = "/tmp/cgireboot";
constexpr const char *kImageFile = "/tmp/image";

char stat_path[64];

void restart(WatchEntry &entry) {
    os_system("echo 3 > /proc/sys/vm/drop_caches");
    os_system(entry.stop_cmd);
    os_system(entry.start_cmd);
    os_sleep(kRestartSettleSeconds);
    entry.pid = find_pid_by_name(entry.name);
    os_printf("the pid of %s: %d\n", entry.name, static_cast<int>(entry.pid));
}

}  // namespace

void watchdog_start() {
    memset(stat_path, 0, sizeof stat_path);
    os_sleep(kBootDelaySeconds);
    for (WatchEntry &entry : watch_table) entry.pid = find_pid_by_name(entry.name);
}

void watchdog_pass() {
    for (WatchEntry &entry : watch_table) {
        // Only existence counts: a pid taken over by another process counts as
        // alive. The pid is never reaped here, so a zombie would count too.
        snprintf(stat_path, sizeof stat_path, "/proc/%d/stat", static_cast<int>(entry.pid));
        if (os_access(stat_path) == 0) continue;
        restart(entry);
    }
    if (os_access(kRebootRequestFile) == 0 && os_access(kImageFile) != 0) os_system("reboot -f");
    os_usleep(kPassIntervalUs);
}
