// Finds a program's process id by scanning the process filesystem.
#pragma once

#include <cstdint>

// The first numeric entry of /proc, in directory order, whose stat line
// contains `name` as a plain substring; -1 when none does or /proc cannot be opened.
// For names that can occur in a stat line only inside its task name field,
// each entry's comm file is read in its place, with the same result.
int32_t find_pid_by_name(const char *name);

// The same scan under another root laid out like /proc (tests, benchmarks).
int32_t find_pid_under(const char *proc_root, const char *name);
