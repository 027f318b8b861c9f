#include "camsim/core/record_stamps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "camsim/core/events.h"
#include "camsim/core/run_paths.h"
#include "platform_host/journal.h"

namespace {

constexpr const char *kStampedPath = run_paths::kStamped;
constexpr const char *kGpioDir = run_paths::kGpio;
constexpr const char *kNandDir = "/mnt/nand";
constexpr const char *kWatchdogLogName = "watchdog.log";

constexpr std::size_t kLineBytes = 4096;
constexpr int kGpioLines = 256;
constexpr int kUnknownLevel = INT_MIN;
constexpr int kUnsetLevel = INT_MIN + 1;

// A start is looked for every 5 ms, for at most 200 ms after the open: the
// exec takes the new name a moment after it opens the file.
constexpr int kStartRetryMs = 5;
constexpr long long kStartSearchNs = 200LL * 1000 * 1000;
constexpr std::size_t kKnownPids = 16;

// A record followed from where it was last read; a line is stamped with the
// moment its first byte came in.
struct Followed {
    const char *path;
    const char *kind;
    // Stamped with the kernel's time of the last write, not the time of the
    // read: watchdog.log is written by a shell whose next command (the start
    // of the program) comes within milliseconds, sooner than a busy machine
    // may wake this reader.
    bool by_write_time;
    int fd;
    off_t read_to;
    char partial[kLineBytes];
    std::size_t partial_length;
    timespec partial_since;
};

std::array<Followed, 2> followed = {{
    {run_paths::kConsoleLog, "out", false, -1, 0, {}, 0, {}},
    {"/mnt/nand/watchdog.log", "log", true, -1, 0, {}, 0, {}},
}};
Followed &console_log = followed[0];
Followed &watchdog_log = followed[1];

// A real program whose start is recorded: the pids of it last seen, and
// when its file was last opened while no new process of it has been found.
struct Started {
    const char *name;
    const char *path;
    int wd;
    std::array<int, kKnownPids> known;
    bool pending;
    timespec opened;
};

std::array<Started, 2> started = {{
    {"daemon", "/usr/app/bin/daemon", -1, {}, false, {}},
    {"buttond", "/usr/app/bin/buttond", -1, {}, false, {}},
}};

int inotify_fd = -1;
int stamped_fd = -1;
int console_wd = -1;
int gpio_wd = -1;
int nand_wd = -1;
int gpio_dir_fd = -1;
std::array<int, kGpioLines> gpio_levels;

// A line of a followed file as one record of its kind, the whole line one field.
void stamp_text(const timespec &when, const char *kind, std::string_view text) {
    char field[kLineBytes + 1];
    const std::size_t length = camsim_field(field, sizeof field, text);
    // The stamped record is the report: a failure has nowhere to go.
    camsim_record_to(stamped_fd, when, kind, std::string_view(field, length));
}

// A line of the console log that starts with the record mark is a record
// the program wrote between its printed lines, its class and fields TAB
// separated ("plat", the platform's calls; "shell", its shell commands):
// they are copied as they are. One that is no such record is a line of text.
void end_line(Followed &file) {
    if (file.partial_length == 0) return;
    const std::string_view line(file.partial, file.partial_length);
    const std::size_t tab = line.find('\t');
    bool recorded = false;
    if (&file == &console_log && line.front() == kStdoutRecordMark && tab != std::string_view::npos) {
        const std::string_view kind = line.substr(1, tab - 1);
        const RecordClass *klass = camsim_record_class(kind);
        recorded = klass != nullptr && klass->stamped &&
                   camsim_record_to(stamped_fd, file.partial_since, kind, line.substr(tab + 1));
    }
    if (!recorded) stamp_text(file.partial_since, file.kind, line);
    file.partial_length = 0;
}

// The programs' lines end in "\n" or "\n\r": carriage returns go, so the
// "\r" after a line does not start the next one, nor take its time.
void take_bytes(Followed &file, const char *bytes, std::size_t length, const timespec &now) {
    for (std::size_t i = 0; i < length; ++i) {
        if (bytes[i] == '\r') continue;
        if (bytes[i] == '\n') {
            end_line(file);
            continue;
        }
        if (file.partial_length == 0) file.partial_since = now;
        file.partial[file.partial_length++] = bytes[i];
        if (file.partial_length == sizeof file.partial) end_line(file);
    }
}

void open_followed(Followed &file) {
    if (file.fd < 0) file.fd = open(file.path, O_RDONLY | O_CLOEXEC);
}

// What a record holds when the watch starts was there before: only what
// comes after is stamped.
void skip_to_end(Followed &file) {
    struct stat info {};
    if (file.fd >= 0 && fstat(file.fd, &info) == 0) file.read_to = info.st_size;
}

void close_followed(Followed &file) {
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    file.read_to = 0;
    file.partial_length = 0;
}

// Everything appended since the last read; a file that shrank is read anew.
void read_followed(Followed &file) {
    if (file.fd < 0) return;
    struct stat info {};
    const bool stat_ok = fstat(file.fd, &info) == 0;
    if (stat_ok && info.st_size < file.read_to) {
        file.read_to = 0;
        file.partial_length = 0;
    }
    // Each read's bytes get the moment they were read: a moment taken before
    // a read, or kept from an earlier read of this loop, could be earlier than
    // a line written in between, and than the record its program wrote
    // before that line. The write time (the file's, as it was before the
    // first read) stamps only the first read's bytes.
    bool first = true;
    char buffer[kLineBytes];
    for (;;) {
        const ssize_t got = pread(file.fd, buffer, sizeof buffer, file.read_to);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        timespec now = camsim_now();
        const bool written_before = info.st_mtim.tv_sec < now.tv_sec ||
                                    (info.st_mtim.tv_sec == now.tv_sec && info.st_mtim.tv_nsec < now.tv_nsec);
        if (first && file.by_write_time && stat_ok && written_before) now = info.st_mtim;
        first = false;
        file.read_to += got;
        take_bytes(file, buffer, static_cast<std::size_t>(got), now);
    }
}

bool all_digits(std::string_view name) {
    if (name.empty() || name.size() > 3) return false;
    return std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; });
}

