#include "camsim/core/events.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::size_t kLineBytes = 1024;

__attribute__((format(printf, 2, 0))) void append_formatted(const timespec &when, const char *format, va_list args) {
    char text[kLineBytes];
    vsnprintf(text, sizeof text, format, args);
    camsim_append(kEventsPath, when, text);
}

// Seconds of a clock offset's text ("+3600", "-60"); 0 for anything else.
long clock_offset_seconds(const char *text) {
    char *end = nullptr;
    const long seconds = strtol(text, &end, 10);
    return end != text && (*end == '\0' || *end == '\n') ? seconds : 0;
}

}  // namespace

timespec camsim_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char text[32] = {};
    const int fd = open(kClockOffsetPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return now;
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got > 0) now.tv_sec -= clock_offset_seconds(text);
    return now;
}

int camsim_stamp(char *out, std::size_t size, const timespec &when) {
    return snprintf(out, size, "%lld.%03ld", static_cast<long long>(when.tv_sec), when.tv_nsec / 1000000);
}

void camsim_append(const char *path, const timespec &when, const char *text) {
    char line[kLineBytes];
    int used = camsim_stamp(line, sizeof line, when);
    if (used < 0) return;
    used += snprintf(line + used, sizeof line - static_cast<std::size_t>(used), " %s", text);
    if (used > static_cast<int>(sizeof line) - 2) used = static_cast<int>(sizeof line) - 2;
    line[used++] = '\n';
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, line, static_cast<std::size_t>(used)) < 0) {
        // Nothing to report it to: the record is the report.
    }
    close(fd);
}

void camsim_event(const char *format, ...) {
    va_list args;
    va_start(args, format);
    append_formatted(camsim_now(), format, args);
    va_end(args);
}

void camsim_event_at(const timespec &when, const char *format, ...) {
    va_list args;
    va_start(args, format);
    append_formatted(when, format, args);
    va_end(args);
}
