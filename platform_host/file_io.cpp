/*
 * Reads and replaces small files whole, retrying calls that a signal interrupted and leaving no
 * descriptor open. read_int_file parses what read_file returns; write_file_atomically fills a
 * temporary beside the target and renames it over the target only when everything before has
 * succeeded.
 */
#include "platform_host/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform_host/state_dir.h"

namespace {

constexpr size_t kIntTextBytes = 64;

bool write_all(int fd, const char *text, size_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, text, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

ssize_t read_file(const char *path, char *out, size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, out + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may change errno, and the caller needs the reason the read failed.
            const int saved = errno;
            close(fd);
            errno = saved;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    return static_cast<ssize_t>(got);
}

bool read_int_file(const char *path, int *value) {
    char text[kIntTextBytes];
    // One byte is kept back for the terminator that strtol needs.
    const ssize_t got = read_file(path, text, sizeof text - 1);
    if (got < 0) return false;
    text[got] = '\0';
    // strtol reports overflow through errno and does not clear it on success, so an old value
    // would look like an error.
    errno = 0;
    char *end = nullptr;
    const long number = strtol(text, &end, 10);
    if (end == text || errno != 0 || number < INT_MIN || number > INT_MAX) {
        errno = EINVAL;
        return false;
    }
    for (; *end != '\0'; ++end) {
        if (*end != ' ' && *end != '\t' && *end != '\n' && *end != '\r') {
            errno = EINVAL;
            return false;
        }
    }
    *value = static_cast<int>(number);
    return true;
}

bool write_file_atomically(const char *path, const char *text, size_t length) {
    char temporary[kStatePathBytes];
    const int used = snprintf(temporary, sizeof temporary, "%s.XXXXXX", path);
    if (used < 0 || static_cast<size_t>(used) >= sizeof temporary) return false;
    const int fd = mkostemp(temporary, O_CLOEXEC);
    if (fd < 0) return false;
    // mkostemp makes the file accessible to its owner only; 0644 lets others read it.
    const bool written = fchmod(fd, 0644) == 0 && write_all(fd, text, length);
    // close can still report a failed write, so it is checked before the rename.
    const bool closed = close(fd) == 0;
    if (!written || !closed || rename(temporary, path) != 0) {
        unlink(temporary);
        return false;
    }
    return true;
}
