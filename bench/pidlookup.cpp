// pidlookup NAME: one lookup in /proc, the pid printed on one line (-1 when no
// process carries the name). The whole process is what gets timed against
// pgrep -x and pidof, start-up included.
#include <cstdio>

#include "watchdog/pid_lookup.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("usage: pidlookup NAME\n", stderr);
        return 2;
    }
    const int32_t pid = find_pid_by_name(argv[1]);
    printf("%d\n", static_cast<int>(pid));
    return pid < 0 ? 1 : 0;
}
