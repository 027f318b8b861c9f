// camsim-agent: the simulator's agent on the emulated board, what camsim-init
// is to the namespace sandbox, beside BusyBox init (pid 1). Started once per
// boot from the board's inittab, after the start-up script has mounted /sim
// (the run's shared directory) and the NAND. This file is its start and its
// main loop:
//
// - It is the child subreaper of everything the camera runs: the programs
//   started with "&" by a shell that exits come to it rather than to init,
//   so it can record how each ended ("exit NAME PID status|signal N") while
//   its zombie still has its name, and reaps it at once.
// - The watchdog's writes to /proc/sys/vm/drop_caches reach the kernel and
//   are recorded: a FIFO is bound over the file, what arrives is written to
//   the real file (opened before the bind), appended to /sim/log/drop_caches
//   and made an event, as camsim-init does (camsim/core/drop_relay.h).
// - It stamps the programs' output, the platform calls, the NAND's
//   watchdog.log and the indicator lines as they are written, and records
//   the starts of daemon and buttond, as camsim-init does
//   (camsim/core/record_stamps.h): inotify sees the board's own writes to its 9p
//   share and to the NAND's ext4.
// - It runs the self-check, unsets the indicator lines (a power-on), counts
//   the boot and starts the camera's start-up script, then runs the control
//   lines that arrive on the virtio serial port "camsim.ctl"
//   (camsim/core/control_jobs.h). "ID quit" ends every process, unmounts the NAND
//   and powers the board off.
//
// Its other jobs have files of their own: the board's clock, set from the
// host's (camsim/board/agent_clock.h); the copy of the NAND's watchdog.log for the
// host (camsim/core/nand_log.h); the power shim's "reboot -f" and
// "poweroff -f", init's SIGTERM and the board's own end (camsim/board/agent_power.h).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camsim/board/agent_clock.h"
#include "camsim/board/agent_power.h"
#include "camsim/core/board_marker.h"
#include "camsim/core/children.h"
#include "camsim/core/control_jobs.h"
#include "camsim/core/drop_relay.h"
#include "camsim/core/events.h"
#include "camsim/core/io.h"
#include "camsim/core/nand_log.h"
#include "camsim/core/record_stamps.h"
#include "camsim/core/run_paths.h"

namespace {

constexpr const char *kSelfCheck = "/etc/camsim/selfcheck.sh";
constexpr char kBootScriptName[] = "/device/boot.sh";
constexpr const char *kBootScript = run_paths::Joined<run_paths::kSrc, kBootScriptName>::kPath;
constexpr const char *kPortName = "camsim.ctl";
constexpr const char *kBootCount = run_paths::kBoots;
constexpr const char *kDropCaches = "/proc/sys/vm/drop_caches";
constexpr const char *kRunDir = "/run/camsim";
// Where the power shim finds the agent.
constexpr const char *kPidFile = "/run/camsim/agent.pid";

sigset_t handled_signals;

int drop_real = -1;
int drop_fifo = -1;

// A FIFO over /proc/sys/vm/drop_caches: the writes come to this agent.
void relay_drop_caches() {
    drop_real = open(kDropCaches, O_WRONLY | O_CLOEXEC);
    mkdir(kRunDir, 0755);
    unlink(kDropFifo);
    if (drop_real < 0 || mkfifo(kDropFifo, 0600) != 0 ||
        mount(kDropFifo, kDropCaches, nullptr, MS_BIND, nullptr) != 0) {
        camsim_event("note", "drop_caches cannot be relayed: %s", strerror(errno));
        return;
    }
    drop_fifo = drop_relay_open();
}

// "ID quit": everything ends, the answer before the board goes.
[[noreturn]] void quit(const char *id) {
    stamps_settle();
    const int ended = camsim_end_all_processes();
    control_answer(id, nullptr, 0);
    power_off("quit", ended);
}

void boot() {
    // Truncated first, as camsim-init starts every self-check afresh.
    const int log = open(run_paths::kSelfcheckLog, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log >= 0) close(log);
    if (!camsim_self_check_passes(kSelfCheck, run_paths::kSelfcheckLog, handled_signals)) {
        camsim_event("note", "selfcheck FAILED, see %s: nothing is started", run_paths::kSelfcheckLog);
        power_off("selfcheck failed", camsim_end_all_processes());
    }
    camsim_reset_outputs();
    stamps_read();
    char text[32];
    camsim_read_line(kBootCount, text, sizeof text);
    const int boots = atoi(text) + 1;
    camsim_write_number(kBootCount, boots);
    camsim_write_whole(kPowerState, "on\n");
    camsim_event("boot", "%d", boots);
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>(kBootScript), nullptr};
    if (camsim_spawn("/bin/sh", argv, run_paths::kConsoleLog, handled_signals) < 0)
        camsim_event("note", "boot %d: cannot start the start-up script", boots);
}

