// The session's view (camsim/remote/remote.h): the camera's own tree, with
// the run's pieces added where the device's scripts expect them, in a mount
// namespace of the session's own, so the camera itself sees none of it.
//
// The camera's kernel may lack overlayfs, so the view is a tmpfs root
// holding a bind of each top-level entry of the camera's / (links made
// again as links). The directories the run adds to are rebuilt one level
// down instead: a tmpfs holding binds of the camera's entries, beside the
// run's. Nothing is written outside the session's directory: a mount point
// the view needs and the camera lacks is made in one of those tmpfs.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "camsim/core/device_guard.h"
#include "camsim/remote/remote.h"

namespace {

constexpr std::size_t kPathBytes = 512;

// The camera's directories that hold a piece of the run (or a parent of one).
constexpr std::array<std::string_view, 6> kRebuilt = {"/opt", "/usr", "/usr/local", "/usr/app", "/usr/app/bin", "/run"};

struct Piece {
    const char *from;  // under the session's directory
    const char *to;    // in the view
    bool read_only;
};
// The run's pieces; each file or directory made in the view's tmpfs first.
constexpr std::array<Piece, 13> kPieces = {{
    {kSessionSim, kViewSim, false},
    {kSessionRun, "/run/camsim", false},
    {kSessionBin, "/opt/camsim/bin", true},
    {kSessionSrc, "/opt/camsim/src", true},
    {kSessionBackend, "/opt/camsim/backend", true},
    {"backend/power", "/usr/local/camsim/bin/power", true},
    {"backend/power", "/usr/local/camsim/bin/reboot", true},
    {"backend/power", "/usr/local/camsim/bin/poweroff", true},
    {"backend/power", "/usr/local/camsim/bin/halt", true},
    {"bin/camsim-shell-record", "/usr/local/camsim/lib/camsim-shell-record.so", true},
    {"bin/daemon", "/usr/app/bin/daemon", true},
    {"bin/buttond", "/usr/app/bin/buttond", true},
    {"bin/camsim-op", "/usr/app/bin/camsim-op", true},
}};

char view_root[kPathBytes];

bool failed(const char *what, const char *path) {
    fprintf(stderr, "camsim-remote: the view: %s %s: %s\n", what, path, strerror(errno));
    return false;
}

bool is_rebuilt(std::string_view path) {
    return std::ranges::any_of(kRebuilt, [path](std::string_view dir) { return dir == path; });
}

// Every missing directory of path (in the view) made, path itself too
// unless it is to be a file.
bool make_parents(const char *path, bool last_too) {
    char partial[kPathBytes];
    const std::size_t length = strlen(path);
    for (std::size_t i = 1; i <= length; ++i) {
        if (i < length && path[i] != '/') continue;
        if (i == length && !last_too) break;
        snprintf(partial, sizeof partial, "%.*s", static_cast<int>(i), path);
        if (mkdir(partial, 0755) != 0 && errno != EEXIST) return failed("mkdir", partial);
    }
    return true;
}

// An empty file to bind over; one already there (the camera's own, bound,
// perhaps running) is left as it is.
bool make_file(const char *path) {
    struct stat status {};
    if (lstat(path, &status) == 0) return true;
    const int fd = open(path, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno == EEXIST || failed("create", path);
    close(fd);
    return true;
}

bool bind(const char *from, const char *to, bool read_only, bool recursive) {
    const unsigned long flags = recursive ? MS_BIND | MS_REC : MS_BIND;
    if (mount(from, to, nullptr, flags, nullptr) != 0) return failed("bind", to);
    if (read_only && mount(nullptr, to, nullptr, flags | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return failed("read-only", to);
    return true;
}

bool rebuild(const char *real, const char *target);

// The camera's entry real at target: a link again, a directory bound (or
// rebuilt), anything else bound over an empty file.
bool place(const char *real, const char *target) {
    struct stat status {};
    if (lstat(real, &status) != 0) return failed("lstat", real);
    // A rebuilt directory reached through a link is rebuilt from where it leads.
    if (is_rebuilt(real) && stat(real, &status) == 0 && S_ISDIR(status.st_mode)) {
        if (mkdir(target, 0755) != 0 && errno != EEXIST) return failed("mkdir", target);
        return rebuild(real, target);
    }
    if (S_ISLNK(status.st_mode)) {
        char link[kPathBytes];
        const ssize_t got = readlink(real, link, sizeof link - 1);
        if (got < 0) return failed("readlink", real);
        link[got] = '\0';
        return symlink(link, target) == 0 || failed("symlink", target);
    }
    if (S_ISDIR(status.st_mode)) {
        if (mkdir(target, 0755) != 0 && errno != EEXIST) return failed("mkdir", target);
        return bind(real, target, false, true);
    }
    return make_file(target) && bind(real, target, false, false);
}

// target: a tmpfs holding each of real's entries.
bool rebuild(const char *real, const char *target) {
    if (mount("camsim-view", target, "tmpfs", MS_NOSUID, "mode=0755") != 0) return failed("tmpfs", target);
    DIR *dir = opendir(real);
    if (dir == nullptr) return errno == ENOENT || failed("opendir", real);
    bool ok = true;
    while (const dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        char from[kPathBytes];
        char to[kPathBytes];
        snprintf(from, sizeof from, "%s%s%s", real, strcmp(real, "/") == 0 ? "" : "/", entry->d_name);
        snprintf(to, sizeof to, "%s/%s", target, entry->d_name);
        // The view's root itself, under the camera's /tmp: its copy in the
        // bind of /tmp goes, so the view does not hold itself.
        if (!place(from, to)) {
            ok = false;
            break;
        }
        const std::size_t from_length = strlen(from);
        if (strncmp(view_root, from, from_length) == 0 && view_root[from_length] == '/') {
            char copy[2 * kPathBytes];
            snprintf(copy, sizeof copy, "%s%s", view_root, view_root);
            umount2(copy, MNT_DETACH);
        }
    }
    closedir(dir);
    return ok;
}

bool add_piece(const char *session, const Piece &piece) {
    char from[kPathBytes];
    char to[kPathBytes];
    snprintf(from, sizeof from, "%s/%s", session, piece.from);
    snprintf(to, sizeof to, "%s%s", view_root, piece.to);
    struct stat status {};
    if (stat(from, &status) != 0) return failed("the run's", from);
    const bool dir = S_ISDIR(status.st_mode);
    if (!make_parents(to, dir) || (!dir && !make_file(to))) return false;
    return bind(from, to, piece.read_only, dir);
}

}  // namespace

bool view_enter(const char *session) {
    if (unshare(CLONE_NEWNS) != 0) return failed("unshare", "the mount namespace");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("private", "/");
    // Before any mount: the camera's own namespace is never changed.
    if (!device_guard::own_mount_namespace()) {
        fprintf(stderr, "camsim-remote: the view: the mount namespace is still pid 1's: nothing is mounted\n");
        return false;
    }
    snprintf(view_root, sizeof view_root, "%s/%s", session, kSessionView);
    char run[kPathBytes];
    snprintf(run, sizeof run, "%s/%s", session, kSessionRun);
    for (const char *dir : {static_cast<const char *>(view_root), static_cast<const char *>(run)})
        if (mkdir(dir, 0755) != 0 && errno != EEXIST) return failed("mkdir", dir);
    if (!rebuild("/", view_root)) return false;
    for (const Piece &piece : kPieces)
        if (!add_piece(session, piece)) return false;
    if (chroot(view_root) != 0) return failed("chroot", view_root);
    if (chdir("/") != 0) return failed("chdir", "/");
    return true;
}
