#!/bin/sh
# Inside the device sandbox only (run through the simulator's "run"):
# small readings for the reliability runs.
#   probe.sh proc PID      "<VmRSS kB> <anonymous kB but the stack> <stack kB> <open
#                          descriptors>" of the process
#   probe.sh zombies       the zombies that outlive a second: "0", or their
#                          count and each one's pid, name and parent
#   probe.sh procs NAME    how many processes carry the command name NAME
#   probe.sh adopted       the command names of the processes whose parent is
#                          pid 1 (started in the background, or orphaned),
#                          this probe apart, sorted, one a line
#   probe.sh gone PID      "yes" when no process PID exists (not even a zombie)
# shellcheck source=camsim/core/paths.sh
. /opt/camsim/src/paths.sh
camsim_in_device || {
    echo "probe.sh: runs only inside the device sandbox" >&2
    exit 1
}
# "PID PPID NAME" of every zombie, one a line; with pids given, only those.
zombie_list() {
    ps -eo pid=,ppid=,stat=,comm= | awk -v only="${1:-}" '
        BEGIN { n = split(only, pids, " "); for (i = 1; i <= n; i++) wanted[pids[i]] = 1 }
        $3 ~ /^Z/ && (n == 0 || $1 in wanted) { name = $4; for (i = 5; i <= NF; i++) name = name " " $i; print $1, $2, name }'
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
zombies)
    # A process that has just ended stays a zombie until its parent reaps it,
    # a matter of milliseconds for the device's pid 1: only a zombie still
    # there after a second is one that nobody reaps.
    lingering=$(zombie_list)
    tries=0
    while [ -n "$lingering" ] && [ $tries -lt 10 ]; do
        sleep 0.1
        lingering=$(zombie_list "$(printf '%s\n' "$lingering" | cut -d' ' -f1 | tr '\n' ' ')")
        tries=$((tries + 1))
    done
    if [ -z "$lingering" ]; then
        echo 0
    else
        printf '%s\n' "$lingering" | awk '{ name = $3; for (i = 4; i <= NF; i++) name = name " " $i; list = list " pid " $1 " (" name ") parent " $2 ";" }
            END { print NR ":" list }'
    fi
    ;;
procs)
    # shellcheck disable=SC2009 # exact names counted; pgrep matches patterns
    ps -eo comm= | grep -c -x -- "$2"
    ;;
adopted) ps -eo pid=,ppid=,comm= | awk -v self=$$ '$2 == 1 && $1 != self { print $3 }' | sort ;;
gone) if [ -e "/proc/$2" ]; then echo no; else echo yes; fi ;;
*)
    echo "probe.sh proc PID | zombies | procs NAME | adopted | gone PID" >&2
    exit 2
    ;;
esac
exit 0
