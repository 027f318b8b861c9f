// Helpers for tests that look at the process itself: which descriptors it
// holds, what reaches its standard output and error, and bodies run in a
// child process (for closed descriptors, resource limits and anything else
// the test process must not keep).
#pragma once

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

namespace test_support {

// While it lives, PATH names only an empty directory: a test that hands a
// command to the real shell can run the shell's builtins and nothing else,
// so a camera command that slipped into it (reboot -f, ifconfig, killall)
// is "not found" instead of run on this machine.
class BuiltinsOnlyShell {
public:
    BuiltinsOnlyShell() {
        if (const char *old = getenv("PATH")) saved_ = old, had_ = true;
        char pattern[] = "/tmp/builtins_only.XXXXXX";
        if (mkdtemp(pattern) != nullptr) empty_ = pattern;
        setenv("PATH", empty_.empty() ? "/nonexistent" : empty_.c_str(), 1);
    }
    ~BuiltinsOnlyShell() {
        if (had_)
            setenv("PATH", saved_.c_str(), 1);
        else
            unsetenv("PATH");
        if (!empty_.empty()) rmdir(empty_.c_str());
    }
    BuiltinsOnlyShell(const BuiltinsOnlyShell &) = delete;
    BuiltinsOnlyShell &operator=(const BuiltinsOnlyShell &) = delete;

private:
    std::string saved_;
    std::string empty_;
    bool had_ = false;
};

// The descriptors open now (the one that lists them left out).
inline std::set<int> open_descriptors() {
    std::set<int> found;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return found;
    const int own = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = atoi(entry->d_name);
        if (fd != own) found.insert(fd);
    }
    closedir(dir);
    return found;
}

// What reached standard output and error while `body` ran. Both are read only
// after the streams are restored, so text still in stdio's buffers when
// `body` returns is missing: only what was flushed counts.
struct Written {
    std::string out;
    std::string err;
};

inline std::string drain(int fd) {
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    return text;
}

template <typename Body>
Written capture(Body body) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0) return {"(no pipe)", "(no pipe)"};
    if (pipe(err_pipe) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return {"(no pipe)", "(no pipe)"};
    }
    fflush(stdout);
    fflush(stderr);
    const int saved_out = dup(1);
    const int saved_err = dup(2);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    body();
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    close(out_pipe[1]);
    close(err_pipe[1]);
    Written written{drain(out_pipe[0]), drain(err_pipe[0])};
    close(out_pipe[0]);
    close(err_pipe[0]);
    return written;
}

// Runs body in a child process and returns its exit status: -1 if it did not
// exit normally, or was still running after `seconds` (ended by SIGALRM). The
// child never returns into the test.
template <typename Body>
int in_child(Body body, unsigned seconds = 30) {
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGALRM, SIG_DFL);
        alarm(seconds);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace test_support
