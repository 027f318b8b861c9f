// Files and processes as the device's pid 1 (camsim-init) and the emulated
// board's agent (camsim/board/agent.cpp) handle them.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

// Writes text to path through a temporary file, so a reader never sees half of it.
void camsim_write_whole(const char *path, const char *text);
void camsim_write_number(const char *path, int value);
// The first line of a small file, without its newline; empty when unreadable.
void camsim_read_line(const char *path, char *out, std::size_t size);
// Starts path in a session of its own, standard input from /dev/null and,
// unless output is null, standard output and error appended to output. The
// child leaves blocked unblocked, as a fresh process has it.
pid_t camsim_spawn(const char *path, char *const argv[], const char *output, const sigset_t &blocked);
// The exit status a shell would report: 128 + N for a signal.
int camsim_status_code(int wait_status);
// Runs script with /bin/sh, its output in log; true when it exits 0.
bool camsim_self_check_passes(const char *script, const char *log, const sigset_t &blocked);
// At power-on a board's GPIO outputs are unset, whatever they were: the
// stand-in's files for the indicator lines go (a power-off leaves them as
// they were last set).
void camsim_reset_outputs();
