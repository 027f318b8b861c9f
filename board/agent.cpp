// camsim-agent: the simulator's agent on the emulated board, what camsim-init
// is to the namespace sandbox, beside BusyBox init (pid 1). Started once per
// boot from the board's inittab, after the start-up script has mounted /sim
// (the run's shared directory) and the NAND.
//
// - It is the child subreaper of everything the camera runs: the programs
//   started with "&" by a shell that exits come to it rather than to init,
//   so it can record how each ended ("exit NAME PID status|signal N") while
//   its zombie still has its name, and reaps it at once.
// - It sets the board's clock from the host's (a file's modification time
//   on the shared directory), so the records of both sides share one clock.
// - The watchdog's writes to /proc/sys/vm/drop_caches reach the kernel and
//   are recorded: a FIFO is bound over the file, what arrives is written to
//   the real file (opened before the bind), appended to /sim/log/drop_caches
//   and made an event, as camsim-init does (sandbox/drop_relay.h).
// - It stamps the programs' output, the platform calls, the NAND's
//   watchdog.log and the indicator lines as they are written, and records
//   the starts of daemon and buttond, as camsim-init does
//   (sandbox/record_stamps.h): inotify sees the board's own writes to its 9p
//   share and to the NAND's ext4.
// - The NAND is an image only the board's kernel reads: its watchdog.log is
//   copied to /sim/log/nand-watchdog.log for the host, every line appended
//   to it as it comes.
// - It runs the self-check, unsets the indicator lines (a power-on), counts
//   the boot and starts the camera's start-up script, then runs the control
//   lines that arrive on the virtio serial port "camsim.ctl"
//   (sandbox/control_jobs.h). "ID quit" ends every process, unmounts the NAND
//   and powers the board off.
// - The power shim's "reboot -f" (SIGUSR1) and "poweroff -f" (SIGUSR2) come
//   here first: the records are taken in, the control jobs get the status
//   the reset gives them, the event is written, and the shim is answered
//   (SIGUSR1) before BusyBox resets the board. A "poweroff" through init
//   ends the agent with SIGTERM; it records that too.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/reboot.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sandbox/board_marker.h"
#include "sandbox/children.h"
#include "sandbox/control_jobs.h"
#include "sandbox/drop_relay.h"
#include "sandbox/record_stamps.h"
#include "sandbox/sim_events.h"
#include "sandbox/sim_io.h"