// A GPIO line's level as its file holds it; kUnsetLevel when it is gone.
int read_level(const char *name) {
    char path[128];
    snprintf(path, sizeof path, "%s/%s", kGpioDir, name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kUnsetLevel;
    char text[32] = {};
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return kUnsetLevel;
    return atoi(text);
}

// Only the indicator lines, which the programs write: the key's line is
// the simulator's own, and an open of it would look like a poll of the key
// to whoever watches the files (bench/programs.sh).
bool output_line(int line) { return line >= 82 && line <= 85; }

// A level that changed is stamped; the levels found at the start are only taken in.
void note_level(const char *name, bool stamp = true) {
    if (!all_digits(name)) return;
    const int line = atoi(name);
    if (line >= kGpioLines || !output_line(line)) return;
    const int level = read_level(name);
    if (level == gpio_levels[static_cast<std::size_t>(line)]) return;
    gpio_levels[static_cast<std::size_t>(line)] = level;
    if (!stamp) return;
    char fields[64];
    const int length = level == kUnsetLevel ? snprintf(fields, sizeof fields, "%d\tunset", line)
                                            : snprintf(fields, sizeof fields, "%d\t%d", line, level);
    camsim_record_to(stamped_fd, camsim_now(), "gpio", std::string_view(fields, static_cast<std::size_t>(length)));
}

void take_in_levels() {
    DIR *dir = opendir(kGpioDir);
    if (dir == nullptr) return;
    while (const dirent *entry = readdir(dir)) note_level(entry->d_name, false);
    closedir(dir);
}

bool read_comm(int pid, char *out, std::size_t size) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/comm", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t got = read(fd, out, size - 1);
    close(fd);
    if (got <= 0) return false;
    out[got] = '\0';
    out[strcspn(out, "\n")] = '\0';
    return true;
}

