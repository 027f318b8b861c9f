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

// The pipes to the agent, and what still flows.
int to_agent = -1;
int flush_in = -1;
int answer_out = -1;
// The host is gone once the stream cannot be written, and after the last
// frame: nothing more is sent.
bool streaming = true;
bool input_open = true;

void close_input() {
    if (!input_open) return;
    close(to_agent);
    input_open = false;
}

// What came on standard input, handed on to the agent as it came.
void forward_input() {
    std::array<char, 4096> lines{};
    const ssize_t got = read(0, lines.data(), lines.size());
    if (got < 0 && errno == EINTR) return;
    if (got <= 0) {
        close_input();
        return;
    }
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(got)) {
        const ssize_t put = write(to_agent, lines.data() + done, static_cast<std::size_t>(got) - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        done += static_cast<std::size_t>(put);
    }
}

// The agent's request: the last scan, the frame that ends the stream, the
// answer. False once the agent has ended.
bool take_flush() {
    char why = 0;
    if (read(flush_in, &why, 1) != 1) return false;
    if (streaming) streaming = scan_send(1) && write_text(last_frame(why));
    streaming = false;
    return write(answer_out, &why, 1) == 1;
}

void scan_now() {
    if (streaming && !scan_send(1)) streaming = false;
    // Nobody reads the stream: the run ends.
    if (!streaming) close_input();
}

}  // namespace

int mirror_run(pid_t agent, int control, int flush, int answer) {
    to_agent = control;
    flush_in = flush;
    answer_out = answer;
    signal(SIGPIPE, SIG_IGN);
    streaming = scan_send(1) && write_text("U\n");
    if (!streaming) close_input();
    long long next_scan = now_ms() + kScanIntervalMs;
    for (;;) {
        const long long left = next_scan - now_ms();
        std::array<pollfd, 2> watched = {{{input_open ? 0 : -1, POLLIN, 0}, {flush_in, POLLIN, 0}}};
        if (poll(watched.data(), watched.size(), left > 0 ? static_cast<int>(left) : 0) < 0 && errno != EINTR) break;
        if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) forward_input();
        if ((watched[1].revents & (POLLIN | POLLHUP)) != 0 && !take_flush()) break;
        if (now_ms() >= next_scan) {
            scan_now();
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
