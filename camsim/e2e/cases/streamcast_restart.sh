# A supervised program killed from outside is restarted within one pass:
# cache drop, its log line, its start command, and 3 s later the lookup line
# with the new stand-in's real pid.
CASE_NEEDS=""
run_case() {
    wait_armed
    local old new line killed started
    old=$(camsim_ctl pidof streamcast)
    [[ $old =~ ^[0-9]+$ ]] || fail "streamcast is not running after the boot: '$old'"
    ctl kill streamcast >/dev/null
    expect_into line "$console" '^the pid of streamcast: -?[0-9]+$' 10 "the lookup after the restart"
    new=${line##*: }
    note "$line (was $old)"
    [ "$new" != -1 ] && [ "$new" != "$old" ] || fail "the lookup found '$new', not a new process"
    expect_eq "$(camsim_ctl pidof streamcast)" "$new" "the pid of the running stand-in"
    expect "$console" "^streamcast: running, pid $new$" 1 "the new stand-in's own start line" >/dev/null
    killed=$(event_time exit name=streamcast pid="$old" how=signal n=9)
    started=$(event_time start name=streamcast pid="$new" args=)
    [ -n "$killed" ] && [ -n "$started" ] || fail "no kill or start event of streamcast"
    expect_between "$(seconds_between "$killed" "$started")" 0 "$pass_seconds" "from the kill to the start command (one pass)"
    # The 3 s wait begins when the start command's shell returns: from the
    # command (stamped as the watchdog hands it to the shell) to the lookup
    # line, both as the device stamped them. Each stamp may come a moment
    # after its write on a loaded machine.
    local command looked
    command=$(stamped_time shell program=daemon 'command=ulimit -s 256;/usr/app/bin/streamcast&')
    looked=$(stamped_time out "text=the pid of streamcast: $new")
    [ -n "$command" ] && [ -n "$looked" ] || fail "no stamped start command or lookup line"
    expect_between "$(seconds_between "$command" "$looked")" 2.5 4.5 "from the start command to the lookup line (3 s wait)"

    expect_eq "$(camsim_lines "$(nand_file watchdog.log)" | wc -l)" 1 "lines in watchdog.log"
    expect "$(nand_file watchdog.log)" '^streamcast, [A-Z][a-z]{2} [A-Z][a-z]{2} .*[0-9]{4}$' 0 "the log line with the date" >/dev/null
    expect_eq "$(cat "$CAMSIM_RUN$RUN_DROP_CACHES")" 3 "what was written to /proc/sys/vm/drop_caches"
    # The drop leads the restart. Its event is stamped when the device's pid
    # 1 reads the relay, which may come a moment after the start it led.
    local dropped
    dropped=$(event_time drop-caches value=3 remark=)
    [ -n "$dropped" ] || fail "no drop_caches event"
    expect_eq "$(count_events drop-caches)" 1 "cache drop events (one restart)"
    expect_between "$(seconds_between "$killed" "$dropped")" 0 "$pass_seconds" "from the kill to the cache drop"
    expect_eq "$(count "$console" '^the pid of ')" 1 "lookup lines (only streamcast was restarted)"
}