// /dev/vportNpM of the port the launcher names "camsim.ctl".
int open_control_port() {
    DIR *dir = opendir("/sys/class/virtio-ports");
    if (dir == nullptr) return -1;
    int fd = -1;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char path[320];
        char name[64];
        snprintf(path, sizeof path, "/sys/class/virtio-ports/%.255s/name", entry->d_name);
        camsim_read_line(path, name, sizeof name);
        if (strcmp(name, kPortName) != 0) continue;
        snprintf(path, sizeof path, "/dev/%.255s", entry->d_name);
        fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        break;
    }
    closedir(dir);
    return fd;
}

// The board has one CPU, which the camera's programs keep busy as they
// start: the agent, which only watches and answers, runs first when it has
// work, so a line is stamped when it is written rather than when the
// programs leave the CPU. Its children start at the normal priority.
void run_before_the_camera() {
    sched_param normal{};
    if (sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &normal) != 0 ||
        setpriority(PRIO_PROCESS, 0, -10) != 0)
        camsim_event("note", "camsim-agent: no priority of its own: %s", strerror(errno));
}

void write_pid_file() {
    char text[32];
    snprintf(text, sizeof text, "%d\n", getpid());
    camsim_write_whole(kPidFile, text);
}

}  // namespace

int main() {
    char cmdline[1024];
    camsim_read_line("/proc/cmdline", cmdline, sizeof cmdline);
    if (!has_board_marker(cmdline)) {
        fprintf(stderr, "camsim-agent: runs only on the emulated board (camsim/board/launch.sh boots it)\n");
        return 2;
    }
    sigemptyset(&handled_signals);
    for (const int sig : {SIGCHLD, SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled_signals, sig);
    sigprocmask(SIG_BLOCK, &handled_signals, nullptr);
    const int signals = signalfd(-1, &handled_signals, SFD_CLOEXEC | SFD_NONBLOCK);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    set_clock_from_host();
    run_before_the_camera();
    relay_drop_caches();
    write_pid_file();
    control_jobs_close_last_boot();
    const int control = open_control_port();
    if (signals < 0 || control < 0) {
        camsim_event("note", "camsim-agent: no signals or no control port %s: %s", kPortName, strerror(errno));
        power_off("no control port", camsim_end_all_processes());
    }
    const int nand_log = watch_nand_log();
    if (!stamps_start()) camsim_event("note", "cannot watch the records: %s (nothing is stamped)", strerror(errno));
    boot();
    static ControlInput input;
    const ControlReader reader = {"camsim-agent", &handled_signals, quit};
    for (;;) {
        // A descriptor of -1 is left out by poll.
        std::array<pollfd, 5> watched = {{{signals, POLLIN, 0},
                                          {control, POLLIN, 0},
                                          {drop_fifo, POLLIN, 0},
                                          {nand_log, POLLIN, 0},
                                          {stamps_fd(), POLLIN, 0}}};
        if (poll(watched.data(), watched.size(), stamps_timeout_ms()) < 0 && errno != EINTR) continue;
        // Records first: what was written before a reaping or a reset is
        // stamped before it.
        stamps_read();
        if ((watched[3].revents & POLLIN) != 0) read_nand_log_events(nand_log);
        if ((watched[2].revents & POLLIN) != 0) drop_relay_read(drop_fifo, drop_real);
        if ((watched[1].revents & POLLIN) != 0) control_read(control, input, reader);
        // No host behind the port (between two emulators): wait for one.
        if ((watched[1].revents & (POLLIN | POLLHUP)) == POLLHUP) usleep(100000);
        if ((watched[0].revents & POLLIN) == 0) continue;
        signalfd_siginfo info{};
        while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            switch (info.ssi_signo) {
                case SIGCHLD:
                    break;
                case SIGUSR1:
                    power_coming(static_cast<pid_t>(info.ssi_pid), true);
                    break;
                case SIGUSR2:
                    power_coming(static_cast<pid_t>(info.ssi_pid), false);
                    break;
                default:
                    going_down();
            }
        }
        camsim_reap_children(true);
    }
}
