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
// (sandbox/control_line.h) runs nothing: its answer says why, status 2.
//
// It also stamps the programs' output, the platform journal, watchdog.log
// and the GPIO levels as they are written (init_watch.h).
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

#include "sandbox/control_line.h"
#include "sandbox/init_watch.h"
#include "sandbox/sim_events.h"

namespace {

constexpr const char *kSelfCheck = "/opt/camsim/src/device/selfcheck.sh";
constexpr const char *kBootScript = "/opt/camsim/src/device/boot.sh";
constexpr const char *kCtlScript = "/opt/camsim/src/device/ctl.sh";
constexpr const char *kCtlFifo = "/sim/ctl/fifo";
constexpr const char *kCtlOutDir = "/sim/ctl/out";
constexpr const char *kPowerState = "/sim/state/power";
constexpr const char *kBootCount = "/sim/state/boots";
constexpr const char *kGpioDir = "/sim/platform/gpio";
// The indicator pairs' lines: outputs, which lose their level at power-on.
constexpr std::array<int, 4> kOutputLines = {82, 83, 84, 85};
constexpr int kUsageStatus = 2;

constexpr size_t kMaxJobs = 64;

struct CtlJob {
    pid_t pid;
    char id[kControlIdBytes];
};

std::array<CtlJob, kMaxJobs> jobs{};
int boot_count = 0;
bool powered = false;
sigset_t handled_signals;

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
    // A program that ends at once is found started before it is reaped.
    watch_settle();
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
            sim_event("exit %s %d status %d", comm, pid, WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            sim_event("exit %s %d signal %d", comm, pid, WTERMSIG(status));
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

// At power-on a board's GPIO outputs are unset, whatever they were: the
// stand-in's files go (a power-off leaves them as they were last set).
void reset_outputs() {
    for (const int line : kOutputLines) {
        char path[64];
        snprintf(path, sizeof path, "%s/%d", kGpioDir, line);
        unlink(path);
    }
}

void fresh_tmp() {
    umount2("/tmp", MNT_DETACH);
    if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        sim_event("cannot mount a fresh /tmp: %s", strerror(errno));
}

[[noreturn]] void shut_down(int code, const char *why, int ended_before = 0) {
    watch_settle();
    const int ended = ended_before + end_all_processes();
    watch_read();
    sim_event("sandbox ends (%s), %d processes ended", why, ended);
    write_whole(kPowerState, "gone\n");
    exit(code);
}

void boot() {
    // The guards are proven before anything of the camera runs, every boot.
    if (!self_check_passes()) {
        sim_event("selfcheck FAILED, see /sim/log/selfcheck.log: nothing is started");
        shut_down(3, "selfcheck failed");
    }
    reset_outputs();
    watch_read();
    ++boot_count;
    write_number(kBootCount, boot_count);
    write_whole(kPowerState, "on\n");
    powered = true;
    sim_event("boot %d", boot_count);
    char *const argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>(kBootScript), nullptr};
    if (spawn("/bin/sh", argv, "/sim/log/console.log") < 0) sim_event("boot %d: cannot start the start-up script", boot_count);
}

void power_cycle(bool boot_again) {
    watch_settle();
    const int ended = end_all_processes();
    watch_forget_processes();
    // What the ended processes wrote last comes before the reboot's record.
    watch_read();
    fresh_tmp();
    powered = false;
    write_whole(kPowerState, "off\n");
    sim_event("%s: %d processes ended, /tmp cleared", boot_again ? "reboot" : "power off", ended);
    if (boot_again) boot();
}

bool valid_id(std::string_view id) {
    if (id.empty() || id.size() >= kControlIdBytes) return false;
    for (const char c : id) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain) return false;
    }
    return id.front() != '.';
}

void output_path(char (&path)[128], const char *id, const char *suffix) {
    snprintf(path, sizeof path, "%s/%s.%s", kCtlOutDir, id, suffix);
}

// The answer to a line that runs nothing: its text, then its status.
void answer(const char *id, const char *text, int status) {
    char path[128];
    output_path(path, id, "out");
    write_whole(path, text);
    output_path(path, id, "rc");
    write_number(path, status);
}

