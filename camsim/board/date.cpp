// date on the emulated board (installed as /usr/local/camsim/bin/date, first
// on PATH). The simulator's records carry "<epoch seconds>.<milliseconds>":
// the device scripts take it from their shell's clock ($EPOCHREALTIME, which
// BusyBox's ash has), and whatever asks "date +%s.%3N" instead gets it here,
// as BusyBox's date has no %N. Every other use, such as the watchdog's log
// lines, is BusyBox's own date, run in this process's place. One static
// program rather than a wrapper script: under the emulator each shell
// started costs tens of milliseconds, and the records' times would lag.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "+%s.%3N") == 0) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        printf("%lld.%03ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000000);
        return 0;
    }
    argv[0] = const_cast<char *>("date");
    execv("/bin/busybox", argv);
    perror("date: /bin/busybox");
    return 127;
}
