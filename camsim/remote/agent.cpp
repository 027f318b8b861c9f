// The remote camera's agent (camsim/remote/remote.h), what the emulated
// board's camsim-agent is to the board, built from the same parts, in the
// session's view: the subreaper of everything the run starts on the camera
// (so it records how each ended), the relay of the cache drops, the stamper
// of the records, the copy of the NAND's watchdog.log, the self-check, the
// boot count and the camera's start-up script, then the control lines that
// the mirror hands it on a pipe.
//
// The camera is not the simulator's alone: its own processes (the SSH
// server among them) live beside the run's, so this agent ends only its
// own descendants, never every process, and never powers the camera off
// itself. A reset or power-off comes from the power shim, which the agent
// answers once the records and the mirror's last scan are out.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "camsim/core/children.h"
#include "camsim/core/control_jobs.h"
#include "camsim/core/device_guard.h"
#include "camsim/core/drop_relay.h"
#include "camsim/core/events.h"
#include "camsim/core/io.h"
#include "camsim/core/nand_log.h"
#include "camsim/core/record_stamps.h"
#include "camsim/core/run_paths.h"
#include "camsim/remote/remote.h"

namespace {

constexpr char kBootScriptName[] = "/device/boot.sh";
constexpr const char *kBootScript = run_paths::Joined<run_paths::kSrc, kBootScriptName>::kPath;
constexpr const char *kDropCaches = "/proc/sys/vm/drop_caches";
constexpr const char *kRunDir = "/run/camsim";
// Where the power shim finds the agent.
constexpr const char *kPidFile = "/run/camsim/agent.pid";
// The camera's firmware copies of these are ended: the run's builds replace them.
constexpr std::array<std::string_view, 2> kReplaced = {"daemon", "buttond"};

// The environment of everything the agent starts, as on the board (its
// /etc/init.d/camsim): the shims first on PATH, the recorder preloaded.
constexpr std::array<std::array<const char *, 2>, 7> kEnvironment = {{
    {"PATH", "/usr/local/camsim/bin:/usr/app/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
    {"HOME", "/root"},
    {"TERM", "dumb"},
    {"LANG", "C"},
    {"PLATFORM_STATE_DIR", "/sim/platform"},
    {"PLATFORM_CALLS_ON_STDOUT", "1"},
    {"LD_PRELOAD", "/usr/local/camsim/lib/camsim-shell-record.so"},
}};

sigset_t handled_signals;
int drop_real = -1;
int drop_fifo = -1;
int flush_fd = -1;
int answer_fd = -1;
// A reset or power-off is under way: init's SIGTERM that may follow is its end.
bool going = false;

// A process of the camera: its pid and parent.
struct Process {
    pid_t pid;
    pid_t parent;
};
constexpr std::size_t kMaxProcesses = 4096;
std::array<Process, kMaxProcesses> processes{};
std::size_t process_count = 0;

// The command name of pid; false when it is gone.
bool read_comm(pid_t pid, char (&comm)[32]) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/comm", pid);
    camsim_read_line(path, comm, sizeof comm);
    return comm[0] != '\0';
}

// Every process of the camera with its parent, as /proc has them now.
void list_processes() {
    process_count = 0;
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return;
    while (const dirent *entry = readdir(proc)) {
        const pid_t pid = atoi(entry->d_name);
        if (pid <= 0 || process_count == processes.size()) continue;
        char path[64];
        char stat_line[512];
        snprintf(path, sizeof path, "/proc/%d/stat", pid);
        camsim_read_line(path, stat_line, sizeof stat_line);
        // "PID (COMM) S PPID ...": the name may hold blanks and parentheses.
        const char *close = strrchr(stat_line, ')');
        if (close == nullptr) continue;
        int parent = 0;
        if (sscanf(close + 1, " %*c %d", &parent) != 1) continue;
        processes[process_count++] = Process{pid, parent};
    }
    closedir(proc);
}

// Whether pid descends from this agent (as the list has it).
bool is_own(pid_t pid) {
    const pid_t self = getpid();
    for (std::size_t depth = 0; depth < process_count && pid > 1; ++depth) {
        if (pid == self) return true;
        pid_t parent = 0;
        for (std::size_t i = 0; i < process_count; ++i)
            if (processes[i].pid == pid) parent = processes[i].parent;
        pid = parent;
    }
    return false;
}

// Ends every descendant, repeated until no child is left, so one forked
// while the signals went out does not survive. Returns how many ended.
int end_own_processes() {
    int ended = 0;
    for (;;) {
        list_processes();
        const pid_t self = getpid();
        for (std::size_t i = 0; i < process_count; ++i)
            if (processes[i].pid != self && is_own(processes[i].pid)) kill(processes[i].pid, SIGKILL);
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            break;
        }
        control_job_ended(pid, status);
        ++ended;
    }
    stamps_forget_processes();
    return ended;
}

