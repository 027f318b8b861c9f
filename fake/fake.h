// Recording fake of the C library seam (os/os.h) and of the platform library
// (platform/device_platform.h). Every call is appended to one trace, in order,
// as a line of text; scripted answers let a test steer files, time, GPIO
// levels and platform results. Thread-safe, so a real monitor thread can run
// against it.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/device_platform.h"

namespace fake {

// An ordered list of trace lines; `a + b` is a followed by b, so an expected
// trace reads as its steps joined.
using Trace = std::vector<std::string>;
inline Trace operator+(Trace a, const Trace &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Trace lines, one per call:
//   system CMD | sleep N | usleep N | access PATH | unlink PATH | time
//   stdout TEXT | stderr TEXT            (text exactly as written)
//   NAME ARGS                            (platform calls, blank-separated;
//                                         QvControlSystemData ITEM_HEX LEN BYTES_HEX)
Trace trace();
void record(const std::string &line);
// Forgets the trace and every scripted answer.
void reset();
// Forgets the trace only.
void clear_trace();

// Paths that os_access reports as existing; os_unlink removes them.
void set_exists(const std::string &path, bool exists);
bool exists(const std::string &path);

// os_time's answer.
void set_now(time_t now);

// Called after each os_system with the command line, e.g. to create the
// file a command would have written.
void on_system(std::function<void(const std::string &command)> hook);

// What os_system returns for one command line (default 0).
void set_system_result(const std::string &command, int result);

// Called after each os_sleep with its seconds, e.g. to note what other
// state looks like while a wait is under way.
void on_sleep(std::function<void(unsigned seconds)> hook);

// Makes os_sleep and os_usleep really sleep, for tests with a live thread.
void real_sleeps(bool on);

// Result of a platform call by function name (default 0); for GetSysInfo a
// negative result means null.
void set_result(const std::string &function, int result);
// Successive levels getGpioValue returns for a line; the last one repeats.
// Lines never scripted read as 0 (or as last set with setGpioValue).
void script_gpio(int line, std::vector<int> levels);
int gpio(int line);
void set_mac(const unsigned char mac[6]);
// The record GetSysInfo hands out.
SysInfo &sysinfo();

}  // namespace fake
