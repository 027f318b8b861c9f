// The programs' window on the world: every shell command, sleep, file test,
// clock reading and console line goes through these calls. The programs link
// the C library behind them (os_libc.cpp); the unit tests link a recording
// fake instead, so a test sees every effect in order without running any of it.
#pragma once

#include <ctime>

// system(3): hands the line to the shell and waits for it.
int os_system(const char *command);
unsigned os_sleep(unsigned seconds);
int os_usleep(unsigned microseconds);
// access(path, F_OK): 0 when the path exists.
int os_access(const char *path);
int os_unlink(const char *path);
time_t os_time();
struct tm *os_localtime(const time_t *t);

// Console lines are flushed as soon as they are written: the device ends these
// programs with kill -9 and forced reboots, which would lose buffered output.
int os_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int os_puts(const char *text);
int os_eprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void os_perror(const char *text);
