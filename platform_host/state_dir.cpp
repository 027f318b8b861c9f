#include "platform_host/state_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *kDefaultStateDir = "/tmp/platform";

// mkdir -p of everything before the last '/' of path.
bool make_parent_dirs(const char *path) {
    char dir[kStatePathBytes];
    const size_t length = strlen(path);
    if (length >= sizeof dir) return false;
    memcpy(dir, path, length + 1);
    for (size_t i = 1; i < length; ++i) {
        if (dir[i] != '/') continue;
        dir[i] = '\0';
        if (mkdir(dir, 0755) != 0 && errno != EEXIST) return false;
        dir[i] = '/';
    }
    return true;
}

}  // namespace

const char *state_dir() {
    // Read on every call, so a test can point each case at a fresh directory.
    const char *dir = getenv("PLATFORM_STATE_DIR");
    return dir != nullptr && dir[0] != '\0' ? dir : kDefaultStateDir;
}

bool state_path(char *out, size_t size, const char *name) {
    const int length = snprintf(out, size, "%s/%s", state_dir(), name);
    return length >= 0 && static_cast<size_t>(length) < size;
}

bool state_file(char *out, size_t size, const char *name) {
    return state_path(out, size, name) && make_parent_dirs(out);
}
