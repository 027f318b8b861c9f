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
// ended, to /sim/ctl/out/ID.rc.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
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

constexpr const char *kSelfCheck = "/opt/camsim/src/device/selfcheck.sh";
constexpr const char *kBootScript = "/opt/camsim/src/device/boot.sh";
constexpr const char *kCtlScript = "/opt/camsim/src/device/ctl.sh";
constexpr const char *kCtlFifo = "/sim/ctl/fifo";
constexpr const char *kCtlOutDir = "/sim/ctl/out";
constexpr const char *kEvents = "/sim/log/events";
constexpr const char *kPowerState = "/sim/state/power";
constexpr const char *kBootCount = "/sim/state/boots";

constexpr size_t kMaxJobs = 64;
constexpr size_t kMaxWords = 32;
constexpr size_t kIdBytes = 32;
constexpr size_t kLineBytes = 4096;

struct CtlJob {
    pid_t pid;
    char id[kIdBytes];
};

std::array<CtlJob, kMaxJobs> jobs{};
int boot_count = 0;
bool powered = false;
sigset_t handled_signals;

// "<seconds>.<milliseconds> " of the wall clock, the prefix of every record.
int stamp(char *out, size_t size) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return snprintf(out, size, "%lld.%03ld ", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000000);
}

// One record line in the simulator's event log, written with one write(2).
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

// Children start with the signal mask of a fresh process.
void reset_child_signals() {
    sigprocmask(SIG_UNBLOCK, &handled_signals, nullptr);
}

void read_comm(pid_t pid, char *out, size_t size) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/comm", pid);
    out[0] = '\0';
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t got = read(fd, out, size - 1);
    close(fd);
    if (got <= 0) return;
    out[got] = '\0';
    char *newline = strchr(out, '\n');
    if (newline != nullptr) *newline = '\0';
}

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

// Reaps every child that has ended; records how the camera's processes
// ended (name, pid, exit status or signal) while their zombie still has its name.
void reap_children(bool record) {
    for (;;) {
        siginfo_t info{};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
        const pid_t pid = info.si_pid;
        char comm[32];
        read_comm(pid, comm, sizeof comm);
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return;
        if (is_job(pid)) {
            finish_job(pid, status);
            continue;
        }
        // The shells of system() and their sleeps come and go all the time.
        if (!record || strcmp(comm, "sh") == 0 || strcmp(comm, "sleep") == 0) continue;
        if (WIFEXITED(status))
            event("exit %s %d status %d", comm, pid, WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            event("exit %s %d signal %d", comm, pid, WTERMSIG(status));
    }
}

// Every other process of the namespace ends: kill(-1) from pid 1 reaches
// all of them. Repeated until nothing is left, so a process forked while
// the first signal went out does not survive.
int end_all_processes() {
    int ended = 0;
    for (;;) {
        kill(-1, SIGKILL);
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

bool self_check_passes() {
    char *const argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>(kSelfCheck), nullptr};
    const pid_t pid = spawn("/bin/sh", argv, "/sim/log/selfcheck.log");
    if (pid < 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void fresh_tmp() {
    umount2("/tmp", MNT_DETACH);
    if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        event("cannot mount a fresh /tmp: %s", strerror(errno));
}

[[noreturn]] void shut_down(int code, const char *why, int ended_before = 0) {
    const int ended = ended_before + end_all_processes();
    event("sandbox ends (%s), %d processes ended", why, ended);
    write_whole(kPowerState, "gone\n");
    exit(code);
}

void boot() {
    // The guards are proven before anything of the camera runs, every boot.
    if (!self_check_passes()) {
        event("selfcheck FAILED, see /sim/log/selfcheck.log: nothing is started");
        shut_down(3, "selfcheck failed");
    }
    ++boot_count;
    write_number(kBootCount, boot_count);
    write_whole(kPowerState, "on\n");
    powered = true;
    event("boot %d", boot_count);
    char *const argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>(kBootScript), nullptr};
    if (spawn("/bin/sh", argv, "/sim/log/console.log") < 0) event("boot %d: cannot start the start-up script", boot_count);
}

void power_cycle(bool boot_again) {
    const int ended = end_all_processes();
    fresh_tmp();
    powered = false;
    write_whole(kPowerState, "off\n");
    event("%s: %d processes ended, /tmp cleared", boot_again ? "reboot" : "power off", ended);
    if (boot_again) boot();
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
    argv[count++] = const_cast<char *>("/bin/bash");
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
    if (count > first_word + 1 && strcmp(argv[first_word + 1], "quit") == 0) {
        char path[128];
        snprintf(path, sizeof path, "%s/%s.rc", kCtlOutDir, id);
        const int ended = end_all_processes();
        write_number(path, 0);
        shut_down(0, "quit", ended);
    }
    CtlJob *slot = nullptr;
    for (CtlJob &job : jobs)
        if (job.pid == 0) slot = &job;
    char output[128];
    snprintf(output, sizeof output, "%s/%s.out", kCtlOutDir, id);
    if (slot == nullptr) {
        char path[128];
        snprintf(path, sizeof path, "%s/%s.rc", kCtlOutDir, id);
        write_whole(output, "camsim-init: too many control commands at once\n");
        write_number(path, 125);
        return;
    }
    // ctl.sh gets the words after the id.
    argv[first_word] = const_cast<char *>(kCtlScript);
    const pid_t pid = spawn("/bin/bash", argv.data() + first_word - 1, output);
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

}  // namespace

int main() {
    if (getpid() != 1) {
        fprintf(stderr, "camsim-init: runs only as pid 1 of the device sandbox (sandbox/launch.sh starts it)\n");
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
    boot();
    char pending[kLineBytes];
    size_t used = 0;
    for (;;) {
        std::array<pollfd, 2> watched = {{{signals, POLLIN, 0}, {control, POLLIN, 0}}};
        if (poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) shut_down(2, "poll failed");
        if ((watched[1].revents & POLLIN) != 0) read_control(control, pending, used);
        if ((watched[0].revents & POLLIN) == 0) continue;
        signalfd_siginfo info{};
        bool reboot_asked = false;
        bool poweroff_asked = false;
        while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            switch (info.ssi_signo) {
                case SIGUSR1: reboot_asked = true; break;
                case SIGUSR2: poweroff_asked = true; break;
                case SIGCHLD: break;
                default: shut_down(0, "signal");
            }
        }
        reap_children(powered);
        if (reboot_asked)
            power_cycle(true);
        else if (poweroff_asked)
            power_cycle(false);
    }
}
