// fswatch DIR...: one line per file event in the directories, as it arrives:
// "<seconds>.<microseconds> <event> <dir index> <name>" (wall clock). The
// reaction-time script watches the simulated device's GPIO and journal files
// with it from outside, so the programs run untouched: every poll of the key
// opens its level file, every platform call appends to the journal.
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr uint32_t kEvents = IN_OPEN | IN_MODIFY | IN_MOVED_TO | IN_CREATE | IN_DELETE;

const char *event_name(uint32_t mask) {
    if ((mask & IN_OPEN) != 0) return "open";
    if ((mask & IN_MODIFY) != 0) return "modify";
    if ((mask & IN_MOVED_TO) != 0) return "moved_to";
    if ((mask & IN_CREATE) != 0) return "create";
    if ((mask & IN_DELETE) != 0) return "delete";
    return "other";
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 17) {
        fputs("usage: fswatch DIR... (at most 16)\n", stderr);
        return 2;
    }
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0) {
        perror("inotify_init1");
        return 1;
    }
    int watches[16] = {};
    for (int i = 1; i < argc; ++i) {
        watches[i - 1] = inotify_add_watch(fd, argv[i], kEvents);
        if (watches[i - 1] < 0) {
            perror(argv[i]);
            return 1;
        }
    }
    // Readiness line: the caller starts acting only after it.
    printf("watching\n");
    fflush(stdout);
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return 1;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            int index = 0;
            while (index < argc - 1 && watches[index] != event->wd) ++index;
            printf("%lld.%06ld %s %d %s\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000,
                   event_name(event->mask), index, event->len > 0 ? event->name : "-");
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        fflush(stdout);
    }
}
