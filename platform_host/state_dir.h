// Where the stand-in keeps the simulated hardware: the directory named by
// PLATFORM_STATE_DIR, "/tmp/platform" when unset or empty.
#pragma once

#include <cstddef>

inline constexpr size_t kStatePathBytes = 4096;

const char *state_dir();
// "<state dir>/<name>" into out, for reading: creates nothing, so a call
// that is polled costs no more than its own read. False when it does not fit.
bool state_path(char *out, size_t size, const char *name);
// The same, for writing: every directory leading to it is created.
// False when the path does not fit or a directory cannot be made.
bool state_file(char *out, size_t size, const char *name);
