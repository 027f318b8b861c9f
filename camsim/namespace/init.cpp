// camsim-init: pid 1 of the simulated camera's namespaces.
//
// It reaps every orphan (the camera's programs are started with "&" by a
// shell that exits at once, and a zombie keeps its /proc/<pid>/stat, so an
// unreaped program would still count as alive to the watchdog), boots the
// camera, carries out the reboot and power-off requests of the shims, and
// runs the simulator's control commands that arrive on a FIFO.
//
//   SIGUSR1  reboot: end every other process, fresh /tmp, boot again
//   SIGUSR2  power off: end every other process, stay off
//   SIGTERM, SIGINT, SIGHUP, or the control word "quit": end everything, exit
//
// A control line is "ID WORD...": WORD... runs as the arguments of ctl.sh,
// its output goes to /sim/ctl/out/ID.out and its exit status, once it has
// ended, to /sim/ctl/out/ID.rc. A line too long or with too many words
// (camsim/core/control_line.h) runs nothing: its answer says why, status 2
// (control_jobs.h, shared with the emulated board's agent).
//
// It also stamps the programs' output, the platform journal, watchdog.log
// and the GPIO levels as they are written (record_stamps.h).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camsim/core/children.h"
#include "camsim/core/control_jobs.h"
#include "camsim/core/drop_relay.h"
#include "camsim/core/events.h"
#include "camsim/core/io.h"
#include "camsim/core/record_stamps.h"
#include "camsim/core/run_paths.h"

namespace {

constexpr char kSelfCheckName[] = "/selfcheck.sh";
constexpr const char *kSelfCheck = run_paths::Joined<run_paths::kBackendSrc, kSelfCheckName>::kPath;
constexpr char kBootScriptName[] = "/device/boot.sh";
constexpr const char *kBootScript = run_paths::Joined<run_paths::kSrc, kBootScriptName>::kPath;
constexpr const char *kCtlFifo = run_paths::kCtlFifo;
constexpr const char *kPowerState = run_paths::kPower;
constexpr const char *kBootCount = run_paths::kBoots;

int boot_count = 0;
bool powered = false;
sigset_t handled_signals;

void fresh_tmp() {
    umount2("/tmp", MNT_DETACH);
    if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        camsim_event("note", "cannot mount a fresh /tmp: %s", strerror(errno));
}

[[noreturn]] void shut_down(int code, const char *why, int ended_before = 0) {
    stamps_settle();
    const int ended = ended_before + camsim_end_all_processes();
    stamps_read();
    camsim_event("device-ends", "sandbox\t(%s), %d processes ended", why, ended);
    camsim_write_whole(kPowerState, "gone\n");
    exit(code);
}

// "ID quit": everything ends, the answer before the device goes.
[[noreturn]] void quit(const char *id) {
    const int ended = camsim_end_all_processes();
    control_answer(id, nullptr, 0);
    shut_down(0, "quit", ended);
}

void boot() {
    // The guards are proven before anything of the camera runs, every boot.
    if (!camsim_self_check_passes(kSelfCheck, run_paths::kSelfcheckLog, handled_signals)) {
        camsim_event("note", "selfcheck FAILED, see %s: nothing is started", run_paths::kSelfcheckLog);
        shut_down(3, "selfcheck failed");
    }
    camsim_reset_outputs();
    stamps_read();
    ++boot_count;
    camsim_write_number(kBootCount, boot_count);
    camsim_write_whole(kPowerState, "on\n");
    powered = true;
    camsim_event("boot", "%d", boot_count);
    char *const argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>(kBootScript), nullptr};
    if (camsim_spawn("/bin/sh", argv, run_paths::kConsoleLog, handled_signals) < 0)
        camsim_event("note", "boot %d: cannot start the start-up script", boot_count);
}

void power_cycle(bool boot_again) {
    stamps_settle();
    const bool was_on = powered;
    const int ended = camsim_end_all_processes();
    stamps_forget_processes();
    // What the ended processes wrote last comes before the reboot's record.
    stamps_read();
    fresh_tmp();
    powered = false;
    camsim_write_whole(kPowerState, "off\n");
    // While off only the control that asked for the reboot runs: none of the camera's.
    if (was_on)
        camsim_event("ended", "%s\t%d processes ended, /tmp cleared", boot_again ? "reboot" : "power off", ended);
    else
        camsim_event("ended", "%s\t0 processes ended, the camera was off (%d of the control), /tmp cleared",
                     boot_again ? "reboot" : "power off", ended);
    if (boot_again) boot();
}

}  // namespace

int main() {
    if (getpid() != 1) {
        fprintf(stderr,
                "camsim-init: runs only as pid 1 of the device sandbox (camsim/namespace/launch.sh starts it)\n");
        return 2;
    }
    sigemptyset(&handled_signals);
    for (const int sig : {SIGCHLD, SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled_signals, sig);
    sigprocmask(SIG_BLOCK, &handled_signals, nullptr);
    const int signals = signalfd(-1, &handled_signals, SFD_CLOEXEC | SFD_NONBLOCK);
    // Opened for reading and writing, so the FIFO never reports end of file
    // between two writers.
    const int control = open(kCtlFifo, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (signals < 0 || control < 0) {
        fprintf(stderr, "camsim-init: cannot set up signals or %s: %s\n", kCtlFifo, strerror(errno));
        return 2;
    }
    // The programs' writes to /proc/sys/vm/drop_caches (the FIFO bound over it
    // by enter.sh) come here; the host's caches are not the device's to drop.
    const int drop_fifo = drop_relay_open();
    if (drop_fifo < 0) camsim_event("note", "drop_caches cannot be relayed: %s", strerror(errno));
    if (!stamps_start()) camsim_event("note", "cannot watch the records: %s (nothing is stamped)", strerror(errno));
    boot();
    static ControlInput input;
    const ControlReader reader = {"camsim-init", &handled_signals, quit};
    for (;;) {
        std::array<pollfd, 4> watched = {
            {{signals, POLLIN, 0}, {control, POLLIN, 0}, {stamps_fd(), POLLIN, 0}, {drop_fifo, POLLIN, 0}}};
        if (poll(watched.data(), watched.size(), stamps_timeout_ms()) < 0 && errno != EINTR)
            shut_down(2, "poll failed");
        // Records first: what was written before a reboot or a reaping is
        // stamped before it.
        stamps_read();
        if ((watched[3].revents & POLLIN) != 0) drop_relay_read(drop_fifo, -1);
        if ((watched[1].revents & POLLIN) != 0) control_read(control, input, reader);
        if ((watched[0].revents & POLLIN) == 0) continue;
        signalfd_siginfo info{};
        bool reboot_asked = false;
        bool poweroff_asked = false;
        while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            switch (info.ssi_signo) {
                case SIGUSR1:
                    reboot_asked = true;
                    break;
                case SIGUSR2:
                    poweroff_asked = true;
                    break;
                case SIGCHLD:
                    break;
                default:
                    shut_down(0, "signal");
            }
        }
        camsim_reap_children(powered);
        if (reboot_asked)
            power_cycle(true);
        else if (poweroff_asked)
            power_cycle(false);
    }
}
