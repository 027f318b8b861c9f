// The /proc scan written with stdio, the reference the lookup is measured
// against: same result, but fopen/fgets/fclose per entry.
#pragma once

#include <cstdint>

int32_t stdio_find_pid_under(const char *proc_root, const char *name);
