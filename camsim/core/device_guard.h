// Where the simulator's device-side tools may run: their commands reboot the
// machine, kill processes by name and reconfigure the network, so on the
// host they refuse. A device is one of
//   - the namespace sandbox: its pid 1 is camsim-init;
//   - the emulated board: its kernel alone is started with the board's
//     marker (camsim/core/board_marker.h), which the host's never is, even
//     for an armhf program under qemu-user;
//   - a remote camera's session (camsim/remote/): the camera's marker file,
//     which only a camera set aside for tests has, and the session's view:
//     a mount namespace other than pid 1's, with /sim mounted and the
//     remote's self-check at /opt/camsim/backend.
// camsim/core/paths.sh holds the same test for the device's scripts.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "camsim/core/board_marker.h"
#include "camsim/core/run_paths.h"

inline constexpr char kSandboxInit[] = "camsim-init";
// The file a camera set aside for the simulator's tests keeps on its NAND.
inline constexpr char kRemoteMarker[] = "/mnt/nand/camsim-test-camera";
inline constexpr char kRemoteSelfCheckName[] = "/selfcheck.sh";
inline constexpr const char *kRemoteSelfCheck = run_paths::Joined<run_paths::kBackendSrc, kRemoteSelfCheckName>::kPath;

namespace device_guard {

// The first line of a small file, without its newline; empty when unreadable.
inline void first_line(const char *path, char *out, std::size_t size) {
    out[0] = '\0';
    FILE *file = fopen(path, "re");
    if (file == nullptr) return;
    if (fgets(out, static_cast<int>(size), file) == nullptr) out[0] = '\0';
    fclose(file);
    out[strcspn(out, "\n")] = '\0';
}

// True when this process's mount namespace is not pid 1's (both readable).
inline bool own_mount_namespace() {
    char mine[64] = {};
    char init[64] = {};
    const ssize_t a = readlink("/proc/self/ns/mnt", mine, sizeof mine - 1);
    const ssize_t b = readlink("/proc/1/ns/mnt", init, sizeof init - 1);
    return a > 0 && b > 0 && strcmp(mine, init) != 0;
}

// True when path is the root of a file system other than /'s.
inline bool mounted_apart(const char *path) {
    struct stat root {};
    struct stat there {};
    return stat("/", &root) == 0 && stat(path, &there) == 0 && root.st_dev != there.st_dev;
}

}  // namespace device_guard

// True inside a remote camera's session view.
inline bool camsim_in_remote_view() {
    return access(kRemoteMarker, F_OK) == 0 && access(kRemoteSelfCheck, F_OK) == 0 &&
           device_guard::own_mount_namespace() && device_guard::mounted_apart("/sim");
}

// True in any of the devices.
inline bool camsim_in_device() {
    char line[1024];
    device_guard::first_line("/proc/1/comm", line, sizeof line);
    if (strcmp(line, kSandboxInit) == 0) return true;
    device_guard::first_line("/proc/cmdline", line, sizeof line);
    if (has_board_marker(line)) return true;
    return camsim_in_remote_view();
}
