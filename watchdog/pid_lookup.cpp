#include "watchdog/pid_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/os.h"

namespace {

constexpr size_t kPathBytes = 64;
constexpr size_t kLineBytes = 256;
// A comm file holds the task name and a newline; the kernel's names are at
// most 63 characters (kernel threads' names are cut to 64 bytes with the
// terminator), so a whole name always lies inside a 255-character stat line.
constexpr size_t kCommBytes = 64;

// Closes the directory on every way out.
struct DirHandle {
    DIR *dir;
    ~DirHandle() {
        if (dir != nullptr) closedir(dir);
    }
};

// The kernel writes a stat line as "PID (NAME) S F F ...": outside NAME only
// digits, '-', blanks, the two parentheses, a one-letter state and the final
// newline. A text of two or more characters with no blank, parenthesis or
// newline and one character other than a digit or '-' can therefore occur in
// the line only inside NAME, and NAME is what the comm file holds: for such a
// text the comm file gives the stat line's answer at less cost to the kernel.
bool task_name_decides(const char *name) {
    if (name[0] == '\0' || name[1] == '\0') return false;
    bool outside_numbers = false;
    for (const char *c = name; *c != '\0'; ++c) {
        if (*c == ' ' || *c == '(' || *c == ')' || *c == '\n') return false;
        if ((*c < '0' || *c > '9') && *c != '-') outside_numbers = true;
    }
    return outside_numbers;
}

enum class Answer { kMatch, kNoMatch, kUndecided };

// The comm file's answer: undecided when it cannot be opened or read, or does
// not hold one name of at most 63 characters ended by its newline (a name
// with a newline inside ends the stat line's first line early: only the stat
// line says what that first line holds).
Answer task_name_holds(const char *path, char (&comm)[kCommBytes + 1], const char *name) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Answer::kUndecided;
    // One byte more than a name can take, so a longer text shows as too long.
    const ssize_t got = read(fd, comm, sizeof comm);
    close(fd);
    if (got < 1 || static_cast<size_t>(got) > kCommBytes) return Answer::kUndecided;
    const size_t end = static_cast<size_t>(got) - 1;
    if (comm[end] != '\n' || memchr(comm, '\n', end) != nullptr) return Answer::kUndecided;
    comm[end] = '\0';
    return strstr(comm, name) != nullptr ? Answer::kMatch : Answer::kNoMatch;
}

// One line of at most kLineBytes - 1 characters, as fgets would read it.
// Read with plain open/read/close: three system calls per entry, where stdio
// adds an fstat and a buffer. Returns false when the file cannot be opened.
bool read_first_line(const char *path, char (&line)[kLineBytes]) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t got = read(fd, line, kLineBytes - 1);
    close(fd);
    if (got > 0) {
        // Like fgets, keep the text up to and including the first newline.
        const void *newline = memchr(line, '\n', static_cast<size_t>(got));
        const size_t end = newline != nullptr ? static_cast<size_t>(static_cast<const char *>(newline) - line) + 1
                                              : static_cast<size_t>(got);
        line[end] = '\0';
    }
    // An empty read leaves the buffer as it was, as a failed fgets does; the
    // stale text did not match before, so it cannot match now.
    return true;
}

}  // namespace

int32_t find_pid_under(const char *proc_root, const char *name) {
    // Cleared once per lookup, not between entries.
    char path[kPathBytes] = {};
    char line[kLineBytes] = {};
    char comm[kCommBytes + 1] = {};
    const bool by_task_name = task_name_decides(name);
    // "ROOT/" once; each entry's name and "/comm" or "/stat" are copied after it.
    const int prefix = snprintf(path, sizeof path, "%s/", proc_root);

    DirHandle proc{opendir(proc_root)};
    if (proc.dir == nullptr) {
        os_perror("can't find the '/proc' dir!\n");
        return -1;
    }
    while (const dirent *entry = readdir(proc.dir)) {
        // Process directories are the numeric ones; only the first character is tested.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        // A name too long for the path cannot be a process; its cut path could
        // name another file.
        const size_t length = static_cast<size_t>(prefix) + strlen(entry->d_name);
        if (prefix < 0 || length + sizeof "/stat" > sizeof path) continue;
        memcpy(path + prefix, entry->d_name, length - static_cast<size_t>(prefix));
        memcpy(path + length, by_task_name ? "/comm" : "/stat", sizeof "/stat");
        if (by_task_name) {
            const Answer answer = task_name_holds(path, comm, name);
            if (answer == Answer::kMatch) return static_cast<int32_t>(atol(entry->d_name));
            if (answer == Answer::kNoMatch) continue;
            memcpy(path + length, "/stat", sizeof "/stat");
        }
        if (!read_first_line(path, line)) continue;  // the process has gone
        if (strstr(line, name) != nullptr) return static_cast<int32_t>(atol(entry->d_name));
    }
    return -1;
}

int32_t find_pid_by_name(const char *name) { return find_pid_under("/proc", name); }
