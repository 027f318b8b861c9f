#!/bin/sh
# Inside the device sandbox only: /mnt/nand as a small file system that is
# full, with watchdog.log's last page partly used.
#
#   nand_fill.sh full SHORT   a 32 KiB tmpfs over /mnt/nand; watchdog.log
#                             holds whole padding lines ("pad NNNN ....")
#                             up to SHORT bytes short of the end of its one
#                             page, and the file "fill" takes every other
#                             page; prints "<log bytes> <free blocks>"
#   nand_fill.sh room         removes the fill
#   nand_fill.sh log          watchdog.log's bytes in hex (od), every byte
#
# tmpfs hands out whole pages: an append finds the room left in the log's
# last page, and none past it.
# shellcheck source=camsim/core/paths.sh
. /opt/camsim/src/paths.sh
camsim_in_device || {
    echo "nand_fill.sh: runs only inside the device sandbox" >&2
    exit 1
}
log=/mnt/nand/watchdog.log
page=4096
case $1 in
full)
    mount -t tmpfs -o size=32k nandfull /mnt/nand || exit 1
    # Lines of 64 bytes, the last one taking what is left (64 to 127 bytes).
    awk -v total=$((page - $2)) 'BEGIN {
        for (n = 1; total > 0; n++) {
            len = total >= 128 ? 64 : total
            line = sprintf("pad %04d ", n)
            while (length(line) < len - 1) line = line "."
            printf "%s\n", line
            total -= len
        }
    }' >"$log" || exit 1
    dd if=/dev/zero of=/mnt/nand/fill bs=$page 2>/dev/null
    echo "$(wc -c <"$log") $(stat -f -c %a /mnt/nand)"
    ;;
room) rm /mnt/nand/fill ;;
log) od -An -v -tx1 "$log" ;;
*)
    echo "nand_fill.sh full SHORT | room | log" >&2
    exit 2
    ;;
esac
