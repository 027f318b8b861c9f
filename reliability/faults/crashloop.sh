# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154  # the runs' globals: set in lib/rel.sh and common.sh, read by the dispatcher
# A program that exits at once.
# (sourced by reliability/faults.sh, after lib/rel.sh and common.sh)

run_crashloop() {
    local seconds=$1
    REL_NAME="crashloop ${seconds}s"
    rel_boot
    rel_wait_armed
    note_watchdog
    local buttond_pid buttond_stats
    buttond_pid=$(rel_pid buttond)
    buttond_stats=$(rel_flat "$buttond_pid")
    rel_ctl nostart streamcast on >/dev/null
    rel_ctl nostart peerlink on >/dev/null
    rel_ctl kill streamcast >/dev/null
    rel_ctl kill peerlink >/dev/null
    local end=$((SECONDS + seconds)) samples=0 zombies
    rel_wait_count "$console" '^the pid of peerlink: -1$' 1 20 "the first restarts"
    note_watchdog
    while [ $SECONDS -lt $end ]; do
        sleep 30
        zombies=$(rel_zombies)
        rel_eq "$zombies" 0 "zombies during the loop"
        rel_same_footprint "$watchdog_stats" "$(rel_flat "$watchdog_pid")" "the watchdog's footprint during the loop"
        samples=$((samples + 1))
    done
    # Turning the two off takes two control lines: the order check below
    # stops at the lines printed before.
    local before_off
    before_off=$(rel_count "$console" '^the pid of (streamcast|peerlink): ')
    rel_ctl nostart streamcast off >/dev/null
    rel_ctl nostart peerlink off >/dev/null
    local line
    rel_expect "$console" '^the pid of peerlink: [0-9]+$' 20 "peerlink running again" >/dev/null
    rel_expect "$console" '^the pid of streamcast: [0-9]+$' 20 "streamcast running again" >/dev/null
    sleep 1
    local s_restarts p_restarts s_starts p_starts s_logged p_logged
    s_restarts=$(rel_count "$console" '^the pid of streamcast: ')
    p_restarts=$(rel_count "$console" '^the pid of peerlink: ')
    s_starts=$(($(rel_count_events start name=streamcast) + $(rel_count_events nostart name=streamcast)))
    p_starts=$(($(rel_count_events start name=peerlink) + $(rel_count_events nostart name=peerlink)))
    s_logged=$(rel_count "$nand/watchdog.log" '^streamcast, ')
    p_logged=$(rel_count "$nand/watchdog.log" '^peerlink')
    # The boot started each once; every restart started it once more.
    rel_eq "$s_starts" "$((s_restarts + 1))" "streamcast starts against its restarts"
    rel_eq "$p_starts" "$((p_restarts + 1))" "peerlink starts against its restarts"
    rel_eq "$s_logged" "$s_restarts" "streamcast's log lines (one per restart)"
    rel_eq "$p_logged" 0 "peerlink's log lines (a silent row)"
    # One restart per pass: the two rows take turns, never one twice in a row.
    local order
    order=$(camsim_lines "$console" | grep -E '^the pid of (streamcast|peerlink): ' | head -n "$before_off" |
        cut -d' ' -f4 | uniq -d | wc -l)
    rel_eq "$order" 0 "a row restarted twice in one pass"
    rel_eq "$(rel_flat "$buttond_pid")" "$buttond_stats" "buttond's anonymous kB and descriptors"
    check_left_behind
    rel_result crashloop "streamcast and peerlink exit at once, ${seconds} s" "$((s_restarts + p_restarts)) restarts" \
        "one restart per row per pass, one log line per streamcast restart ($s_logged), none for peerlink, watchdog's fds ${watchdog_stats#* } throughout, anonymous memory ${watchdog_stats% *} kB at first and ${watchdog_end% *} kB at the end ($samples samples), no zombie"
}
