# shellcheck shell=sh
# Reads the paths of a run (camsim/core/run_paths) for the scripts of the
# host and of the device: each row "path NAME DEVICE_PATH" sets RUN_NAME to
# DEVICE_PATH (RUN_EVENTS=/sim/log/events); the host's view of one under
# /sim is "$CAMSIM_RUN$RUN_EVENTS". POSIX sh: the board's BusyBox ash
# sources it too.
#
# The table is sourced, not read line by line: ash takes a sourced file in
# blocks but its read builtin a byte a system call, and on the emulated
# board every system call is dear. Its rows are commands for that.
#
# The table is found beside this file; on the device, where a plain sh
# cannot say where a sourced file lies, at /opt/camsim/src/run_paths.
# CAMSIM_RUN_PATHS names another.
if [ -z "${CAMSIM_RUN_PATHS:-}" ]; then
    # shellcheck disable=SC3028,SC3054 # bash says where this file lies; sh falls back to the device's path
    if [ -n "${BASH_SOURCE:-}" ]; then
        CAMSIM_RUN_PATHS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/run_paths
    else
        CAMSIM_RUN_PATHS=/opt/camsim/src/run_paths
    fi
fi

path() { eval "RUN_$1=\$2"; }
# shellcheck source=camsim/core/run_paths
. "$CAMSIM_RUN_PATHS"
unset -f path

# True only in a device, where the device's scripts may run: the namespace
# sandbox (pid 1 is camsim-init), the emulated board (its kernel's marker)
# or a remote camera's session view (the camera's marker file, the remote's
# self-check, a mount namespace other than pid 1's and /sim mounted apart).
# On the host their commands would reboot it and kill its processes.
# camsim/core/device_guard.h holds the same test for the C++ tools.
camsim_in_device() {
    [ "$(cat /proc/1/comm 2>/dev/null)" = camsim-init ] && return 0
    grep -qw camsim.board=1 /proc/cmdline 2>/dev/null && return 0
    [ -e /mnt/nand/camsim-test-camera ] && [ -e "$RUN_BACKEND_SRC/selfcheck.sh" ] || return 1
    guard_own=$(readlink /proc/self/ns/mnt 2>/dev/null)
    guard_init=$(readlink /proc/1/ns/mnt 2>/dev/null)
    [ -n "$guard_own" ] && [ -n "$guard_init" ] && [ "$guard_own" != "$guard_init" ] || return 1
    guard_root=$(stat -c %d / 2>/dev/null)
    guard_sim=$(stat -c %d /sim 2>/dev/null)
    [ -n "$guard_root" ] && [ -n "$guard_sim" ] && [ "$guard_root" != "$guard_sim" ]
}
