// camsim-standin: the camera's other programs in the simulated device.
//
// One program copied under each name of the watch table (mediahub.out,
// streamcast, dvrcore, peerlink, lanbeacon, boa): the kernel takes a
// process's command name from the file it runs, so each copy carries the
// name the watchdog looks for in /proc/<pid>/stat. It records its start,
// then waits to be killed. While /sim/ctl/nostart/<name> exists it cannot
// start: it says so and ends with status 1.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "camsim/core/events.h"
#include "camsim/core/run_paths.h"

namespace {

const char *base_name(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

}  // namespace

int main(int argc, char **argv) {
    const char *name = base_name(argv[0]);
    char blocker[256];
    snprintf(blocker, sizeof blocker, "%s/%s", run_paths::kNostart, name);
    if (access(blocker, F_OK) == 0) {
        camsim_event("nostart", "%s\t%d", name, getpid());
        printf("%s: cannot start (simulated)\n", name);
        return 1;
    }
    // Its arguments, one field: each as it is, a blank between them.
    char args[512] = "";
    std::size_t used = 0;
    for (int i = 1; i < argc && used + 1 < sizeof args; ++i) {
        if (i > 1) args[used++] = ' ';
        used += camsim_field(args + used, sizeof args - used, argv[i]);
    }
    camsim_event("start", "%s\t%d\t%s", name, getpid(), args);
    printf("%s: running, pid %d\n", name, getpid());
    fflush(stdout);
    for (;;) pause();
}
