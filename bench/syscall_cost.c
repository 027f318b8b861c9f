/* syscall_cost [COUNT]: the time of one bare system call (getppid, which the
 * C library never caches), averaged over COUNT calls (default 2000000); the
 * floor under each of the lookup's open, read and close. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
    const long count = argc > 1 ? atol(argv[1]) : 2000000;
    if (count < 1) return 2;
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (long i = 0; i < count; ++i) syscall(SYS_getppid);
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double ns = (double)(end.tv_sec - start.tv_sec) * 1e9 + (double)(end.tv_nsec - start.tv_nsec);
    printf("%.1f ns per system call (getppid, %ld calls)\n", ns / (double)count, count);
    return 0;
}
