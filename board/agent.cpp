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
//   the real file (opened before the bind) and to /sim/log/drop_caches.
// - The NAND is an image only the board's kernel reads: what its
//   watchdog.log holds at each boot, and every line appended to it later,
//   is copied to /sim/log/nand-watchdog.log for the console's stream.
// - It runs the self-check, counts the boot and starts the camera's start-up
//   script, then runs the control lines that arrive on the virtio serial
//   port "camsim.ctl": "ID WORD..." runs ctl.sh WORD..., its output to
//   /sim/ctl/out/ID.out and its exit status, once it has ended, to ID.rc.
//   "ID quit" ends every process, unmounts the NAND and powers the board off.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/reboot.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr const char *kSelfCheck = "/etc/camsim/selfcheck.sh";
constexpr const char *kBootScript = "/opt/camsim/src/device/boot.sh";
constexpr const char *kCtlScript = "/opt/camsim/src/device/ctl.sh";
constexpr const char *kPortName = "camsim.ctl";
constexpr const char *kCtlOutDir = "/sim/ctl/out";
constexpr const char *kEvents = "/sim/log/events";
constexpr const char *kPowerLog = "/sim/log/power.log";
constexpr const char *kPowerState = "/sim/state/power";
constexpr const char *kBootCount = "/sim/state/boots";
constexpr const char *kClockProbe = "/sim/state/clock";
constexpr const char *kDropCaches = "/proc/sys/vm/drop_caches";
constexpr const char *kDropFifo = "/run/camsim/drop_caches";
constexpr const char *kDropRecord = "/sim/log/drop_caches";
constexpr const char *kNand = "/mnt/nand";
constexpr const char *kNandLog = "/mnt/nand/watchdog.log";
constexpr const char *kNandLogName = "watchdog.log";
constexpr const char *kNandLogCopy = "/sim/log/nand-watchdog.log";
// Only the board's kernel is started with it (board/launch.sh).
constexpr std::string_view kBoardMarker = "camsim.board=1";

constexpr size_t kMaxJobs = 64;
constexpr size_t kMaxWords = 32;
constexpr size_t kIdBytes = 32;
constexpr size_t kLineBytes = 4096;
constexpr int kClockRounds = 5;
// What a job killed by a reset or power-off reports, as under camsim-init.
constexpr int kKilledStatus = 128 + SIGKILL;

struct CtlJob {
    pid_t pid;
    char id[kIdBytes];
};

std::array<CtlJob, kMaxJobs> jobs{};
sigset_t handled_signals;

int stamp(char *out, size_t size) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return snprintf(out, size, "%lld.%03ld ", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000000);
}

void event(const char *format, ...) __attribute__((format(printf, 1, 2)));
void event(const char *format, ...) {
    char line[512];
    int used = stamp(line, sizeof line);
    va_list args;
    va_start(args, format);
    used += vsnprintf(line + used, sizeof line - static_cast<size_t>(used) - 1, format, args);
    va_end(args);
    if (used > static_cast<int>(sizeof line) - 2) used = static_cast<int>(sizeof line) - 2;
    line[used++] = '\n';
    const int fd = open(kEvents, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, line, static_cast<size_t>(used)) < 0) {
        // Nothing to report it to: the event log is the report.
    }
    close(fd);
}

// Writes text to path through a temporary file, so a reader never sees half of it.
void write_whole(const char *path, const char *text) {
    char temporary[256];
    snprintf(temporary, sizeof temporary, "%s.new", path);
    const int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const size_t length = strlen(text);
    const bool written = write(fd, text, length) == static_cast<ssize_t>(length);
    close(fd);
    if (written) rename(temporary, path);
}

void write_number(const char *path, int value) {
    char text[32];
    snprintf(text, sizeof text, "%d\n", value);
    write_whole(path, text);
}

// The first line of a small file, without its newline; empty when unreadable.
void read_line(const char *path, char *out, size_t size) {
    out[0] = '\0';
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t got = read(fd, out, size - 1);
    close(fd);
    if (got <= 0) return;
    out[got] = '\0';
    out[strcspn(out, "\n")] = '\0';
}

bool on_the_board() {
    char cmdline[1024];
    read_line("/proc/cmdline", cmdline, sizeof cmdline);
    const std::string_view words(cmdline);
    for (size_t start = 0; start < words.size();) {
        size_t end = words.find(' ', start);
        if (end == std::string_view::npos) end = words.size();
        if (words.substr(start, end - start) == kBoardMarker) return true;
        start = end + 1;
    }
    return false;
}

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
}

int drop_real = -1;
int drop_fifo = -1;