namespace {

constexpr const char *kSelfCheck = "/etc/camsim/selfcheck.sh";
constexpr const char *kBootScript = "/opt/camsim/src/device/boot.sh";
constexpr const char *kPortName = "camsim.ctl";
constexpr const char *kCtlOutDir = "/sim/ctl/out";
constexpr const char *kPowerLog = "/sim/log/power.log";
constexpr const char *kPowerState = "/sim/state/power";
constexpr const char *kBootCount = "/sim/state/boots";
constexpr const char *kClockProbe = "/sim/state/clock";
constexpr const char *kDropCaches = "/proc/sys/vm/drop_caches";
constexpr const char *kRunDir = "/run/camsim";
// Where the power shim finds the agent.
constexpr const char *kPidFile = "/run/camsim/agent.pid";
constexpr const char *kNand = "/mnt/nand";
constexpr const char *kNandLog = "/mnt/nand/watchdog.log";
constexpr const char *kNandLogName = "watchdog.log";
constexpr const char *kNandLogCopy = "/sim/log/nand-watchdog.log";

constexpr int kClockRounds = 5;
// What a job killed by a reset or power-off reports, as under camsim-init.
constexpr int kKilledStatus = 128 + SIGKILL;

sigset_t handled_signals;

long long nanoseconds(const timespec &t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

// The host stamps a file it writes with its own clock: the round with the
// shortest trip gives the host's time, set halfway through the trip.
void set_clock_from_host() {
    long long best_trip = -1;
    long long best_time = 0;
    for (int round = 0; round < kClockRounds; ++round) {
        const int fd = open(kClockProbe, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) break;
        timespec before{};
        timespec after{};
        struct stat status {};
        clock_gettime(CLOCK_MONOTONIC, &before);
        const bool stamped = write(fd, "t\n", 2) == 2 && fstat(fd, &status) == 0;
        clock_gettime(CLOCK_MONOTONIC, &after);
        close(fd);
        if (!stamped) continue;
        const long long trip = nanoseconds(after) - nanoseconds(before);
        if (best_trip < 0 || trip < best_trip) {
            best_trip = trip;
            // Carried forward to the moment of the reading below.
            best_time = nanoseconds(status.st_mtim) + trip / 2 - nanoseconds(after);
        }
    }
    unlink(kClockProbe);
    if (best_trip < 0) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long target = best_time + nanoseconds(now);
    const timespec set = {static_cast<time_t>(target / 1000000000LL), static_cast<long>(target % 1000000000LL)};
    clock_settime(CLOCK_REALTIME, &set);
    // The clock is the true time again: a clock control's offset is gone.
    const int fd = open(kClockOffsetPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, "+0\n", 3) != 3) sim_event("the clock offset cannot be reset: %s", strerror(errno));
    close(fd);
}

int drop_real = -1;
int drop_fifo = -1;

// A FIFO over /proc/sys/vm/drop_caches: the writes come to this agent.
void relay_drop_caches() {
    drop_real = open(kDropCaches, O_WRONLY | O_CLOEXEC);
    mkdir(kRunDir, 0755);
    unlink(kDropFifo);
    if (drop_real < 0 || mkfifo(kDropFifo, 0600) != 0 ||
        mount(kDropFifo, kDropCaches, nullptr, MS_BIND, nullptr) != 0) {
        sim_event("drop_caches cannot be relayed: %s", strerror(errno));
        return;
    }
    drop_fifo = drop_relay_open();
}

// How much of the NAND's watchdog.log the copy holds.
off_t log_copied = 0;

// Appends what the NAND's log gained to the copy. The copy starts again
// from the log when the log is new (afresh) or shorter than what was
// copied (lines a power cut took before they were committed).
void copy_nand_log(bool afresh) {
    const int from = open(kNandLog, O_RDONLY | O_CLOEXEC);
    struct stat status {};
    const off_t size = from >= 0 && fstat(from, &status) == 0 ? status.st_size : 0;
    if (afresh || size < log_copied) {
        sim_write_whole(kNandLogCopy, "");
        log_copied = 0;
    }
    if (from < 0) return;
    const int to = open(kNandLogCopy, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    char buffer[4096];
    ssize_t got = 0;
    while (to >= 0 && (got = pread(from, buffer, sizeof buffer, log_copied)) > 0) {
        if (write(to, buffer, static_cast<size_t>(got)) != got) break;
        log_copied += got;
    }
    if (to >= 0) close(to);
    close(from);
}

// The copy outlives the boot, as the NAND does: it goes on from where it is.
int watch_nand_log() {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd >= 0 && inotify_add_watch(fd, kNand, IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE) < 0) {
        close(fd);
        return -1;
    }
    struct stat copy {};
    log_copied = stat(kNandLogCopy, &copy) == 0 ? copy.st_size : 0;
    copy_nand_log(false);
    return fd;
}

void read_nand_log_events(int fd) {
    alignas(inotify_event) char buffer[4096];
    bool changed = false;
    bool afresh = false;
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto *change = reinterpret_cast<const inotify_event *>(buffer + at);
            if (change->len > 0 && strcmp(change->name, kNandLogName) == 0) {
                changed = true;
                if ((change->mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE)) != 0) afresh = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + change->len);
        }
    }
    if (changed) copy_nand_log(afresh);
}

// Jobs of the boot before that never ended: the reset or power-off ended them.
void close_jobs_of_last_boot() {
    DIR *dir = opendir(kCtlOutDir);
    if (dir == nullptr) return;
    while (const dirent *entry = readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.size() <= 4 || name.substr(name.size() - 4) != ".out") continue;
        char path[256];
        snprintf(path, sizeof path, "%s/%.*s.rc", kCtlOutDir, static_cast<int>(name.size() - 4), name.data());
        if (access(path, F_OK) != 0) sim_write_number(path, kKilledStatus);
    }
    closedir(dir);
}

