// daily-check-driver: calls the watchdog's daily reboot check every half
// second, as a caller of it would, for the clock-step runs in the device
// sandbox (reliability/faults.sh clock). The check has no caller in the
// watchdog itself. Runs real commands ("reboot -f"), so it refuses to run
// anywhere but as a child of the sandbox's pid 1.
//
//     daily-check-driver SECONDS
//
// Prints one line a second: "check HH:MM:SS <result>", local time as the
// check sees it; ends after SECONDS, or with the device when it reboots.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "watchdog/daily_reboot.h"

namespace {

constexpr unsigned kCallIntervalUs = 500000;

bool inside_sandbox() {
    char comm[32] = {};
    FILE *file = fopen("/proc/1/comm", "r");
    if (file == nullptr) return false;
    const bool read = fgets(comm, sizeof comm, file) != nullptr;
    fclose(file);
    return read && strcmp(comm, "camsim-init\n") == 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2 || atoi(argv[1]) <= 0) {
        fprintf(stderr, "usage: daily-check-driver SECONDS\n");
        return 2;
    }
    if (!inside_sandbox()) {
        fprintf(stderr, "daily-check-driver: runs only inside the device sandbox\n");
        return 2;
    }
    const long calls = atol(argv[1]) * 2;
    for (long call = 0; call < calls; ++call) {
        const int result = check_daily_reboot();
        if (call % 2 == 0 || result != 0) {
            const time_t now = time(nullptr);
            struct tm local = {};
            localtime_r(&now, &local);
            printf("check %02d:%02d:%02d %d\n", local.tm_hour, local.tm_min, local.tm_sec, result);
            fflush(stdout);
        }
        usleep(kCallIntervalUs);
    }
    return 0;
}
