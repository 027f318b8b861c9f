/*
 * Follows the regular file behind standard output from a second thread and appends what it gains
 * to another file. The thread sleeps on inotify with a time limit, then reads on to the file's
 * current end. Finishing raises the stop flag, joins the thread and reads once more. The
 * descriptors need no lock because the finishing side reads through them only after the join.
 */
#include "camsim/core/op_console_copy.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

// How often the copy looks whether it is asked to end, in ms.
constexpr int kStopCheckMs = 100;

int from_fd = -1;
int to_fd = -1;
int notify_fd = -1;
pthread_t copier;
bool copying = false;
std::atomic<bool> stop{false};

void copy_what_is_new() {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(from_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // End of file is only the end so far: from_fd keeps its offset, so the next call goes on
        // from there.
        if (got <= 0) return;
        for (ssize_t done = 0; done < got;) {
            const ssize_t written = write(to_fd, buffer + done, static_cast<size_t>(got - done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return;
            done += written;
        }
    }
}

void *copy_loop(void * /*unused*/) {
    while (!stop.load()) {
        pollfd watched = {notify_fd, POLLIN, 0};
        if (poll(&watched, 1, kStopCheckMs) > 0) {
            alignas(inotify_event) char events[1024];
            // The events serve only as a wake-up; unless the queue is emptied, the next poll would
            // return at once.
            while (read(notify_fd, events, sizeof events) > 0) {
            }
        }
        copy_what_is_new();
    }
    return nullptr;
}

}  // namespace

void start_console_copy(const char *path) {
    struct stat output {};
    if (fstat(STDOUT_FILENO, &output) != 0 || !S_ISREG(output.st_mode)) return;
    // A description of its own, read from the start: the runner's writes
    // move only its own offset.
    from_fd = open("/proc/self/fd/1", O_RDONLY | O_CLOEXEC);
    to_fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    notify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (from_fd < 0 || to_fd < 0 || notify_fd < 0 || inotify_add_watch(notify_fd, "/proc/self/fd/1", IN_MODIFY) < 0) {
        fprintf(stderr, "camsim-op: cannot copy the output into %s\n", path);
        return;
    }
    copying = pthread_create(&copier, nullptr, copy_loop, nullptr) == 0;
}

void finish_console_copy() {
    if (!copying) return;
    stop.store(true);
    pthread_join(copier, nullptr);
    // Picks up what was written after the thread's last pass.
    copy_what_is_new();
    copying = false;
}
