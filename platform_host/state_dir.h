// Where the stand-in keeps the simulated hardware: the directory named by
// PLATFORM_STATE_DIR, "/tmp/platform" when unset or empty.
#pragma once

#include <cstddef>

inline constexpr size_t kStatePathBytes = 4096;

const char *state_dir();
// "<state dir>/<name>" into out, with every directory leading to it created.
// False when the path does not fit or a directory cannot be made.
bool state_file(char *out, size_t size, const char *name);
