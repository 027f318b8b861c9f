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
