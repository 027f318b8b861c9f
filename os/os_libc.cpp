/*
 * Forwards each call to its C library counterpart, adding only a flush after formatted and plain
 * console lines.
 */
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "os/os.h"

// Returns the wait status, not the exit code: "exit 3" gives 768 on Linux.
int os_system(const char *command) { return system(command); }

unsigned os_sleep(unsigned seconds) { return sleep(seconds); }

int os_usleep(unsigned microseconds) { return usleep(microseconds); }

int os_access(const char *path) { return access(path, F_OK); }

int os_unlink(const char *path) { return unlink(path); }

time_t os_time() { return time(nullptr); }

// The result points to static storage that a later call overwrites.
struct tm *os_localtime(const time_t *t) {
    // The watchdog, its one caller, runs a single thread.
    // cppcheck-suppress localtimeCalled
    return localtime(t);
}

int os_printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int written = vprintf(format, args);
    va_end(args);
    fflush(stdout);
    return written;
}

// puts adds the newline, so text comes without one.
int os_puts(const char *text) {
    const int result = puts(text);
    fflush(stdout);
    return result;
}

int os_eprintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int written = vfprintf(stderr, format, args);
    va_end(args);
    fflush(stderr);
    return written;
}

// Describes the current errno, so call it before anything else can change that.
void os_perror(const char *text) { perror(text); }
