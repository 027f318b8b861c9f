// alternate ORDER RUNS BLOCK NAME=COMMAND NAME=COMMAND: times two whole
// processes against each other in a stated cache state, one line per timed
// run on standard output: "NAME ROUND INDEX WALL USER SYS" (seconds).
//
//   alternating  A B A B ...: every run follows the other command's scan and
//                finds the caches as that scan left them (RUNS rounds)
//   warm         back to back: per round 1 + BLOCK runs of A, then of B; the
//                first run of each block follows the other command and is
//                not reported (RUNS / BLOCK rounds)
//   cold         as alternating, with /proc mounted anew before every run: the
//                new instance has none of the dentries and inodes of the /proc
//                files an earlier scan made (in a mount namespace of its own:
//                needs root; in bench/pidns.sh's namespace the new /proc shows
//                that namespace's processes).
//
// A command is split on blanks and found on PATH; its output goes to
// /dev/null, and any exit status other than 0 (found) ends the run.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char **environ;

namespace {

struct Command {
    std::string name;
    std::vector<std::string> words;
    std::vector<char *> argv;
};

Command parse(std::string_view text) {
    Command command;
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) return command;
    command.name = text.substr(0, equals);
    std::string_view rest = text.substr(equals + 1);
    while (!rest.empty()) {
        const size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const size_t end = rest.find(' ');
        command.words.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    for (std::string &word : command.words) command.argv.push_back(word.data());
    command.argv.push_back(nullptr);
    return command;
}

double seconds(const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

double seconds_between(const timespec &from, const timespec &to) {
    return static_cast<double>(to.tv_sec - from.tv_sec) + static_cast<double>(to.tv_nsec - from.tv_nsec) * 1e-9;
}

// Cold runs remount /proc: in a mount namespace of this process's own, with
// nothing propagated out, so no other process ever sees it.
bool own_mount_namespace() {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        perror("a private mount namespace for the cold runs");
        return false;
    }
    return true;
}

void mount_proc_anew() {
    if (umount2("/proc", MNT_DETACH) != 0 ||
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        perror("remounting /proc");
        exit(1);
    }
}

struct Run {
    double wall;
    double user;
    double sys;
};

Run run(const Command &command, const posix_spawn_file_actions_t &quiet) {
    timespec start{}, end{};
    pid_t pid = 0;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (posix_spawnp(&pid, command.argv[0], &quiet, nullptr, command.argv.data(), environ) != 0) {
        fprintf(stderr, "cannot start %s\n", command.argv[0]);
        exit(1);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        perror("wait4");
        exit(1);
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s did not find its name (status %d)\n", command.name.c_str(), status);
        exit(1);
    }
    return {seconds_between(start, end), seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

void report(const Command &command, int round, int index, const Run &r) {
    printf("%s %d %d %.9f %.6f %.6f\n", command.name.c_str(), round, index, r.wall, r.user, r.sys);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 6) {
        fputs("usage: alternate alternating|warm|cold RUNS BLOCK NAME=COMMAND NAME=COMMAND\n", stderr);
        return 2;
    }
    const std::string_view order = argv[1];
    const int runs = atoi(argv[2]);
    const int block = atoi(argv[3]);
    const Command pair[2] = {parse(argv[4]), parse(argv[5])};
    if ((order != "alternating" && order != "warm" && order != "cold") || runs < 1 || block < 1 ||
        pair[0].words.empty() || pair[1].words.empty()) {
        fputs("alternate: bad arguments\n", stderr);
        return 2;
    }
    if (order == "cold" && !own_mount_namespace()) return 1;
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);

    // One pair first, not reported: the first measured run then follows the
    // other command's scan as every later one does.
    for (const Command &command : pair) {
        if (order == "cold") mount_proc_anew();
        run(command, quiet);
    }
    if (order == "warm") {
        for (int round = 1; round <= (runs + block - 1) / block; ++round)
            for (const Command &command : pair) {
                run(command, quiet);  // follows the other command: not warm yet
                for (int index = 1; index <= block; ++index) report(command, round, index, run(command, quiet));
            }
    } else {
        for (int round = 1; round <= runs; ++round)
            for (const Command &command : pair) {
                if (order == "cold") mount_proc_anew();
                report(command, round, 1, run(command, quiet));
            }
    }
    return 0;
}
