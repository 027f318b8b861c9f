// The agent's clock from the host's (camsim/board/agent_clock.h).
#include "camsim/board/agent_clock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "camsim/core/events.h"
#include "camsim/core/run_paths.h"

namespace {

constexpr const char *kClockProbe = run_paths::kClock;
constexpr int kClockRounds = 5;

long long nanoseconds(const timespec &t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

}  // namespace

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
    // The clock is the true time again: a clock control's offset is gone.
    const int fd = open(kClockOffsetPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, "+0\n", 3) != 3) camsim_event("note", "the clock offset cannot be reset: %s", strerror(errno));
    close(fd);
}
