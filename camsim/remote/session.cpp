// camsim-remote: the simulator's session on a remote camera, started by the
// host as an SSH session's command:
//
//     camsim-remote session /tmp/camsim
//
// Standard input: the control lines; standard output: the mirror's stream
// of the records (camsim/remote/mirror.cpp); standard error: diagnostics.
// It refuses (status 2) unless it runs as root on a camera set aside for
// the simulator's tests (the marker file on its NAND, which no other
// machine has) and the session's directory holds the host's upload. Then it
// enters the session's private view of the camera (camsim/remote/view.cpp),
// takes the records as uploaded, forks the agent (camsim/remote/agent.cpp)
// and is the mirror itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "camsim/core/device_guard.h"
#include "camsim/remote/mirror_scan.h"
#include "camsim/remote/remote.h"

namespace {

constexpr int kRefused = 2;

int refuse(const char *why, const char *what) {
    fprintf(stderr, "camsim-remote: refused: %s%s\n", why, what);
    return kRefused;
}

}  // namespace

int main(int argc, char **argv) {
    // The camera's clock, for the launcher to measure its skew from the host's.
    if (argc == 2 && strcmp(argv[1], "clock") == 0) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        printf("%lld.%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
        return 0;
    }
    if (argc != 3 || strcmp(argv[1], "session") != 0) {
        fprintf(stderr,
                "usage: camsim-remote session DIR | clock (on the camera, started by camsim/remote/launch.sh)\n");
        return kRefused;
    }
    const char *session = argv[2];
    if (geteuid() != 0) return refuse("not root", "");
    // The marker is the guard: the session mounts and starts the camera's
    // programs, which reboot the machine they run on.
    if (access(kRemoteMarker, F_OK) != 0)
        return refuse("this is not a camera set aside for the simulator's tests: no ", kRemoteMarker);
    if (session[0] != '/' || strlen(session) > 200)
        return refuse("the session's directory is not an absolute path: ", session);
    for (const char *part : {kSessionBin, kSessionSrc, kSessionBackend, kSessionSim}) {
        char path[256];
        snprintf(path, sizeof path, "%s/%s", session, part);
        struct stat status {};
        if (stat(path, &status) != 0 || !S_ISDIR(status.st_mode)) return refuse("the upload has no directory ", path);
    }
    if (!view_enter(session)) return kRefused;
    if (!scan_start(kViewSim)) return refuse("the view has no ", kViewSim);
    std::array<int, 2> control{};
    std::array<int, 2> flush{};
    std::array<int, 2> answer{};
    if (pipe2(control.data(), O_CLOEXEC) != 0 || pipe2(flush.data(), O_CLOEXEC) != 0 ||
        pipe2(answer.data(), O_CLOEXEC) != 0)
        return refuse("no pipes", "");
    const pid_t agent = fork();
    if (agent < 0) return refuse("cannot fork the agent", "");
    if (agent == 0) {
        close(control[1]);
        close(flush[0]);
        close(answer[1]);
        agent_run(control[0], flush[1], answer[0]);
    }
    close(control[0]);
    close(flush[1]);
    close(answer[0]);
    return mirror_run(agent, control[1], flush[0], answer[1]);
}