// A FIFO over /proc/sys/vm/drop_caches: the writes come to this agent.
void relay_drop_caches() {
    drop_real = open(kDropCaches, O_WRONLY | O_CLOEXEC);
    mkdir("/run/camsim", 0755);
    unlink(kDropFifo);
    if (drop_real < 0 || mkfifo(kDropFifo, 0600) != 0 || mount(kDropFifo, kDropCaches, nullptr, MS_BIND, nullptr) != 0) {
        event("drop_caches cannot be relayed: %s", strerror(errno));
        return;
    }
    drop_fifo = open(kDropFifo, O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

// Each line that arrived: to the kernel, and recorded as the recording file
// of the namespace sandbox holds it (the last value written).
void read_drop_caches() {
    char text[256];
    const ssize_t got = read(drop_fifo, text, sizeof text - 1);
    if (got <= 0) return;
    text[got] = '\0';
    char *save = nullptr;
    const char *last = nullptr;
    for (char *line = strtok_r(text, "\n", &save); line != nullptr; line = strtok_r(nullptr, "\n", &save)) {
        char value[64];
        const int length = snprintf(value, sizeof value, "%s\n", line);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof value) continue;
        if (pwrite(drop_real, value, static_cast<size_t>(length), 0) < 0) event("drop_caches %s: %s", line, strerror(errno));
        last = line;
    }
    if (last == nullptr) return;
    char record[64];
    snprintf(record, sizeof record, "%s\n", last);
    const int fd = open(kDropRecord, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, record, strlen(record)) < 0) {
        // The record is the only report.
    }
    close(fd);
}

// How much of the NAND's watchdog.log the copy holds.
off_t log_copied = 0;

// Appends what the NAND's log gained to the copy; starts the copy afresh
// when the log is new or shorter than what was copied.
void copy_nand_log(bool afresh) {
    const int from = open(kNandLog, O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (from < 0 || fstat(from, &status) != 0) {
        if (from >= 0) close(from);
        if (afresh) write_whole(kNandLogCopy, "");
        log_copied = 0;
        return;
    }
    if (afresh || status.st_size < log_copied) {
        write_whole(kNandLogCopy, "");
        log_copied = 0;
    }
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

int watch_nand_log() {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd >= 0 && inotify_add_watch(fd, kNand, IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE) < 0) {
        close(fd);
        return -1;
    }
    copy_nand_log(true);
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

void reset_child_signals() { sigprocmask(SIG_UNBLOCK, &handled_signals, nullptr); }

int status_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

void finish_job(pid_t pid, int status) {
    for (CtlJob &job : jobs) {
        if (job.pid != pid) continue;
        char path[128];
        snprintf(path, sizeof path, "%s/%s.rc", kCtlOutDir, job.id);
        write_number(path, status_code(status));
        job.pid = 0;
        return;
    }
}

bool is_job(pid_t pid) {
    for (const CtlJob &job : jobs)
        if (job.pid == pid) return true;
    return false;
}

void reap_children() {
    for (;;) {
        siginfo_t info{};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
        const pid_t pid = info.si_pid;
        char path[64];
        char comm[32];
        snprintf(path, sizeof path, "/proc/%d/comm", pid);
        read_line(path, comm, sizeof comm);
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return;
        if (is_job(pid)) {
            finish_job(pid, status);
            continue;
        }
        // The shells of system() and their sleeps come and go all the time.
        if (strcmp(comm, "sh") == 0 || strcmp(comm, "sleep") == 0) continue;
        if (WIFEXITED(status))
            event("exit %s %d status %d", comm, pid, WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            event("exit %s %d signal %d", comm, pid, WTERMSIG(status));
    }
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
        if (access(path, F_OK) != 0) write_number(path, kKilledStatus);
    }
    closedir(dir);
}

pid_t spawn(const char *path, char *const argv[], const char *output) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    reset_child_signals();
    setsid();
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    if (output != nullptr) {
        const int out = open(output, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
    }
    execv(path, argv);
    _exit(127);
}

int end_all_processes() {
    int ended = 0;
    kill(-1, SIGKILL);
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (is_job(pid)) finish_job(pid, status);
        ++ended;
    }
    return ended;
}

[[noreturn]] void power_off(const char *why, int ended) {
    sync();
    if (umount(kNand) != 0) mount(nullptr, kNand, nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
    event("board ends (%s), %d processes ended", why, ended);
    write_whole(kPowerState, "gone\n");
    sync();
    reboot(RB_POWER_OFF);
    _exit(1);
}

bool self_check_passes() {
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>(kSelfCheck), nullptr};
    const pid_t pid = spawn("/bin/sh", argv, "/sim/log/selfcheck.log");
    if (pid < 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void boot() {
    // Truncated first, as camsim-init starts every self-check afresh.
    const int log = open("/sim/log/selfcheck.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log >= 0) close(log);
    if (!self_check_passes()) {
        event("selfcheck FAILED, see /sim/log/selfcheck.log: nothing is started");
        power_off("selfcheck failed", end_all_processes());
    }
    char text[32];
    read_line(kBootCount, text, sizeof text);
    const int boots = atoi(text) + 1;
    write_number(kBootCount, boots);
    write_whole(kPowerState, "on\n");
    event("boot %d", boots);
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>(kBootScript), nullptr};
    if (spawn("/bin/sh", argv, "/sim/log/console.log") < 0) event("boot %d: cannot start the start-up script", boots);
}

bool valid_id(std::string_view id) {
    if (id.empty() || id.size() >= kIdBytes) return false;
    for (const char c : id) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain) return false;
    }
    return id.front() != '.';
}

void run_control_line(char *line) {
    std::array<char *, kMaxWords + 3> argv{};
    size_t count = 0;
    argv[count++] = const_cast<char *>("sh");
    argv[count++] = const_cast<char *>(kCtlScript);
    const size_t first_word = count;
    char *save = nullptr;
    for (char *word = strtok_r(line, " \t\r", &save); word != nullptr && count < argv.size() - 1;
         word = strtok_r(nullptr, " \t\r", &save))
        argv[count++] = word;
    if (count == first_word) return;
    const char *id = argv[first_word];
    if (!valid_id(id)) {
        event("control line with a bad id ignored");
        return;
    }
    char rc_path[128];
    char output[128];
    snprintf(rc_path, sizeof rc_path, "%s/%s.rc", kCtlOutDir, id);
    snprintf(output, sizeof output, "%s/%s.out", kCtlOutDir, id);
    if (count > first_word + 1 && strcmp(argv[first_word + 1], "quit") == 0) {
        const int ended = end_all_processes();
        write_number(rc_path, 0);
        power_off("quit", ended);
    }
    CtlJob *slot = nullptr;
    for (CtlJob &job : jobs)
        if (job.pid == 0) slot = &job;
    if (slot == nullptr) {
        write_whole(output, "camsim-agent: too many control commands at once\n");
        write_number(rc_path, 125);
        return;
    }
    // ctl.sh gets the words after the id; the shell is named sh, as BusyBox
    // knows its applet by the name it is called by.
    argv[first_word] = const_cast<char *>(kCtlScript);
    argv[first_word - 1] = const_cast<char *>("sh");
    const pid_t pid = spawn("/bin/sh", argv.data() + first_word - 1, output);
    if (pid < 0) return;
    slot->pid = pid;
    snprintf(slot->id, sizeof slot->id, "%s", id);
}

void read_control(int fd, char (&pending)[kLineBytes], size_t &used) {
    for (;;) {
        const ssize_t got = read(fd, pending + used, sizeof pending - 1 - used);
        if (got <= 0) return;
        used += static_cast<size_t>(got);
        for (;;) {
            char *newline = static_cast<char *>(memchr(pending, '\n', used));
            if (newline == nullptr) break;
            *newline = '\0';
            run_control_line(pending);
            const size_t consumed = static_cast<size_t>(newline - pending) + 1;
            memmove(pending, pending + consumed, used - consumed);
            used -= consumed;
        }
        // A line longer than the buffer is dropped whole.
        if (used == sizeof pending - 1) used = 0;
    }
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
        read_line(path, name, sizeof name);
        if (strcmp(name, kPortName) != 0) continue;
        snprintf(path, sizeof path, "/dev/%.255s", entry->d_name);
        fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        break;
    }
    closedir(dir);
    return fd;
}

