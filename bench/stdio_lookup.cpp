/*
 * Scans the numeric directories under a root in directory order and returns the first whose stat
 * line contains the name, or -1.
 */
#include "bench/stdio_lookup.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int32_t stdio_find_pid_under(const char *proc_root, const char *name) {
    char path[64] = {};
    char line[256] = {};
    DIR *dir = opendir(proc_root);
    if (dir == nullptr) {
        perror("can't find the '/proc' dir!\n");
        return -1;
    }
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const int length = snprintf(path, sizeof path, "%s/%s/stat", proc_root, entry->d_name);
        // Skips a path that was cut short: with a five-digit pid, the root can have at most 52
        // characters.
        if (length < 0 || static_cast<size_t>(length) >= sizeof path) continue;
        FILE *file = fopen(path, "r");
        if (file == nullptr) continue;
        const bool got = fgets(line, sizeof line, file) != nullptr;
        fclose(file);
        // Matches a substring anywhere in the first 255 bytes, so part of a name is enough.
        if (got && strstr(line, name) != nullptr) {
            closedir(dir);
            return static_cast<int32_t>(atol(entry->d_name));
        }
    }
    closedir(dir);
    return -1;
}
