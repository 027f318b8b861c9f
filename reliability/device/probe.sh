#!/bin/sh
# Inside the device sandbox only (run through the simulator's "run"):
# small readings for the reliability runs.
#   probe.sh proc PID      "<VmRSS kB> <anonymous kB but the stack> <stack kB> <open
#                          descriptors>" of the process
#   probe.sh zombies       how many zombie processes the device holds
#   probe.sh procs NAME    how many processes carry the command name NAME
[ "$(cat /proc/1/comm 2>/dev/null)" = camsim-init ] || grep -qw camsim.board=1 /proc/cmdline 2>/dev/null || {
    echo "probe.sh: runs only inside the device sandbox" >&2
    exit 1
}
case $1 in
proc)
    # Anonymous memory apart from the stack: where address randomisation
    # puts the stack decides whether it touches a page more or less.
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$2/status" 2>/dev/null)
    anon=$(awk '/^[0-9a-f]+-/ { stack = ($6 == "[stack]") }
        /^Anonymous:/ { if (stack) s += $2; else a += $2 }
        END { printf "%d %d", a, s }' "/proc/$2/smaps" 2>/dev/null)
    fds=$(ls "/proc/$2/fd" 2>/dev/null | wc -l)
    echo "${rss:-?} ${anon:-? ?} $fds"
    ;;
zombies) ps -eo stat= | grep -c '^Z' ;;
procs) ps -eo comm= | grep -c -x -- "$2" ;;
*)
    echo "probe.sh proc PID | zombies | procs NAME" >&2
    exit 2
    ;;
esac
exit 0
