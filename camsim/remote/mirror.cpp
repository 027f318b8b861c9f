// The mirror (camsim/remote/remote.h): the session's parent, beside its
// agent. It scans /sim every 25 ms and at once when the agent asks, and
// writes what changed to standard output as frames (camsim/remote/mirror_scan.h),
// then, at the stream's end, why it ends:
//
//     U\n                                the first scan after the agent's start is out
//     R reboot\n | R poweroff\n          the camera goes down now (after the last scan)
//     Q <status>\n                       the session ends, nothing follows
//
// The control lines from standard input go to the agent's pipe as they
// come; at standard input's end (the host went away) the pipe is closed,
// and the agent ends the run's processes.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "camsim/remote/mirror_scan.h"
#include "camsim/remote/remote.h"

namespace {

constexpr int kScanIntervalMs = 25;
constexpr char kSim[] = "/sim";

long long now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool write_text(const char *text) {
    const std::size_t size = strlen(text);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = write(1, text + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// What ends the stream for each of the agent's requests.
const char *last_frame(char why) {
    switch (why) {
        case kFlushReboot:
            return "R reboot\n";
        case kFlushPowerOff:
            return "R poweroff\n";
        case kFlushQuit:
            return "Q 0\n";
        default:
            return "Q 1\n";
    }
}

}  // namespace

int mirror_run(pid_t agent, int control, int flush, int answer) {
    signal(SIGPIPE, SIG_IGN);
    // The host is gone once the stream cannot be written: nothing more is sent.
    bool streaming = scan_send(1) && write_text("U\n");
    bool input_open = true;
    if (!streaming) {
        close(control);
        input_open = false;
    }
    long long next_scan = now_ms() + kScanIntervalMs;
    std::array<char, 4096> lines{};
    for (;;) {
        const long long left = next_scan - now_ms();
        std::array<pollfd, 2> watched = {{{input_open ? 0 : -1, POLLIN, 0}, {flush, POLLIN, 0}}};
        const int ready = poll(watched.data(), watched.size(), left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0 && errno != EINTR) break;
        if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t got = read(0, lines.data(), lines.size());
            if (got > 0) {
                std::size_t done = 0;
                while (done < static_cast<std::size_t>(got)) {
                    const ssize_t put = write(control, lines.data() + done, static_cast<std::size_t>(got) - done);
                    if (put < 0 && errno == EINTR) continue;
                    if (put <= 0) break;
                    done += static_cast<std::size_t>(put);
                }
            } else if (got == 0 || errno != EINTR) {
                close(control);
                input_open = false;
            }
        }
        if ((watched[1].revents & (POLLIN | POLLHUP)) != 0) {
            char why = 0;
            if (read(flush, &why, 1) != 1) break;  // the agent has ended
            if (streaming) streaming = scan_send(1) && write_text(last_frame(why));
            // After the last frame nothing more is sent: the camera goes, or
            // the session ends.
            streaming = false;
            const char done = why;
            if (write(answer, &done, 1) != 1) break;
        }
        if (now_ms() >= next_scan) {
            if (streaming && !scan_send(1)) streaming = false;
            if (!streaming && input_open) {
                close(control);
                input_open = false;
            }
            next_scan = now_ms() + kScanIntervalMs;
        }
    }
    int status = 0;
    while (waitpid(agent, &status, 0) < 0 && errno == EINTR) {
    }
    // The agent ended without a last word (it crashed): what it left is sent.
    if (streaming) scan_send(1);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