bool known(const Started &program, int pid) { return std::ranges::find(program.known, pid) != program.known.end(); }

// The processes now named as the program: a new one is its start. The
// known set is what the scan found, so pids of ended processes drop out.
void look_for_start(Started &program) {
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return;
    std::array<int, kKnownPids> now{};
    std::size_t count = 0;
    while (const dirent *entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const int pid = atoi(entry->d_name);
        char comm[32];
        if (!read_comm(pid, comm, sizeof comm) || strcmp(comm, program.name) != 0) continue;
        if (program.pending && !known(program, pid)) {
            camsim_event_at(program.opened, "start", "%s\t%d\t", program.name, pid);
            program.pending = false;
        }
        if (count < now.size()) now[count++] = pid;
    }
    closedir(proc);
    program.known = now;
}

void look_for_pending_starts() {
    const timespec now = camsim_now();
    for (Started &program : started) {
        if (!program.pending) continue;
        look_for_start(program);
        const long long waited = static_cast<long long>(now.tv_sec - program.opened.tv_sec) * 1000000000LL +
                                 (now.tv_nsec - program.opened.tv_nsec);
        if (waited > kStartSearchNs) program.pending = false;  // opened, but not for a start
    }
}

void take_event(const inotify_event &event) {
    if (event.wd == console_wd) {
        // A program prints only once it runs: a start still looked for is
        // there now, and is recorded before the lines it may have printed.
        for (Started &program : started)
            if (program.pending) look_for_start(program);
        read_followed(console_log);
    } else if (event.wd == gpio_wd && event.len > 0) {
        note_level(event.name);
    } else if (event.wd == nand_wd && event.len > 0 && strcmp(event.name, kWatchdogLogName) == 0) {
        if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
            read_followed(watchdog_log);
            close_followed(watchdog_log);
        } else {
            open_followed(watchdog_log);
            read_followed(watchdog_log);
        }
    } else {
        for (Started &program : started) {
            if (event.wd != program.wd) continue;
            if (!program.pending) program.opened = camsim_now();
            program.pending = true;
        }
    }
}

void touch(const char *path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
}

}  // namespace

bool stamps_start() {
    gpio_levels.fill(kUnknownLevel);
    inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stamped_fd = open(kStampedPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (inotify_fd < 0 || stamped_fd < 0) return false;
    // The records the programs append to exist from the start, so they can
    // be watched; they and the GPIO directory stay open before the watches
    // are set. A 9p share without a cache (the emulated board's /sim) makes
    // a new inode for a name that nothing holds open, and a watch would be
    // left on the old one.
    touch(console_log.path);
    for (Followed &file : followed) {
        open_followed(file);
        skip_to_end(file);
    }
    gpio_dir_fd = open(kGpioDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    console_wd = inotify_add_watch(inotify_fd, console_log.path, IN_MODIFY);
    gpio_wd = inotify_add_watch(inotify_fd, kGpioDir, IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM);
    nand_wd = inotify_add_watch(inotify_fd, kNandDir, IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM);
    for (Started &program : started) program.wd = inotify_add_watch(inotify_fd, program.path, IN_OPEN);
    take_in_levels();
    return true;
}

int stamps_fd() { return inotify_fd; }

int stamps_timeout_ms() {
    for (const Started &program : started)
        if (program.pending) return kStartRetryMs;
    return -1;
}

void stamps_read() {
    if (inotify_fd < 0) return;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t got = read(inotify_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            take_event(*event);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    look_for_pending_starts();
}

void stamps_settle() {
    stamps_read();
    for (Started &program : started)
        if (program.pending) look_for_start(program);
}

void stamps_forget_processes() {
    for (Started &program : started) {
        program.pending = false;
        program.known.fill(0);
    }
}