// The id of a line cut short: its first word, if it is whole and valid.
bool leading_id(const char *line, size_t length, char (&id)[kControlIdBytes]) {
    size_t end = 0;
    while (end < length && end < sizeof id && line[end] != ' ' && line[end] != '\t') ++end;
    if (end == length || end == sizeof id) return false;
    memcpy(id, line, end);
    id[end] = '\0';
    return valid_id(id);
}

void run_control_line(char *line) {
    std::array<char *, kMaxControlWords + 4> argv{};
    size_t count = 0;
    argv[count++] = const_cast<char *>("/bin/sh");
    argv[count++] = const_cast<char *>(kCtlScript);
    const size_t first_word = count;
    char *save = nullptr;
    bool too_many = false;
    for (char *word = strtok_r(line, " \t\r", &save); word != nullptr; word = strtok_r(nullptr, " \t\r", &save)) {
        if (count == argv.size() - 1) {
            too_many = true;
            break;
        }
        argv[count++] = word;
    }
    if (count == first_word) return;
    const char *id = argv[first_word];
    if (!valid_id(id)) {
        sim_event("control line with a bad id ignored");
        return;
    }
    if (too_many) {
        char text[128];
        snprintf(text, sizeof text, "camsim-init: a control line holds at most %zu words after its id\n", kMaxControlWords);
        answer(id, text, kUsageStatus);
        return;
    }
    if (count > first_word + 1 && strcmp(argv[first_word + 1], "quit") == 0) {
        char path[128];
        output_path(path, id, "rc");
        const int ended = end_all_processes();
        write_number(path, 0);
        shut_down(0, "quit", ended);
    }
    CtlJob *slot = nullptr;
    for (CtlJob &job : jobs)
        if (job.pid == 0) slot = &job;
    if (slot == nullptr) {
        answer(id, "camsim-init: too many control commands at once\n", 125);
        return;
    }
    char output[128];
    output_path(output, id, "out");
    // ctl.sh gets the words after the id.
    argv[first_word] = const_cast<char *>(kCtlScript);
    const pid_t pid = spawn("/bin/sh", argv.data() + first_word - 1, output);
    if (pid < 0) return;
    slot->pid = pid;
    snprintf(slot->id, sizeof slot->id, "%s", id);
}

// Control lines as they come. A line longer than kControlLineBytes runs
// nothing, not even its tail: it is answered when it overflows and dropped
// up to its newline.
struct ControlInput {
    char pending[kControlLineBytes];
    size_t used = 0;
    bool dropping = false;
};

void refuse_long_line(ControlInput &in) {
    char id[kControlIdBytes];
    if (leading_id(in.pending, in.used, id)) {
        char text[128];
        snprintf(text, sizeof text, "camsim-init: control line too long (at most %zu bytes)\n", kControlLineBytes);
        answer(id, text, kUsageStatus);
    } else {
        sim_event("control line too long, without an id: ignored");
    }
}

void read_control(int fd, ControlInput &in) {
    for (;;) {
        const ssize_t got = read(fd, in.pending + in.used, sizeof in.pending - in.used);
        if (got <= 0) return;
        in.used += static_cast<size_t>(got);
        for (;;) {
            char *newline = static_cast<char *>(memchr(in.pending, '\n', in.used));
            if (newline == nullptr) break;
            *newline = '\0';
            if (!in.dropping) run_control_line(in.pending);
            in.dropping = false;
            const size_t consumed = static_cast<size_t>(newline - in.pending) + 1;
            memmove(in.pending, in.pending + consumed, in.used - consumed);
            in.used -= consumed;
        }
        if (in.used == sizeof in.pending) {
            if (!in.dropping) refuse_long_line(in);
            in.dropping = true;
            in.used = 0;
        }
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
    if (!watch_start()) sim_event("cannot watch the records: %s (nothing is stamped)", strerror(errno));
    boot();
    static ControlInput input;
    for (;;) {
        std::array<pollfd, 3> watched = {{{signals, POLLIN, 0}, {control, POLLIN, 0}, {watch_fd(), POLLIN, 0}}};
        if (poll(watched.data(), watched.size(), watch_timeout_ms()) < 0 && errno != EINTR) shut_down(2, "poll failed");
        // Records first: what was written before a reboot or a reaping is
        // stamped before it.
        watch_read();
        if ((watched[1].revents & POLLIN) != 0) read_control(control, input);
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
