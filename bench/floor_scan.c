/* floor_scan NAME: the least a whole process can do to find NAME by its task
 * name: directory entries read with getdents64 into a stack buffer, each
 * numeric entry's comm file opened, read and closed, the first whose text
 * contains NAME printed. Plain C, linked statically: no loader, no
 * allocation. The floor the lookup's comm path is measured against; it skips
 * every check the lookup makes (no fallback to the stat line). */
#include <fcntl.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

struct entry {
    unsigned long long ino;
    long long off;
    unsigned short reclen;
    unsigned char type;
    char name[];
};

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    const int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 1;
    char entries[32768];
    char path[64] = "/proc/";
    char comm[65];
    long got;
    while ((got = syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0) {
        for (long at = 0; at < got;) {
            const struct entry *e = (const struct entry *)(entries + at);
            at += e->reclen;
            if (e->name[0] < '0' || e->name[0] > '9') continue;
            const size_t length = strlen(e->name);
            if (length > sizeof path - 12) continue;
            memcpy(path + 6, e->name, length);
            memcpy(path + 6 + length, "/comm", 6);
            const int fd = open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            const ssize_t n = read(fd, comm, sizeof comm - 1);
            close(fd);
            if (n <= 0) continue;
            comm[n] = '\0';
            if (strstr(comm, argv[1]) != NULL) {
                memcpy(path, e->name, length);
                path[length] = '\n';
                return write(1, path, length + 1) == (ssize_t)length + 1 ? 0 : 1;
            }
        }
    }
    return write(1, "-1\n", 3) == 3 ? 1 : 1;
}