// The camera's own daemon and buttond: the run's builds take their place.
void end_firmware_copies() {
    list_processes();
    for (std::size_t i = 0; i < process_count; ++i) {
        const pid_t pid = processes[i].pid;
        char comm[32];
        if (is_own(pid) || !read_comm(pid, comm)) continue;
        for (const std::string_view name : kReplaced) {
            if (name != comm) continue;
            if (kill(pid, SIGKILL) == 0)
                camsim_event("note", "the camera's own %s (pid %d) ended: the run's build takes its place", comm, pid);
            else
                camsim_event("note", "the camera's own %s (pid %d) cannot be ended: %s", comm, pid, strerror(errno));
        }
    }
}

// The mirror's last scan and the frame that ends the stream, before the
// camera goes or the session ends: false when it did not answer in time.
bool flush_mirror(char why) {
    if (write(flush_fd, &why, 1) != 1) return false;
    pollfd answer = {answer_fd, POLLIN, 0};
    char got = 0;
    return poll(&answer, 1, kFlushWaitMs) == 1 && read(answer_fd, &got, 1) == 1;
}

// A FIFO over /proc/sys/vm/drop_caches (in the view only): the writes come
// to this agent.
void relay_drop_caches() {
    drop_real = open(kDropCaches, O_WRONLY | O_CLOEXEC);
    unlink(kDropFifo);
    if (drop_real < 0 || mkfifo(kDropFifo, 0600) != 0 ||
        mount(kDropFifo, kDropCaches, nullptr, MS_BIND, nullptr) != 0) {
        camsim_event("note", "drop_caches cannot be relayed: %s", strerror(errno));
        return;
    }
    drop_fifo = drop_relay_open();
}

// The session ends with the camera on: every process of the run ends.
[[noreturn]] void session_ends(const char *why, char flush) {
    stamps_settle();
    const int ended = end_own_processes();
    stamps_read();
    camsim_event("device-ends", "camera\t(%s), %d processes ended", why, ended);
    camsim_write_whole(run_paths::kPower, "gone\n");
    flush_mirror(flush);
    _exit(0);
}

// "ID quit": everything of the run ends, the answer, the mirror's last scan.
[[noreturn]] void quit(const char *id) {
    stamps_settle();
    const int ended = end_own_processes();
    control_answer(id, nullptr, 0);
    stamps_read();
    camsim_event("device-ends", "camera\t(quit), %d processes ended", ended);
    camsim_write_whole(run_paths::kPower, "gone\n");
    flush_mirror(kFlushQuit);
    _exit(0);
}

// The power shim's signal: the camera resets (reset) or goes off at once
// once the shim is answered. The records first, the control jobs' status,
// the event, the mirror's last scan, then the answer.
void power_coming(pid_t shim, bool reset) {
    going = true;
    stamps_settle();
    control_jobs_end_all(kKilledJobStatus);
    if (!reset) camsim_write_whole(run_paths::kPower, "off\n");
    camsim_event("ended", "%s\tevery process ends (%s)", reset ? "reboot" : "power off",
                 reset ? "the camera resets" : "the camera goes off");
    stamps_read();
    if (!flush_mirror(reset ? kFlushReboot : kFlushPowerOff))
        fprintf(stderr, "camsim-remote: the mirror did not answer the flush in time\n");
    if (shim > 0) kill(shim, SIGUSR1);
}

