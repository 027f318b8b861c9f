# key_poweroff through the operations runner: the watchdog is stopped
# first, then the recorder, every indicator lit, and the device powers off
# and stays off: nothing is restarted.
CASE_NEEDS="powercut"
run_case() {
    wait_armed
    local rc=0
    CAMSIM_CTL_TIMEOUT=30 camsim_ctl op key_poweroff >/dev/null || rc=$?
    expect_eq "$rc" 137 "the runner's end (killed by the power-off)"
    local off=(power-request action=poweroff command=poweroff)
    expect_event 5 "the power-off" "${off[@]}" 'chain~^(sh<)?camsim-op(<|$)'
    expect_event 5 "the device going off" ended action='power off'
    expect "$console" '^fun\[key_poweroff\]$' 0 "the handler's name" >/dev/null
    # Both killed once, before the one power-off. Their kill order is the
    # unit tests' (the key service's trace): two ends reaped in one pass of
    # the reaper come in the kernel's order, which a loaded machine can turn round.
    local name killed asked
    expect_eq "$(count_events "${off[@]}")" 1 "power-off requests"
    asked=$(event_seq "${off[@]}")
    for name in daemon dvrcore; do
        expect_eq "$(count_events exit name=$name how=signal n=9)" 1 "kills of $name"
        killed=$(event_seq exit name=$name how=signal n=9)
        [ "$killed" -lt "$asked" ] || fail "$name killed after the power-off (record $killed, the power-off $asked)"
    done
    local line
    for line in 82 83 84 85; do
        expect_eq "$(cat "$CAMSIM_RUN$RUN_GPIO/$line")" 1 "GPIO $line"
    done
    expect_eq "$(cat "$CAMSIM_RUN$RUN_POWER_LOG")" poweroff "power commands"
    sleep 3
    expect_eq "$(cat "$CAMSIM_RUN$RUN_POWER")" off "the device's power"
    expect_no_event "a boot after the power-off" boot n=2
    expect_none "$console" '^the pid of ' "a restart"

    # Off, the device still answers status; reboot powers it on, the boots
    # counted on (on the board the launcher answers while the emulator is
    # gone, and records the power coming back).
    local status
    status=$(camsim_ctl status) || fail "status while off: $status"
    expect_eq "${status%%$'\n'*}" "power: off (boot 1)" "status while off"
    camsim_ctl reboot >/dev/null
    expect_event "$reboot_seconds" "the power-on's boot" boot n=2
    local boot2=$RECORD_SEQ
    [ "$CAMSIM_POWER_ON_EVENT" = 1 ] && expect_event 0 "the power coming back" power-on
    expect_event 10 "the watchdog's start after the power-on" --after "$boot2" arming
}