[[noreturn]] void power_off(const char *why, int ended) {
    // What the ended processes wrote last comes before the board's end.
    stamps_read();
    sync();
    if (umount(kNand) != 0) mount(nullptr, kNand, nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
    sim_event("board ends (%s), %d processes ended", why, ended);
    sim_write_whole(kPowerState, "gone\n");
    sync();
    reboot(RB_POWER_OFF);
    _exit(1);
}

// "ID quit": everything ends, the answer before the board goes.
[[noreturn]] void quit(const char *id) {
    stamps_settle();
    const int ended = sim_end_all_processes();
    control_answer(id, nullptr, 0);
    power_off("quit", ended);
}

void boot() {
    // Truncated first, as camsim-init starts every self-check afresh.
    const int log = open("/sim/log/selfcheck.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log >= 0) close(log);
    if (!sim_self_check_passes(kSelfCheck, "/sim/log/selfcheck.log", handled_signals)) {
        sim_event("selfcheck FAILED, see /sim/log/selfcheck.log: nothing is started");
        power_off("selfcheck failed", sim_end_all_processes());
    }
    sim_reset_outputs();
    stamps_read();
    char text[32];
    sim_read_line(kBootCount, text, sizeof text);
    const int boots = atoi(text) + 1;
    sim_write_number(kBootCount, boots);
    sim_write_whole(kPowerState, "on\n");
    sim_event("boot %d", boots);
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>(kBootScript), nullptr};
    if (sim_spawn("/bin/sh", argv, "/sim/log/console.log", handled_signals) < 0)
        sim_event("boot %d: cannot start the start-up script", boots);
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
        sim_read_line(path, name, sizeof name);
        if (strcmp(name, kPortName) != 0) continue;
        snprintf(path, sizeof path, "/dev/%.255s", entry->d_name);
        fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        break;
    }
    closedir(dir);
    return fd;
}

// The power shim is about to have BusyBox reset the board ("reboot -f") or
// switch it off ("poweroff -f"), which ends every process at once: the
// records are taken in first, the control jobs get the status the reset
// gives them, and the shim is told it may go on.
void power_coming(pid_t shim, bool reset) {
    stamps_settle();
    control_jobs_end_all(kKilledStatus);
    if (!reset) sim_write_whole(kPowerState, "off\n");
    sim_event("%s: every process ends (%s)", reset ? "reboot" : "power off",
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
        sim_write_whole(kPowerState, "off\n");
        sim_event("power off: every process ends (init ends them)");
    } else {
        sim_event("reboot: every process ends (init ends them)");
    }
    exit(0);
}

// The board has one CPU, which the camera's programs keep busy as they
// start: the agent, which only watches and answers, runs first when it has
// work, so a line is stamped when it is written rather than when the
// programs leave the CPU. Its children start at the normal priority.
void run_before_the_camera() {
    sched_param normal{};
    if (sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &normal) != 0 ||
        setpriority(PRIO_PROCESS, 0, -10) != 0)
        sim_event("camsim-agent: no priority of its own: %s", strerror(errno));
}

void write_pid_file() {
    char text[32];
    snprintf(text, sizeof text, "%d\n", getpid());
    sim_write_whole(kPidFile, text);
}

}  // namespace

int main() {
    char cmdline[1024];
    sim_read_line("/proc/cmdline", cmdline, sizeof cmdline);
    if (!has_board_marker(cmdline)) {
        fprintf(stderr, "camsim-agent: runs only on the emulated board (board/launch.sh boots it)\n");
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
    close_jobs_of_last_boot();
    const int control = open_control_port();
    if (signals < 0 || control < 0) {
        sim_event("camsim-agent: no signals or no control port %s: %s", kPortName, strerror(errno));
        power_off("no control port", sim_end_all_processes());
    }
    const int nand_log = watch_nand_log();
    if (!stamps_start()) sim_event("cannot watch the records: %s (nothing is stamped)", strerror(errno));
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
        sim_reap_children(true);
    }
}
