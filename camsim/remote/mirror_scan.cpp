// The mirror's scanner (camsim/remote/mirror_scan.h).
#include "camsim/remote/mirror_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "camsim/core/run_paths.h"

namespace {

// Files a run's sim/ holds at most: records, state, platform files, a
// control's answers.
constexpr std::size_t kMaxFiles = 2048;

struct Known {
    char path[kFramePathBytes + 1];
    bool live;
    bool seen;
    bool queued;  // among this scan's changes
    ino_t ino;
    off_t size;  // what the host has
    std::int64_t mtime_ns;
    std::array<unsigned char, kAppendCheckBytes> tail;  // the last bytes the host has
    std::size_t tail_size;
};

std::array<Known, kMaxFiles> known{};
char root_dir[256];
dev_t root_dev;
bool full_noted = false;

// A changed file of this scan, with what stat said of it.
struct Change {
    std::size_t index;
    std::int64_t mtime_ns;
    bool answer_end;
};
std::array<Change, kMaxFiles> changes{};
std::size_t change_count = 0;

// One frame's content.
std::array<unsigned char, kFrameBytes> buffer{};

std::int64_t mtime_of(const struct stat &status) {
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

bool allowed_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// A component of a path: not empty, "." or "..".
bool allowed_name(const char *name) {
    if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    for (const char *c = name; *c != '\0'; ++c)
        if (!allowed_char(*c)) return false;
    return true;
}

bool write_all(int fd, const void *data, std::size_t size) {
    const auto *at = static_cast<const unsigned char *>(data);
    while (size > 0) {
        const ssize_t put = write(fd, at, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

Known *find(const char *path) {
    for (Known &file : known)
        if (file.live && strcmp(file.path, path) == 0) return &file;
    return nullptr;
}

Known *add(const char *path) {
    for (Known &file : known) {
        if (file.live) continue;
        file = Known{};
        snprintf(file.path, sizeof file.path, "%.*s", static_cast<int>(kFramePathBytes), path);
        file.live = true;
        return &file;
    }
    if (!full_noted)
        fprintf(stderr, "camsim-remote: more than %zu files under /sim: %s is not mirrored\n", kMaxFiles, path);
    full_noted = true;
    return nullptr;
}

// The tail after bytes were sent: the last kAppendCheckBytes of the old
// tail and the new bytes.
void keep_tail(Known &file, const unsigned char *data, std::size_t size) {
    if (size >= kAppendCheckBytes) {
        memcpy(file.tail.data(), data + size - kAppendCheckBytes, kAppendCheckBytes);
        file.tail_size = kAppendCheckBytes;
        return;
    }
    const std::size_t keep = std::min(file.tail_size, kAppendCheckBytes - size);
    memmove(file.tail.data(), file.tail.data() + file.tail_size - keep, keep);
    memcpy(file.tail.data() + keep, data, size);
    file.tail_size = keep + size;
}

// The host has the file as it is: its tail read from the file.
void take_as_is(Known &file, int fd, const struct stat &status) {
    file.ino = status.st_ino;
    file.size = status.st_size;
    file.mtime_ns = mtime_of(status);
    const off_t from = status.st_size > static_cast<off_t>(kAppendCheckBytes)
                           ? status.st_size - static_cast<off_t>(kAppendCheckBytes)
                           : 0;
    const ssize_t got = pread(fd, file.tail.data(), file.tail.size(), from);
    file.tail_size = got > 0 ? static_cast<std::size_t>(got) : 0;
    file.size = from + (got > 0 ? got : 0);
}

// Whether the file still holds, before the host's end, the bytes the host has there.
bool tail_unchanged(const Known &file, int fd) {
    if (file.tail_size == 0) return true;
    std::array<unsigned char, kAppendCheckBytes> now{};
    const ssize_t got = pread(fd, now.data(), file.tail_size, file.size - static_cast<off_t>(file.tail_size));
    return got == static_cast<ssize_t>(file.tail_size) && memcmp(now.data(), file.tail.data(), file.tail_size) == 0;
}

// The frames of one changed file: an append or the whole file, up to the
// size stat gave (what is written meanwhile goes in the next scan).
bool send_file(Known &file, int out) {
    char full[sizeof root_dir + kFramePathBytes + 2];
    snprintf(full, sizeof full, "%s/%s", root_dir, file.path);
    const int fd = open(full, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    if (fd < 0) return true;  // gone meanwhile: the next scan says so
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return true;
    }
    off_t at = 0;
    const bool append = file.ino == status.st_ino && status.st_size > file.size && tail_unchanged(file, fd);
    if (append) {
        at = file.size;
    } else {
        file.tail_size = 0;
    }
    bool whole = !append;
    bool ok = true;
    do {
        const off_t left = status.st_size - at;
        const std::size_t want = left > static_cast<off_t>(kFrameBytes) ? kFrameBytes : static_cast<std::size_t>(left);
        ssize_t got = want == 0 ? 0 : pread(fd, buffer.data(), want, at);
        if (got < 0) got = 0;
        // A file cut short meanwhile: what was read is what is sent.
        if (got == 0 && !whole) break;
        char header[kFramePathBytes + 64];
        const int length = whole ? snprintf(header, sizeof header, "W %zd %s\n", got, file.path)
                                 : snprintf(header, sizeof header, "A %lld %zd %s\n", static_cast<long long>(at), got,
                                            file.path);
        ok = write_all(out, header, static_cast<std::size_t>(length)) &&
             write_all(out, buffer.data(), static_cast<std::size_t>(got));
        keep_tail(file, buffer.data(), static_cast<std::size_t>(got));
        at += got;
        whole = false;
        if (static_cast<std::size_t>(got) < want) break;
    } while (ok && at < status.st_size);
    file.ino = status.st_ino;
    file.size = at;
    file.mtime_ns = mtime_of(status);
    close(fd);
    return ok;
}

// A control job's status file (ctl/out/ID.rc), the last of its answer.
bool ends_an_answer(const char *path) {
    constexpr std::string_view kShared = "/sim/";
    static_assert(std::string_view(run_paths::kCtlOut).starts_with(kShared));
    // The answers' directory as the walk names it, relative to /sim.
    constexpr std::string_view kAnswers = std::string_view(run_paths::kCtlOut).substr(kShared.size());
    constexpr std::string_view kStatus = ".rc";
    const std::string_view name(path);
    return name.size() > kAnswers.size() + 1 + kStatus.size() && name.starts_with(kAnswers) &&
           name[kAnswers.size()] == '/' && name.ends_with(kStatus);
}

// A regular file the walk found: taken as it is when snapshot, else noted
// when it changed.
void take_file(int dir_fd, const char *name, const char *path, const struct stat &status, bool snapshot) {
    Known *file = find(path);
    const bool is_new = file == nullptr;
    if (is_new) file = add(path);
    if (file == nullptr) return;
    file->seen = true;
    if (snapshot) {
        const int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        take_as_is(*file, fd, status);
        close(fd);
        return;
    }
    const bool same = !is_new && file->ino == status.st_ino && file->size == status.st_size &&
                      file->mtime_ns == mtime_of(status);
    if (same || change_count >= changes.size()) return;
    if (file->queued) {
        // Seen again by the second walk: its latest time counts.
        for (std::size_t i = 0; i < change_count; ++i)
            if (changes[i].index == static_cast<std::size_t>(file - known.data()))
                changes[i].mtime_ns = mtime_of(status);
        return;
    }
    file->queued = true;
    changes[change_count++] = Change{static_cast<std::size_t>(file - known.data()), mtime_of(status),
                                     ends_an_answer(path)};
}

// Every regular file under dir (relative to the root, "" for the root), on
// the root's file system only.
void walk(const char *dir, bool snapshot) {
    char full[sizeof root_dir + kFramePathBytes + 2];
    snprintf(full, sizeof full, "%s%s%s", root_dir, dir[0] != '\0' ? "/" : "", dir);
    const int dir_fd = open(full, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0) return;
    DIR *listing = fdopendir(dir_fd);
    if (listing == nullptr) {
        close(dir_fd);
        return;
    }
    while (const dirent *entry = readdir(listing)) {
        if (!allowed_name(entry->d_name)) continue;
        char path[kFramePathBytes + 2];
        const int length = snprintf(path, sizeof path, "%s%s%s", dir, dir[0] != '\0' ? "/" : "", entry->d_name);
        struct stat status {};
        if (length < 0 || static_cast<std::size_t>(length) > kFramePathBytes ||
            fstatat(dir_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || status.st_dev != root_dev)
            continue;
        if (S_ISDIR(status.st_mode))
            walk(path, snapshot);
        else if (S_ISREG(status.st_mode))
            take_file(dir_fd, entry->d_name, path, status, snapshot);
    }
    closedir(listing);
}

}  // namespace

bool scan_path_allowed(const char *path) {
    const std::size_t length = strlen(path);
    if (length == 0 || length > kFramePathBytes || path[0] == '/') return false;
    char part[kFramePathBytes + 1];
    std::size_t used = 0;
    for (std::size_t i = 0; i <= length; ++i) {
        if (i == length || path[i] == '/') {
            part[used] = '\0';
            if (!allowed_name(part)) return false;
            used = 0;
            continue;
        }
        part[used++] = path[i];
    }
    return true;
}

bool scan_start(const char *root) {
    snprintf(root_dir, sizeof root_dir, "%s", root);
    struct stat status {};
    if (stat(root_dir, &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    root_dev = status.st_dev;
    for (Known &file : known) file.live = false;
    walk("", true);
    return true;
}

bool scan_send(int out) {
    for (Known &file : known) file.seen = file.queued = false;
    change_count = 0;
    walk("", false);
    // A control job's status ends its answer: the host reads the output
    // once the status is there. Whatever was written before the status is
    // seen by a second walk, begun after the status was seen, so that a
    // line of the output the first walk passed before it was written is
    // not sent after the status.
    if (std::any_of(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(change_count),
                    [](const Change &change) { return change.answer_end; }))
        walk("", false);
    // Oldest first, the statuses last; the same time (a coarse clock's
    // tick) in the order the walk found them.
    const auto before = [](const Change &a, const Change &b) {
        return a.answer_end != b.answer_end ? b.answer_end : a.mtime_ns < b.mtime_ns;
    };
    for (std::size_t i = 1; i < change_count; ++i)
        for (std::size_t j = i; j > 0 && before(changes[j], changes[j - 1]); --j) std::swap(changes[j], changes[j - 1]);
    for (std::size_t i = 0; i < change_count; ++i)
        if (!send_file(known[changes[i].index], out)) return false;
    for (Known &file : known) {
        if (!file.live || file.seen) continue;
        file.live = false;
        char header[kFramePathBytes + 8];
        const int length = snprintf(header, sizeof header, "D %s\n", file.path);
        if (!write_all(out, header, static_cast<std::size_t>(length))) return false;
    }
    return true;
}
