// camsim-stamp: prints the wall clock as "<epoch seconds>.<milliseconds>",
// the time of every simulator record. The device scripts ask for it as
// "date +%s.%3N", which BusyBox's date cannot print (it has no %N): the
// board's date wrapper (board/rootfs/usr/local/camsim/bin/date) sends that
// one format here.
#include <time.h>

#include <cstdio>

int main() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    printf("%lld.%03ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000000);
    return 0;
}
