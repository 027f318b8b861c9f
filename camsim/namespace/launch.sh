#!/bin/bash
# Starts a simulated camera in fresh Linux namespaces (pid, mount, network,
# UTS, IPC; a user namespace as well for a normal user) and stays in the
# foreground until it ends:
#
#     camsim/namespace/launch.sh RUN_DIR
#
# RUN_DIR is the run's own host directory, made by camsim/core/host.sh
# (camsim_prepare): bin/ with the built programs, nand/ (the device's
# /mnt/nand, kept across simulated reboots), sim/ (records and controls,
# /sim in the device) and an empty root/ (the device's root is mounted on
# it, inside the sandbox only). Nothing here runs a program of the camera:
# the device's pid 1 does, inside the namespaces, after its self-check.
set -euo pipefail

die() {
    echo "camsim launch: $*" >&2
    exit 1
}

[ $# -eq 1 ] || die "usage: camsim/namespace/launch.sh RUN_DIR"
run=$(realpath -e -- "$1") || die "no run directory $1"
here=$(realpath -e -- "$(dirname "${BASH_SOURCE[0]}")")
# The device scripts that every backend runs, from the core.
src=$(realpath -e -- "$here/../core")
# shellcheck source=camsim/core/paths.sh
source "$src/paths.sh"
for part in bin nand sim root "${RUN_CTL_FIFO#/}"; do
    [ -e "$run/$part" ] || die "$run is not a prepared run directory (no $part)"
done
[ -p "$run$RUN_CTL_FIFO" ] || die "$run$RUN_CTL_FIFO is not a FIFO"
for program in daemon buttond camsim-op camsim-init camsim-standin camsim-event; do
    [ -x "$run/bin/$program" ] || die "$run/bin/$program is missing"
done
command -v unshare >/dev/null || die "util-linux unshare is missing (apt-get install util-linux)"

namespaces=(--pid --fork --mount --net --uts --ipc --propagation private --kill-child=SIGKILL)
if [ "$(id -u)" -ne 0 ]; then
    # A normal user gets root's powers inside a user namespace of its own.
    unshare --user --map-root-user --mount --net true 2>/dev/null ||
        die "needs root, or unprivileged user namespaces (sysctl kernel.unprivileged_userns_clone=1, user.max_user_namespaces > 0); neither is available here"
    namespaces=(--user --map-root-user "${namespaces[@]}")
fi

# The device's pid 1 starts with nothing of this shell's environment. The
# device lives no longer than whoever started the launcher: unshare is
# killed when its parent goes (setpriv --pdeathsig) and takes the device's
# pid 1, and so every process of the device, along (--kill-child).
exec setpriv --pdeathsig SIGKILL \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin CAMSIM_RUN="$run" CAMSIM_SRC="$src" CAMSIM_BACKEND_SRC="$here" ${TZ:+TZ="$TZ"} \
    unshare "${namespaces[@]}" -- /bin/bash "$here/enter.sh"