// init's SIGTERM to every process: the board goes down through init
// ("poweroff" without -f). What the last power command asked decides the text.
[[noreturn]] void going_down() {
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
        write_whole(kPowerState, "off\n");
        event("power off: init ends every process");
    } else {
        event("reboot: init ends every process");
    }
    exit(0);
}

}  // namespace

int main() {
    if (!on_the_board()) {
        fprintf(stderr, "camsim-agent: runs only on the emulated board (board/launch.sh boots it)\n");
        return 2;
    }
    sigemptyset(&handled_signals);
    for (const int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled_signals, sig);
    sigprocmask(SIG_BLOCK, &handled_signals, nullptr);
    const int signals = signalfd(-1, &handled_signals, SFD_CLOEXEC | SFD_NONBLOCK);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    set_clock_from_host();
    relay_drop_caches();
    close_jobs_of_last_boot();
    const int control = open_control_port();
    if (signals < 0 || control < 0) {
        event("camsim-agent: no signals or no control port %s: %s", kPortName, strerror(errno));
        power_off("no control port", end_all_processes());
    }
    const int nand_log = watch_nand_log();
    boot();
    char pending[kLineBytes];
    size_t used = 0;
    for (;;) {
        // A descriptor of -1 is left out by poll.
        std::array<pollfd, 4> watched = {
            {{signals, POLLIN, 0}, {control, POLLIN, 0}, {drop_fifo, POLLIN, 0}, {nand_log, POLLIN, 0}}};
        if (poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) continue;
        if ((watched[3].revents & POLLIN) != 0) read_nand_log_events(nand_log);
        if ((watched[2].revents & POLLIN) != 0) read_drop_caches();
        if ((watched[1].revents & POLLIN) != 0) read_control(control, pending, used);
        // No host behind the port (between two emulators): wait for one.
        if ((watched[1].revents & (POLLIN | POLLHUP)) == POLLHUP) usleep(100000);
        if ((watched[0].revents & POLLIN) == 0) continue;
        signalfd_siginfo info{};
        while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            if (info.ssi_signo != SIGCHLD) going_down();
        reap_children();
    }
}
