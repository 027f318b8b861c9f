/*
 * Drains the FIFO that stands in for the kernel's cache control and passes each line on. A line
 * goes first to the kernel's descriptor, if there is one, then to the record file and last into an
 * event. A failure at one step does not hold back the next.
 */
#include "drop_relay.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>

#include "camsim/core/events.h"

int drop_relay_open() { return open(kDropFifo, O_RDWR | O_NONBLOCK | O_CLOEXEC); }

namespace {

// field: the line as the event shows it.
void append_record(const char *line, const char *field) {
    char text[64];
    const int length = snprintf(text, sizeof text, "%s\n", line);
    // snprintf returns the length it wanted, so a line of up to 62 characters fits with its
    // newline and a longer one is left out rather than cut.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof text) return;
    const int fd = open(kDropRecord, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, text, static_cast<size_t>(length)) != length) camsim_event("drop-caches", "%s\tnot recorded", field);
    close(fd);
}

}  // namespace

void drop_relay_read(int fifo_fd, int kernel_fd) {
    if (fifo_fd < 0) return;
    // A shell's "echo 3 >" is one short write; a read takes whole writes.
    char text[256];
    ssize_t got = 0;
    // The FIFO is opened non-blocking, so an empty one makes read fail and ends the loop. strtok_r
    // skips empty lines.
    while ((got = read(fifo_fd, text, sizeof text - 1)) > 0) {
        text[got] = '\0';
        char *save = nullptr;
        for (char *line = strtok_r(text, "\n", &save); line != nullptr; line = strtok_r(nullptr, "\n", &save)) {
            char field[sizeof text];
            camsim_field(field, sizeof field, line);  // one field: a TAB written is a space
            if (kernel_fd >= 0) {
                char value[64];
                const int length = snprintf(value, sizeof value, "%s\n", line);
                if (length > 0 && static_cast<size_t>(length) < sizeof value &&
                    pwrite(kernel_fd, value, static_cast<size_t>(length), 0) < 0)
                    camsim_event("drop-caches", "%s\t%s", field, strerror(errno));
            }
            append_record(line, field);
            camsim_event("drop-caches", "%s\t", field);
        }
    }
}
