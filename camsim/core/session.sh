#!/usr/bin/env bash
# The console's device (camsim/console/): builds what is missing, boots a
# simulated camera with the backend CAMSIM_BACKEND names (host.sh), and keeps
# it until it is told to end. Started by the console in a session of its
# own, so the terminal's Ctrl-C reaches the console alone.
#
#     camsim/core/session.sh [--no-build]
#     camsim/core/session.sh --backends      the backends this build can boot
#
# Standard output, one line per step: "building DIR", "waiting DIR" (another
# build of DIR runs: this one waits for it), "run DIR" (prepared),
# "booted"; "device-ended" if the device ends by itself; "ended" once the
# device is gone and its directories removed, after a line "stop" or the end
# of standard input (also SIGTERM). Messages go to standard error. Status 1
# when the device could not start, 2 when the backend is unknown.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
# shellcheck source=camsim/core/host.sh
source camsim/core/host.sh || exit 2
# shellcheck source=scripts/lib/packages.sh
source scripts/lib/packages.sh

if [ "${1:-}" = --backends ]; then
    camsim_backends
    exit 0
fi
build=1
[ "${1:-}" = --no-build ] && build=0

finish() {
    trap - TERM HUP INT
    # Before the boot the device takes no control line yet: its launcher is
    # ended at once. (A background job ignores the SIGINT the console sends
    # the session's group while it builds or boots.)
    if [ $booted = 0 ] && [ -n "$CAMSIM_LAUNCH_PID" ]; then
        kill -TERM "$CAMSIM_LAUNCH_PID" 2>/dev/null
    fi
    camsim_stop
    echo ended
    exit 0
}
booted=0
trap finish TERM HUP INT

if [ $build = 1 ]; then
    if [ "$(id -u)" -eq 0 ]; then
        [ ${#CAMSIM_PACKAGES[@]} -eq 0 ] || need_packages "${CAMSIM_PACKAGES[@]}" || exit 1
    fi
    echo "building $CAMSIM_BUILD_DIR"
    camsim_build_busy && echo "waiting $CAMSIM_BUILD_DIR"
    camsim_build || {
        echo "camsim: the build of $CAMSIM_BUILD_DIR failed" >&2
        exit 1
    }
fi
camsim_prepare || exit 1
echo "run $CAMSIM_RUN"
camsim_start || {
    camsim_stop
    exit 1
}
booted=1
echo booted

# Until told to stop, or until the device ends by itself; then what the
# console needs of the records is read before they go.
# A read that times out keeps what it had read of a line in its variable
# and takes it from the input: it is kept here until the line is whole, or
# a "stop" that came as the time ran out would be lost.
told=0
pending=
while [ $told = 0 ]; do
    if ! kill -0 "$CAMSIM_LAUNCH_PID" 2>/dev/null; then
        echo device-ended
        read -r _ || true
        break
    fi
    part=
    if read -r -t 0.2 part; then
        [ "$pending$part" = stop ] && told=1
        pending=
    elif [ $? -gt 128 ]; then
        pending=$pending$part
    else
        told=1
    fi
done
finish
