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

// Closes the directory on every way out.
struct DirHandle {
    DIR *dir;
    ~DirHandle() {
        if (dir != nullptr) closedir(dir);
    }
};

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
        const int length = snprintf(path, sizeof path, "%s/%s/stat", proc_root, entry->d_name);
        if (length < 0 || static_cast<size_t>(length) >= sizeof path) continue;
        if (!read_first_line(path, line)) continue;  // the process has gone
        if (strstr(line, name) != nullptr) return static_cast<int32_t>(atol(entry->d_name));
    }
    return -1;
}

int32_t find_pid_by_name(const char *name) { return find_pid_under("/proc", name); }
