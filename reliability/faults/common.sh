# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154  # the runs' globals: set in lib/rel.sh and common.sh, read by the dispatcher
# What every fault run checks at its end (sourced by reliability/faults.sh,
# after lib/rel.sh).

watchdog_pid=
watchdog_stats=
watchdog_end=

# Notes the watchdog's pid, anonymous memory and descriptors once it is
# armed (again after its first restart, which runs paths for the first time).
note_watchdog() {
    watchdog_pid=$(rel_pid daemon)
    [[ $watchdog_pid =~ ^[0-9]+$ ]] || rel_fail "the watchdog is not running"
    watchdog_stats=$(rel_flat "$watchdog_pid")
}

# The same watchdog, with the same memory and descriptors; no zombie; every
# supervised program running, one instance of each (after the fault has gone).
check_left_behind() {
    local now zombies row
    if [ -n "$watchdog_pid" ]; then
        rel_eq "$(rel_pid daemon)" "$watchdog_pid" "the watchdog's pid (it never ended)"
        now=$(rel_flat "$watchdog_pid")
        rel_same_footprint "$watchdog_stats" "$now" "the watchdog's footprint"
        watchdog_end=$now
    fi
    zombies=$(rel_zombies)
    rel_eq "$zombies" 0 "zombie processes"
    # Every pid of the name: a second instance is left behind as much as a
    # missing one.
    local pids
    for row in $(facts_rows); do
        pids=$(camsim_ctl pidof "$row" | tr '\n' ' ')
        pids=${pids% }
        [[ $pids =~ ^[0-9]+$ ]] || rel_fail "$row at the end: one instance expected, pids '$pids'"
    done
    rel_note "left behind: nothing (watchdog $watchdog_pid: anonymous kB and fds ${watchdog_stats:-?} at first, ${watchdog_end:-?} at the end; 0 zombies; every row running once)"
}
