/*
 * Collects ended child processes and turns each into a control job's status, an event or nothing.
 * The reaping loop looks at a zombie first and frees it afterwards, while the kill loop blocks
 * until no child is left. Both pass the status to control_job_ended, so a job gets its answer
 * either way.
 */
#include "camsim/core/children.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "camsim/core/control_jobs.h"
#include "camsim/core/events.h"
#include "camsim/core/io.h"
#include "camsim/core/record_stamps.h"

void camsim_reap_children(bool record) {
    // A program that ends at once is found started before it is reaped.
    stamps_settle();
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the child a zombie, so its /proc entry can still be read before waitpid
        // frees it. When no child has ended, si_pid keeps its zero.
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
        const pid_t pid = info.si_pid;
        char path[64];
        snprintf(path, sizeof path, "/proc/%d/comm", pid);
        char comm[32];
        camsim_read_line(path, comm, sizeof comm);
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return;
        // Asked before record is looked at, so a job gets its ID.rc even when nothing is to be
        // recorded.
        if (control_job_ended(pid, status)) continue;
        // The shells of system() and their sleeps come and go all the time.
        if (!record || strcmp(comm, "sh") == 0 || strcmp(comm, "sleep") == 0) continue;
        char name[sizeof comm];
        camsim_field(name, sizeof name, comm);
        if (WIFEXITED(status))
            camsim_event("exit", "%s\t%d\tstatus\t%d", name, pid, WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            camsim_event("exit", "%s\t%d\tsignal\t%d", name, pid, WTERMSIG(status));
    }
}

int camsim_end_all_processes() {
    int ended = 0;
    for (;;) {
        kill(-1, SIGKILL);
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            break;
        }
        control_job_ended(pid, status);
        ++ended;
    }
    return ended;
}
