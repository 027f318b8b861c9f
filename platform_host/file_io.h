// Small whole-file reads and writes for the stand-in's state files.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Up to size bytes of the file; the count read, or -1 when it cannot be read.
ssize_t read_file(const char *path, char *out, size_t size);
// The file's text as a decimal int (blanks and a newline may follow).
// False when the file is missing, unreadable or holds no such number; errno
// is then ENOENT for a missing file, EINVAL for a text that is no such number.
// Only the first 63 bytes are read.
bool read_int_file(const char *path, int *value);
// Replaces the file by writing a temporary beside it and renaming it over,
// so a reader sees the old text or the new one, never a part.
bool write_file_atomically(const char *path, const char *text, size_t length);
