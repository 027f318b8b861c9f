#!/bin/sh
# Inside the device sandbox only: replaces the boot's watchdog by one that
# sees an unreadable /proc, in a mount namespace of its own:
#
#   proc_fault.sh start   /proc unreadable from the watchdog's start on
#   proc_fault.sh after   the watchdog starts with /proc as usual; 21 s
#                         later (armed) /proc becomes unreadable for it,
#                         row 1's stat file kept reachable
#
# "Unreadable": an empty tmpfs of mode 0111 over /proc (it can be searched,
# not listed), and the watchdog without the capabilities that would let
# root list it anyway. opendir("/proc") then fails with EACCES, as on a
# device whose /proc is not readable by the watchdog. Its output goes to the
# console log, like the boot's watchdog.
# shellcheck source=camsim/core/paths.sh
. /opt/camsim/src/paths.sh
camsim_in_device || {
    echo "proc_fault.sh: runs only inside the device sandbox" >&2
    exit 1
}
mode=$1
for pid in $(ps -eo pid=,comm= | awk '$2 == "daemon" { print $1 }'); do
    kill -9 "$pid"
done
console=/sim/log/console.log
no_read="setpriv --bounding-set=-dac_override,-dac_read_search"
case $mode in
start)
    setsid unshare --mount --propagation private /bin/sh -c \
        "mount -t tmpfs -o mode=0111 noproc /proc && exec $no_read /usr/app/bin/daemon" \
        </dev/null >>"$console" 2>&1 &
    ;;
after)
    # Row 1's program keeps a stat file the watchdog can reach, so the
    # first pass does not reboot the device; the rest of /proc is gone.
    # The change comes from a process of its own (detached twice), so the
    # watchdog, which reaps only its commands, is left no child of it; the
    # new /proc is laid out aside and moved over in one step.
    row1=$(ps -eo pid=,comm= | awk '$2 == "mediahub.out" { print $1; exit }')
    [ -n "$row1" ] || {
        echo "proc_fault.sh: mediahub.out is not running" >&2
        exit 1
    }
    setsid unshare --mount --propagation private /bin/sh -c \
        "( (sleep 21; mkdir -p /run/noproc && mount -t tmpfs -o mode=0755 noproc /run/noproc &&
            mkdir /run/noproc/$row1 && : >/run/noproc/$row1/stat && chmod 0111 /run/noproc &&
            mount --move /run/noproc /proc) & )
         exec $no_read /usr/app/bin/daemon" \
        </dev/null >>"$console" 2>&1 &
    ;;
*)
    echo "proc_fault.sh start|after" >&2
    exit 2
    ;;
esac
sleep 0.5
ps -eo pid=,comm= | awk '$2 == "daemon" { print $1 }'
