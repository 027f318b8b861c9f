// The seven programs the watchdog keeps running, visited in this order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct WatchEntry {
    int32_t pid;            // last id found for the program, -1 for none
    const char *name;       // looked for in the first line of /proc/<pid>/stat
    const char *stop_cmd;   // run before the restart
    const char *start_cmd;  // restarts the program
};

inline constexpr int32_t kNoPid = -1;
inline constexpr size_t kWatchRows = 7;

// pid is the only field that changes at run time.
extern std::array<WatchEntry, kWatchRows> watch_table;
