// stdio_scan NAME: pidlookup's twin built on the stdio reference scan.
#include <cstdio>

#include "bench/stdio_lookup.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("usage: stdio_scan NAME\n", stderr);
        return 2;
    }
    const int32_t pid = stdio_find_pid_under("/proc", argv[1]);
    printf("%d\n", static_cast<int>(pid));
    return pid < 0 ? 1 : 0;
}
