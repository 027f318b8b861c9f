// The agent's part in the board's resets and power-offs (camsim/board/agent_power.h).
#include "camsim/board/agent_power.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camsim/core/control_jobs.h"
#include "camsim/core/events.h"
#include "camsim/core/io.h"
#include "camsim/core/nand_log.h"
#include "camsim/core/record_stamps.h"

namespace {

constexpr const char *kPowerLog = run_paths::kPowerLog;

}  // namespace

[[noreturn]] void power_off(const char *why, int ended) {
    // What the ended processes wrote last comes before the board's end.
    stamps_read();
    sync();
    if (umount(kNand) != 0) mount(nullptr, kNand, nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
    camsim_event("device-ends", "board\t(%s), %d processes ended", why, ended);
    camsim_write_whole(kPowerState, "gone\n");
    sync();
    reboot(RB_POWER_OFF);
    _exit(1);
}

// The power shim is about to have BusyBox reset the board ("reboot -f") or
// switch it off ("poweroff -f"), which ends every process at once: the
// records are taken in first, the control jobs get the status the reset
// gives them, and the shim is told it may go on.
void power_coming(pid_t shim, bool reset) {
    stamps_settle();
    control_jobs_end_all(kKilledJobStatus);
    if (!reset) camsim_write_whole(kPowerState, "off\n");
    camsim_event("ended", "%s\tevery process ends (%s)", reset ? "reboot" : "power off",
                 reset ? "the board resets" : "the board goes off");
    if (shim > 0) kill(shim, SIGUSR1);
}

// init's SIGTERM to every process: the board goes down through init
// ("poweroff" or "reboot" without -f). What the last power command asked decides the text.
[[noreturn]] void going_down() {
    stamps_settle();
    char last[256] = {};
    const int fd = open(kPowerLog, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[4096];
        const ssize_t got = read(fd, text, sizeof text - 1);
        close(fd);
        if (got > 0) {
            text[got] = '\0';
            char *save = nullptr;
            for (char *line = strtok_r(text, "\n", &save); line != nullptr; line = strtok_r(nullptr, "\n", &save))
                snprintf(last, sizeof last, "%s", line);
        }
    }
    if (strncmp(last, "poweroff", 8) == 0 || strncmp(last, "halt", 4) == 0) {
        camsim_write_whole(kPowerState, "off\n");
        camsim_event("ended", "power off\tevery process ends (init ends them)");
    } else {
        camsim_event("ended", "reboot\tevery process ends (init ends them)");
    }
    exit(0);
}
