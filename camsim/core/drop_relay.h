// The kernel's cache control as the camera's programs reach it: a FIFO bound
// over /proc/sys/vm/drop_caches (a file would keep only the last write), so
// that every write comes to the device's pid 1 or the board's agent, which
// records it and makes it an event.
#pragma once

#include "camsim/core/run_paths.h"

inline constexpr const char *kDropFifo = "/run/camsim/drop_caches";
// One line per write, as written.
inline constexpr const char *kDropRecord = run_paths::kDropCaches;

// Opens the FIFO for reading and writing, so it never reports end of file
// between two writers and a writer never blocks; -1 when it cannot.
int drop_relay_open();
// Each line written since the last call: handed to kernel_fd when it is
// open (the board's real control), appended to the record, and an event
// "drop_caches LINE".
void drop_relay_read(int fifo_fd, int kernel_fd);
