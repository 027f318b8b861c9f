/*
 * Decides by the presence of a file in the state directory whether a call is to fail, and prints
 * complaints as single lines on standard error.
 */
#include "platform_host/faults.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "platform_host/state_dir.h"

bool call_fails(const char *function) {
    char name[kStatePathBytes];
    char path[kStatePathBytes];
    const int used = snprintf(name, sizeof name, "fail/%s", function);
    if (used < 0 || static_cast<size_t>(used) >= sizeof name) return false;
    if (!state_path(path, sizeof path, name)) return false;
    return access(path, F_OK) == 0;
}

void complain(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    const int used = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // A text that cannot be converted prints nothing; one over 1023 characters is only cut.
    if (used < 0) return;
    dprintf(STDERR_FILENO, "platform_host: %s\n", text);
}
