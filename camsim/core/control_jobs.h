// The simulator's control lines, "ID WORD...\n", as the device's pid 1
// (camsim-init) reads them from /sim/ctl/fifo and the emulated board's agent
// from its serial port. Each line runs ctl.sh WORD... as a job: its output
// goes to /sim/ctl/out/ID.out and its exit status, once it has ended, to
// ID.rc. A line too long or with too many words (control_line.h) runs
// nothing, not even its tail: it is answered at once, status 2. "ID quit"
// goes to the reader's own quit.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

#include "camsim/core/control_line.h"

// Lines as they come: a line is whole once its newline has come.
struct ControlInput {
    char pending[kControlLineBytes];
    std::size_t used = 0;
    bool dropping = false;
};

// The reader: its name in its answers, its signals (the jobs start with
// them unblocked), and its end on "ID quit", which writes ID.rc itself and
// does not return.
struct ControlReader {
    const char *program;
    const sigset_t *blocked;
    void (*quit)(const char *id);
};

// Takes in whatever fd holds (non-blocking) and acts on every whole line.
void control_read(int fd, ControlInput &input, const ControlReader &reader);
// The answer of a line: text (unless null) into ID.out, then status into ID.rc.
void control_answer(const char *id, const char *text, int status);
// A child has ended: if it was a job, its status goes into its ID.rc.
bool control_job_ended(pid_t pid, int wait_status);
// What comes ends every job (the board's reset): each gets status now.
void control_jobs_end_all(int status);

// What a job ended by a reset or power-off reports, as under camsim-init.
inline constexpr int kKilledJobStatus = 128 + SIGKILL;
// Gives the control jobs a boot before this one left unanswered the status
// the reset or power-off that ended them gives.
void control_jobs_close_last_boot();
