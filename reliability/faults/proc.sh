# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154  # the runs' globals: set in lib/rel.sh and common.sh, read by the dispatcher
# /proc unreadable for the watchdog.
# (sourced by reliability/faults.sh, after lib/rel.sh and common.sh)

run_proc() {
    local mode=$1
    REL_NAME="proc $mode"
    rel_boot
    rel_wait_armed
    local daemon message
    daemon=$(rel_dev proc_fault.sh "$mode" | tail -n 1)
    [[ $daemon =~ ^[0-9]+$ ]] || rel_fail "the watchdog under test did not start"
    message="^can't find the '/proc' dir!$"
    case $mode in
    start)
        # Seven lookups at the end of the start-up phase, each reporting.
        rel_wait_count "$console" "$message" 7 30 "the lookup's message at start-up"
        rel_expect "$console" '^: Permission denied$' 1 "the system's error text" >/dev/null
        # Row 1 has no pid: the first pass restarts it, and its start command reboots.
        # The shim cannot name its caller: /proc is unreadable there too.
        rel_expect_event 10 "row 1's restart" power-request action=reboot command='reboot -f' 'chain~^(sh<daemon|\?)$'
        rel_expect_event 10 "the reboot" boot n=2
        rel_eq "$(rel_count "$console" "$message")" 7 "lookup messages"
        rel_eq "$(rel_count "$nand/watchdog.log" '^mediahub.out, ')" 1 "row 1's log line"
        rel_wait_armed 2
        note_watchdog
        check_left_behind
        rel_result proc "/proc unreadable from the watchdog's start" "7 lookups" \
            "lookup message each, row 1's restart rebooted the device as designed; normal again after the reboot"
        ;;
    after)
        # Armed with real pids; then every pass finds rows 2-7 gone and
        # restarts them, each lookup reporting and returning -1.
        sleep 22
        local passes=3
        rel_wait_count "$console" '^the pid of boa: -1$' "$passes" 120 "restarts on every pass"
        local row restarts messages
        for row in "${REL_ROWS[@]}"; do
            restarts=$(rel_count "$console" "^the pid of $row: -1$")
            [ "$restarts" -ge "$passes" ] || rel_fail "$row restarted $restarts times in $passes passes"
        done
        messages=$(rel_count "$console" "$message")
        restarts=$(rel_count "$console" '^the pid of [a-z.]+: -1$')
        { [ "$messages" -ge "$restarts" ] && [ "$messages" -le $((restarts + 1)) ]; } ||
            rel_fail "$messages lookup messages for $restarts restarts"
        rel_eq "$(rel_count "$console" '^the pid of mediahub.out: ')" 0 "row 1 restarts (its stat file stays)"
        # killall cannot see /proc either: every start adds an instance.
        local instances
        instances=$(rel_dev probe.sh procs streamcast)
        rel_eq "$(rel_zombies)" 0 "zombie processes"
        rel_eq "$(rel_pid daemon)" "$daemon" "the watchdog under test (it never ended)"
        # One log line per restart; the next pass's may be written already.
        local logged logged_restarts
        logged_restarts=$(rel_count "$console" '^the pid of streamcast: -1$')
        logged=$(rel_count "$nand/watchdog.log" '^streamcast, ')
        { [ "$logged" -ge "$logged_restarts" ] && [ "$logged" -le $((logged_restarts + 1)) ]; } ||
            rel_fail "$logged log lines of streamcast for $logged_restarts restarts"
        rel_result proc "/proc unreadable once armed (row 1 kept)" "$restarts restarts" \
            "restarts every pass, one lookup message and 'pid -1' each, log lines kept; old instances pile up ($instances streamcast) since killall cannot see /proc"
        ;;
    *) rel_fail "proc start|after" ;;
    esac
}
