#!/usr/bin/env bash
# Lays out the emulated board's part of a run directory (camsim_prepare calls it
# after the common part, camsim/core/host.sh):
#
#     camsim/board/prepare.sh RUN_DIR BUILD_DIR
#
#   RUN_DIR/board/vmlinuz         the kernel (camsim/board/build.sh unpacked it)
#   RUN_DIR/board/initramfs.cpio  the root file system: BUILD_DIR/root (BusyBox,
#                                 strace, libraries, modules), camsim/board/rootfs,
#                                 the programs of RUN_DIR/bin and the core's
#                                 device scripts, where every backend has them
#   RUN_DIR/board/camsim-event  the records' writer for this machine (the launcher's)
#   RUN_DIR/board/nand.img        the NAND: ext4, seeded from camsim/core/seed/nand,
#                                 kept across the run's reboots and power cuts
#
# Everything is made from files on this machine into RUN_DIR only; nothing
# of the board runs here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
core=$(dirname "$here")/core
# shellcheck source=camsim/core/facts.sh
source "$core/facts.sh"
# shellcheck source=camsim/board/nand_image.sh
source "$here/nand_image.sh"

[ $# -eq 2 ] || { echo "usage: camsim/board/prepare.sh RUN_DIR BUILD_DIR" >&2; exit 2; }
run=$(realpath -e -- "$1")
build=$(realpath -e -- "$2")
[ -f "$build/vmlinuz" ] && [ -d "$build/root" ] || {
    echo "board prepare: $build has no kernel or root file system (camsim/board/build.sh makes them)" >&2
    exit 1
}
board=$run/board
mkdir -p "$board"
cp "$build/vmlinuz" "$board/vmlinuz"
[ -x "$build/host-tools/camsim/core/camsim-event" ] || {
    echo "board prepare: $build has no camsim-event for this machine (camsim/board/build.sh makes it)" >&2
    exit 1
}
cp "$build/host-tools/camsim/core/camsim-event" "$board/camsim-event"

# The NAND image: the seed, as the namespace sandbox seeds its directory.
nand_image "$board/nand.img"

{
    echo "tree / $build/root"
    echo "tree / $here/rootfs"
    for dir in proc sys dev tmp run mnt mnt/nand sim root bin sbin usr/bin usr/sbin usr/app/bin; do
        echo "dir $dir 755"
    done
    echo "dir tmp 1777"
    echo "slink bin/sh busybox"
    echo "slink sbin/init ../bin/busybox"
    echo "nod dev/console 600 c 5 1"
    echo "nod dev/null 666 c 1 3"
    # The core's device scripts, the camera's facts and the run's paths with
    # their readers, and the NAND's seed (the power-cut runs put files back
    # from it) where every backend finds them, and the run's programs.
    echo "tree opt/camsim/src/device $core/device"
    echo "tree opt/camsim/src/seed $core/seed"
    echo "file opt/camsim/src/camera_facts $core/camera_facts 644"
    echo "file opt/camsim/src/facts.sh $core/facts.sh 644"
    echo "file opt/camsim/src/run_paths $core/run_paths 644"
    echo "file opt/camsim/src/paths.sh $core/paths.sh 644"
    echo "tree opt/camsim/bin $run/bin"
    for program in daemon buttond camsim-op; do
        echo "file usr/app/bin/$program $run/bin/$program 755"
    done
    for program in $(facts_rows standin); do
        echo "file usr/app/bin/$program $run/bin/camsim-standin 755"
    done
    for program in chimer hotspot.sh; do
        echo "file usr/app/bin/$program $core/device/programs/$program 755"
    done
    echo "file usr/local/camsim/bin/camsim-agent $run/bin/camsim-agent 755"
    echo "file usr/local/camsim/bin/date $run/bin/camsim-date 755"
    echo "dir usr/local/camsim/lib 755"
    echo "file usr/local/camsim/lib/camsim-shell-record.so $run/bin/camsim-shell-record 755"
    for shim in iwpriv udhcpd tool; do
        echo "file usr/local/camsim/bin/$shim $core/device/shims/$shim 755"
    done
    for name in reboot poweroff halt; do
        echo "slink usr/local/camsim/bin/$name power"
    done
    # The tools a toolfail control can make fail (the controls file names them).
    # shellcheck disable=SC2013 # the names are the words of one line
    for name in $(sed -n 's/^names toolfail //p' "$core/device/controls"); do
        echo "slink usr/local/camsim/bin/$name tool"
    done
} | python3 "$here/mkcpio.py" "$board/initramfs.cpio"
