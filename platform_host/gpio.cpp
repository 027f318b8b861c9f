// GPIO lines as files: gpio/<line> holds the level as decimal text.
#include <cstdio>

#include "platform/device_platform.h"
#include "platform_host/faults.h"
#include "platform_host/file_io.h"
#include "platform_host/journal.h"
#include "platform_host/state_dir.h"

namespace {

// Only a write creates the gpio directory; reads are polled.
bool gpio_path(char (&path)[kStatePathBytes], int line, bool for_writing) {
    char name[32];
    snprintf(name, sizeof name, "gpio/%d", line);
    return for_writing ? state_file(path, sizeof path, name) : state_path(path, sizeof path, name);
}

}  // namespace

// Polled every 200 ms by the key service, so not journaled.
extern "C" int getGpioValue(int line) {
    if (call_fails("getGpioValue")) return -1;
    char path[kStatePathBytes];
    int level = 0;
    if (!gpio_path(path, line, false) || !read_int_file(path, &level)) return -1;
    return level;
}

extern "C" int setGpioValue(int line, int value) {
    journal_call("setGpioValue %d %d", line, value);
    if (call_fails("setGpioValue")) return journal_result(-1);
    char path[kStatePathBytes];
    char text[32];
    const int length = snprintf(text, sizeof text, "%d\n", value);
    if (!gpio_path(path, line, true) || !write_file_atomically(path, text, static_cast<size_t>(length))) {
        complain("cannot write GPIO line %d in %s", line, state_dir());
        return journal_result(-1);
    }
    return journal_result(0);
}
