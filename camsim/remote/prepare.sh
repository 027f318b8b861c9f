#!/usr/bin/env bash
# Lays out the remote backend's part of a run directory (camsim_prepare calls
# it after the common part, camsim/core/host.sh):
#
#     camsim/remote/prepare.sh RUN_DIR BUILD_DIR
#
#   RUN_DIR/remote/camsim-event  the records' writer for this machine (the launcher's)
#   RUN_DIR/remote/src/          the core's device files, uploaded as the camera's
#                                /tmp/camsim/src (the board's /opt/camsim/src)
#   RUN_DIR/remote/backend/      camsim/remote/device/, uploaded as /tmp/camsim/backend
#   RUN_DIR/remote/ssh_config    the OpenSSH client's settings for the camera (host "camera")
#   RUN_DIR/remote/power         1 when a labgrid power driver switches the camera
#
# Nothing reaches the camera here: a bad CAMSIM_REMOTE fails before the launcher starts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
core=$(dirname "$here")/core
# shellcheck source=camsim/remote/remote.sh
source "$here/remote.sh"

die() {
    echo "remote prepare: $*" >&2
    exit 1
}
[ $# -eq 2 ] || { echo "usage: camsim/remote/prepare.sh RUN_DIR BUILD_DIR" >&2; exit 2; }
run=$(realpath -e -- "$1")
build=$(realpath -e -- "$2")
remote=$run/remote
mkdir -p "$remote"

event=$build/host-tools/camsim/core/camsim-event
[ -x "$event" ] || die "$build has no camsim-event for this machine (camsim/remote/build.sh makes it)"
cp "$event" "$remote/camsim-event"
[ -d "$here/device" ] || die "no $here/device (the camera's scripts of this backend)"
mkdir -p "$remote/src"
cp -R "$core/device" "$remote/src/device"
cp -R "$core/seed" "$remote/src/seed"
cp "$core/camera_facts" "$core/facts.sh" "$core/run_paths" "$core/paths.sh" "$remote/src/"
cp -R "$here/device" "$remote/backend"

remote_target || exit 1
# ssh appends a few characters to a socket's path while it makes it; a Unix
# socket's path holds 107 bytes.
control=$remote/ssh.sock
[ ${#control} -le 80 ] || die "the run directory's path is too long for ssh's control socket ($control)"
remote_ssh_config "$control" >"$remote/ssh_config"
echo "$REMOTE_POWER" >"$remote/power"
