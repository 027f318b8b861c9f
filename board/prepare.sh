#!/usr/bin/env bash
# Lays out the emulated board's part of a run directory (sim_prepare calls it
# after the common part, sandbox/lib/host.sh):
#
#     board/prepare.sh RUN_DIR BUILD_DIR
#
#   RUN_DIR/board/vmlinuz         the kernel (board/build.sh unpacked it)
#   RUN_DIR/board/initramfs.cpio  the root file system: BUILD_DIR/root (BusyBox,
#                                 strace, libraries, modules), board/rootfs,
#                                 the programs of RUN_DIR/bin and the sandbox's
#                                 device scripts, as the namespace sandbox lays them out
#   RUN_DIR/board/nand.img        the NAND: ext4, seeded from sandbox/seed/nand,
#                                 kept across the run's reboots and power cuts
#
# Everything is made from files on this machine into RUN_DIR only; nothing
# of the board runs here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
project=$(dirname "$here")
sandbox=$project/sandbox
# shellcheck source=sandbox/lib/facts.sh
source "$sandbox/lib/facts.sh"

[ $# -eq 2 ] || { echo "usage: board/prepare.sh RUN_DIR BUILD_DIR" >&2; exit 2; }
run=$(realpath -e -- "$1")
build=$(realpath -e -- "$2")
[ -f "$build/vmlinuz" ] && [ -d "$build/root" ] || {
    echo "board prepare: $build has no kernel or root file system (board/build.sh makes them)" >&2
    exit 1
}
board=$run/board
mkdir -p "$board"
cp "$build/vmlinuz" "$board/vmlinuz"

# The NAND image: the seed, as the namespace sandbox seeds its directory.
# 16 MiB with 1 KiB blocks and a 1 MiB journal.
seed=$board/seed
rm -rf "$seed"
cp -R "$sandbox/seed/nand" "$seed"
chmod 0755 "$seed/connect_wpa2_aes.sh"
mkfs.ext4 -q -F -L nand -b 1024 -J size=1 -E root_owner=0:0 -d "$seed" "$board/nand.img" 16M >/dev/null
rm -rf "$seed"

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
    # The sandbox's sources where the namespace sandbox binds them, and the
    # run's programs where both find them.
    echo "tree opt/camsim/src $sandbox"
    echo "tree opt/camsim/bin $run/bin"
    for program in daemon buttond camsim-op; do
        echo "file usr/app/bin/$program $run/bin/$program 755"
    done
    # The camera's facts and their reader, which the device's scripts read.
    echo "file opt/camsim/src/camera_facts $sandbox/camera_facts 644"
    echo "file opt/camsim/src/lib/facts.sh $sandbox/lib/facts.sh 644"
    for program in $(facts_rows standin); do
        echo "file usr/app/bin/$program $run/bin/camsim-standin 755"
    done
    for program in chimer hotspot.sh; do
        echo "file usr/app/bin/$program $sandbox/device/programs/$program 755"
    done
    echo "file usr/local/camsim/bin/camsim-agent $run/bin/camsim-agent 755"
    echo "file usr/local/camsim/bin/date $run/bin/camsim-date 755"
    echo "dir usr/local/camsim/lib 755"
    echo "file usr/local/camsim/lib/camsim-shell-record.so $run/bin/camsim-shell-record 755"
    for shim in iwpriv udhcpd tool; do
        echo "file usr/local/camsim/bin/$shim $sandbox/device/shims/$shim 755"
    done
    for name in reboot poweroff halt; do
        echo "slink usr/local/camsim/bin/$name power"
    done
    # The tools a toolfail control can make fail (the controls file names them).
    # shellcheck disable=SC2013 # the names are the words of one line
    for name in $(sed -n 's/^names toolfail //p' "$sandbox/device/controls"); do
        echo "slink usr/local/camsim/bin/$name tool"
    done
} | python3 "$here/mkcpio.py" "$board/initramfs.cpio"
