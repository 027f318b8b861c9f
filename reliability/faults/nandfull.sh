# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154  # the runs' globals: set in lib/rel.sh and common.sh, read by the dispatcher
# /mnt/nand full.
# (sourced by reliability/faults.sh, after lib/rel.sh and common.sh)

run_nandfull() {
    REL_NAME="nandfull"
    rel_boot
    rel_wait_armed
    note_watchdog
    rel_ctl run mount -t tmpfs -o size=32k nandfull /mnt/nand >/dev/null
    sim_ctl run dd if=/dev/zero of=/mnt/nand/fill bs=1k >/dev/null 2>&1
    local row line killed=0 logged
    for round in 1 2; do
        for row in "${REL_LOGGING_ROWS[@]}"; do
            rel_ctl kill "$row" >/dev/null
            killed=$((killed + 1))
            rel_wait_count "$console" "^the pid of $row: [0-9]+$" "$round" 15 "$row restarted on a full NAND"
            [ $killed -eq 1 ] && note_watchdog
        done
    done
    logged=$(sim_ctl run cat /mnt/nand/watchdog.log 2>/dev/null | wc -l)
    rel_eq "$logged" 0 "log lines written to the full NAND"
    local errors
    errors=$(rel_count "$console" 'echo: I/O error|No space left on device')
    [ "$errors" -ge "$killed" ] || rel_fail "only $errors failed appends reported for $killed restarts"
    # Room again: the next restart logs its line.
    rel_ctl run rm /mnt/nand/fill >/dev/null
    rel_ctl kill boa >/dev/null
    rel_wait_count "$console" '^the pid of boa: [0-9]+$' 3 15 "boa restarted with room on the NAND"
    rel_eq "$(sim_ctl run cat /mnt/nand/watchdog.log | grep -c '^boa, ')" 1 "the log line once there is room"
    check_left_behind
    rel_result nandfull "/mnt/nand full (32 KiB tmpfs) during restarts of the logging rows" "$killed kills" \
        "every program restarted with its real pid, each log append failed alone (the shell's 'echo: I/O error'), logging resumed once there was room"
}
