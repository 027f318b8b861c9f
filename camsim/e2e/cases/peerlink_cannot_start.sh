# A program that cannot start keeps -1: restarted on every pass, each time
# followed by "the pid of peerlink: -1"; its row logs nothing. Once it can
# start again the next pass finds it.
CASE_NEEDS="nostart"
case_options() { echo "--nostart peerlink"; }

run_case() {
    expect_event 10 "peerlink failing at boot" nostart name=peerlink
    wait_armed
    wait_count "$console" '^the pid of peerlink: -1$' 3 20 "a restart on every pass"
    # A lookup may meet an attempt that has not ended yet (on a loaded
    # machine its exit, or its reaping, can outlast a pass): any pid found
    # must be one of the failed attempts, never a peerlink that runs.
    local found
    for found in $(camsim_lines "$console" | sed -n 's/^the pid of peerlink: \([0-9][0-9]*\)$/\1/p'); do
        expect_event 5 "peerlink found running, pid $found (no failed attempt of that pid)" nostart name=peerlink pid="$found"
    done
    expect_eq "$(count "$console" '^the pid of ')" "$(count "$console" '^the pid of peerlink: ')" \
        "lookup lines of other rows"
    [ ! -s "$(nand_file watchdog.log)" ] || fail "watchdog.log has lines: $(head -n 3 "$(nand_file watchdog.log)")"
    # Each pass started it (the boot's attempt, then one per pass).
    [ "$(count_events nostart name=peerlink)" -ge 4 ] || fail "fewer start attempts than passes"

    ctl nostart peerlink off >/dev/null
    local line pid
    expect_into line "$console" '^the pid of peerlink: [0-9]+$' 10 "peerlink started again"
    pid=${line##*: }
    expect_eq "$(camsim_ctl pidof peerlink)" "$pid" "the running peerlink"
    [ ! -s "$(nand_file watchdog.log)" ] || fail "watchdog.log has lines"
}
