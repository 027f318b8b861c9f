// camsim-standin: the camera's other programs in the simulated device.
//
// One program copied under each name of the watch table (mediahub.out,
// streamcast, dvrcore, peerlink, lanbeacon, boa): the kernel takes a
// process's command name from the file it runs, so each copy carries the
// name the watchdog looks for in /proc/<pid>/stat. It records its start,
// then waits to be killed. While /sim/ctl/nostart/<name> exists it cannot
// start: it says so and ends with status 1.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *kEvents = "/sim/log/events";

const char *base_name(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

void record(const char *text) {
    char line[768];
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    int used = snprintf(line, sizeof line, "%lld.%03ld %s\n", static_cast<long long>(now.tv_sec),
                        now.tv_nsec / 1000000, text);
    if (used < 0) return;
    if (used >= static_cast<int>(sizeof line)) used = static_cast<int>(sizeof line) - 1;
    const int fd = open(kEvents, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, line, static_cast<size_t>(used)) < 0) {
        // The event log is the only report there is.
    }
    close(fd);
}

}  // namespace

int main(int argc, char **argv) {
    const char *name = base_name(argv[0]);
    char text[512];
    char blocker[256];
    snprintf(blocker, sizeof blocker, "/sim/ctl/nostart/%s", name);
    if (access(blocker, F_OK) == 0) {
        snprintf(text, sizeof text, "nostart %s %d", name, getpid());
        record(text);
        printf("%s: cannot start (simulated)\n", name);
        return 1;
    }
    int used = snprintf(text, sizeof text, "start %s %d", name, getpid());
    for (int i = 1; i < argc && used > 0 && used < static_cast<int>(sizeof text); ++i)
        used += snprintf(text + used, sizeof text - static_cast<size_t>(used), " %s", argv[i]);
    record(text);
    printf("%s: running, pid %d\n", name, getpid());
    fflush(stdout);
    for (;;) pause();
}
