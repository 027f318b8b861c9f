// The agents' copy of the NAND's watchdog.log (camsim/core/nand_log.h).
#include "camsim/core/nand_log.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "camsim/core/io.h"

namespace {

constexpr const char *kNandLog = "/mnt/nand/watchdog.log";
constexpr const char *kNandLogName = "watchdog.log";
constexpr const char *kNandLogCopy = "/sim/log/nand-watchdog.log";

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
        camsim_write_whole(kNandLogCopy, "");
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

}  // namespace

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
