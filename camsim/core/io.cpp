/*
 * Small helpers over raw system calls: they replace a file in one step, read its first line, start
 * a program and judge how it ended. Number writes go through the whole-file writer, and the
 * self-check starts its script through the spawner, then waits for that child itself. Nothing is
 * remembered between calls. The file helpers report no errors: a failed write leaves the old file
 * in place, a failed read an empty string.
 */
#include "camsim/core/io.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "camsim/core/run_paths.h"
void camsim_write_whole(const char *path, const char *text) {
    char temporary[256];
    snprintf(temporary, sizeof temporary, "%s.new", path);
    const int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::size_t length = strlen(text);
    const bool written = write(fd, text, length) == static_cast<ssize_t>(length);
    close(fd);
    // After a short write the rename is skipped, so path keeps its old contents.
    if (written) rename(temporary, path);
}

void camsim_write_number(const char *path, int value) {
    char text[32];
    snprintf(text, sizeof text, "%d\n", value);
    camsim_write_whole(path, text);
}

void camsim_read_line(const char *path, char *out, std::size_t size) {
    out[0] = '\0';
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t got = read(fd, out, size - 1);
    close(fd);
    if (got <= 0) return;
    out[got] = '\0';
    out[strcspn(out, "\n")] = '\0';
}

pid_t camsim_spawn(const char *path, char *const argv[], const char *output, const sigset_t &blocked) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The signal mask survives both fork and execv, so without this the program would start with
    // these signals still blocked.
    sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
    setsid();
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    if (output != nullptr) {
        const int out = open(output, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
    }
    execv(path, argv);
    // Reached only when execv fails; _exit keeps the child from running the exit handlers and
    // flushing the stdio buffers it got from its parent.
    _exit(127);
}

int camsim_status_code(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    // A child ended by signal 9 gives 128 + 9 = 137.
    return 128 + WTERMSIG(wait_status);
}

bool camsim_self_check_passes(const char *script, const char *log, const sigset_t &blocked) {
    char *const argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>(script), nullptr};
    const pid_t pid = camsim_spawn("/bin/sh", argv, log, blocked);
    if (pid < 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void camsim_reset_outputs() {
    // The indicator pairs' lines.
    constexpr std::array<int, 4> kOutputLines = {82, 83, 84, 85};
    for (const int line : kOutputLines) {
        char path[64];
        snprintf(path, sizeof path, "%s/%d", run_paths::kGpio, line);
        unlink(path);
    }
}
