// Recording fake of os/os.h.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "fake/fake_state.h"
#include "os/os.h"

using fake::state;

namespace {

// Formats in two passes, the first only to measure. It runs on a copy because vsnprintf uses up
// the va_list it is given. A negative length, meaning a format error, gives an empty string.
__attribute__((format(printf, 1, 0))) std::string vformat(const char *format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
    // The size is one more than the text: the terminating NUL falls on the string's own
    // terminator, and without the extra byte the last character would be cut off.
    vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

}  // namespace

int os_system(const char *command) {
    fake::record(std::string("system ") + command);
    std::function<void(const std::string &)> hook;
    int result = 0;
    {
        // The hook is copied out and run after the lock is gone: a hook that calls
        // fake::set_exists takes this same non-recursive mutex and would otherwise deadlock. The
        // result is looked up first, so one the hook scripts for this command counts from the next
        // call.
        std::lock_guard<std::mutex> lock(state().mutex);
        hook = state().system_hook;
        const auto scripted = state().system_results.find(command);
        if (scripted != state().system_results.end()) result = scripted->second;
    }
    if (hook) hook(command);
    return result;
}

unsigned os_sleep(unsigned seconds) {
    fake::record("sleep " + std::to_string(seconds));
    std::function<void(unsigned)> hook;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        hook = state().sleep_hook;
    }
    if (hook) hook(seconds);
    // The hook has already run by the time a real wait begins. Neither kind of sleep moves the
    // time os_time reports; only set_now and reset do.
    if (state().real_sleeps) sleep(seconds);
    return 0;
}

int os_usleep(unsigned microseconds) {
    fake::record("usleep " + std::to_string(microseconds));
    if (state().real_sleeps) usleep(microseconds);
    return 0;
}

int os_access(const char *path) {
    fake::record(std::string("access ") + path);
    if (fake::exists(path)) return 0;
    errno = ENOENT;
    return -1;
}

int os_unlink(const char *path) {
    fake::record(std::string("unlink ") + path);
    if (!fake::exists(path)) {
        errno = ENOENT;
        return -1;
    }
    fake::set_exists(path, false);
    return 0;
}

time_t os_time() {
    fake::record("time");
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().now;
}

struct tm *os_localtime(const time_t *t) {
    static struct tm result;
    return localtime_r(t, &result);
}

int os_printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = vformat(format, args);
    va_end(args);
    fake::record("stdout " + text);
    return static_cast<int>(text.size());
}

int os_puts(const char *text) {
    // The added newline is the one puts writes, so os_puts("a") and os_printf("a\n") leave the
    // same trace line.
    fake::record(std::string("stdout ") + text + "\n");
    return 1;
}

int os_eprintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = vformat(format, args);
    va_end(args);
    fake::record("stderr " + text);
    return static_cast<int>(text.size());
}

void os_perror(const char *text) { fake::record(std::string("stderr ") + text + ": " + strerror(errno) + "\n"); }