void boot() {
    end_firmware_copies();
    // Truncated first, as camsim-init starts every self-check afresh.
    const int log = open(run_paths::kSelfcheckLog, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log >= 0) close(log);
    if (!camsim_self_check_passes(kRemoteSelfCheck, run_paths::kSelfcheckLog, handled_signals)) {
        camsim_event("note", "selfcheck FAILED, see %s: nothing is started", run_paths::kSelfcheckLog);
        session_ends("selfcheck failed", kFlushFailed);
    }
    camsim_reset_outputs();
    stamps_read();
    char text[32];
    camsim_read_line(run_paths::kBoots, text, sizeof text);
    const int boots = atoi(text) + 1;
    camsim_write_number(run_paths::kBoots, boots);
    camsim_write_whole(run_paths::kPower, "on\n");
    camsim_event("boot", "%d", boots);
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>(kBootScript), nullptr};
    if (camsim_spawn("/bin/sh", argv, run_paths::kConsoleLog, handled_signals) < 0)
        camsim_event("note", "boot %d: cannot start the start-up script", boots);
}

void write_pid_file() {
    char text[32];
    snprintf(text, sizeof text, "%d\n", getpid());
    camsim_write_whole(kPidFile, text);
}

// Standard input from nowhere, standard output to the diagnostics: the
// session's output is the mirror's stream alone.
void detach_from_stream() {
    const int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (none >= 0) {
        dup2(none, 0);
        close(none);
    }
    dup2(2, 1);
}

// The signals that came: the shim's, the camera's init's, the session's end.
void take_signals(int signals) {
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
            case SIGTERM:
                // The camera's init ends every process: after the shim's
                // request that is the reset itself, else it is recorded.
                if (!going) {
                    stamps_settle();
                    camsim_event("ended", "reboot\tevery process ends (the camera's init ends them)");
                    flush_mirror(kFlushReboot);
                }
                _exit(0);
            default:
                if (!going) session_ends("the session was ended by a signal", kFlushQuit);
        }
    }
}

}  // namespace

void agent_run(int control, int flush, int answer) {
    flush_fd = flush;
    answer_fd = answer;
    detach_from_stream();
    for (const auto &[name, value] : kEnvironment) setenv(name, value, 1);
    if (chdir("/") != 0) _exit(1);
    sigemptyset(&handled_signals);
    for (const int sig : {SIGCHLD, SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled_signals, sig);
    sigprocmask(SIG_BLOCK, &handled_signals, nullptr);
    const int signals = signalfd(-1, &handled_signals, SFD_CLOEXEC | SFD_NONBLOCK);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    fcntl(control, F_SETFL, fcntl(control, F_GETFL) | O_NONBLOCK);
    mkdir(kRunDir, 0755);
    relay_drop_caches();
    write_pid_file();
    control_jobs_close_last_boot();
    if (signals < 0) {
        camsim_event("note", "camsim-remote: no signals: %s", strerror(errno));
        session_ends("no signals", kFlushFailed);
    }
    const int nand_log = watch_nand_log();
    if (!stamps_start()) camsim_event("note", "cannot watch the records: %s (nothing is stamped)", strerror(errno));
    boot();
    static ControlInput input;
    const ControlReader reader = {"camsim-remote", &handled_signals, quit};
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
        // The host went away (the mirror closed the pipe): the run ends, the camera stays on.
        if ((watched[1].revents & (POLLIN | POLLHUP)) == POLLHUP) {
            if (!going) session_ends("the host went away", kFlushQuit);
            // The camera goes down meanwhile: the pipe is no longer watched.
            close(control);
            control = -1;
        }
        if ((watched[0].revents & POLLIN) == 0) continue;
        take_signals(signals);
        camsim_reap_children(true);
    }
}
