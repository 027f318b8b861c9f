# key_poweroff through the operations runner: the watchdog is stopped
# first, then the recorder, every indicator lit, and the device powers off
# and stays off: nothing is restarted.
run_case() {
    wait_armed
    local rc=0
    CAMSIM_CTL_TIMEOUT=30 camsim_ctl op key_poweroff >/dev/null || rc=$?
    expect_eq "$rc" 137 "the runner's end (killed by the power-off)"
    expect "$events" ' poweroff poweroff from (sh<)?camsim-op(<|$)' 5 "the power-off" >/dev/null
    expect "$events" ' power off: ' 5 "the device going off" >/dev/null
    expect "$console" '^fun\[key_poweroff\]$' 0 "the handler's name" >/dev/null
    local order
    # Both killed before the power-off. Their kill order is the unit tests'
    # (the key service's trace): two ends reaped in one pass of the reaper
    # come in the kernel's order, which a loaded machine can turn round.
    order=$(grep -E -o ' (exit (daemon|dvrcore) [0-9]+ signal 9|poweroff poweroff from .*)$' "$events" | sed 's/ [0-9]* signal 9$//; s/ from .*//' | tr '\n' '|')
    case $order in
    " exit daemon| exit dvrcore| poweroff poweroff|" | " exit dvrcore| exit daemon| poweroff poweroff|") ;;
    *) fail "what ended, in order: '$order', not the watchdog and the recorder, then the power-off" ;;
    esac
    local line
    for line in 82 83 84 85; do
        expect_eq "$(cat "$CAMSIM_RUN$RUN_GPIO/$line")" 1 "GPIO $line"
    done
    expect_eq "$(cat "$CAMSIM_RUN$RUN_POWER_LOG")" poweroff "power commands"
    sleep 3
    expect_eq "$(cat "$CAMSIM_RUN$RUN_POWER")" off "the device's power"
    expect_none "$events" ' boot 2$' "a boot after the power-off"
    expect_none "$console" '^the pid of ' "a restart"

    # Off, the device still answers status; reboot powers it on, the boots
    # counted on (on the board the launcher answers while the emulator is
    # gone, and records the power coming back).
    local status
    status=$(camsim_ctl status) || fail "status while off: $status"
    expect_eq "${status%%$'\n'*}" "power: off (boot 1)" "status while off"
    camsim_ctl reboot >/dev/null
    expect "$events" ' boot 2$' "$reboot_seconds" "the power-on's boot" >/dev/null
    [ "$CAMSIM_POWER_ON_EVENT" = 1 ] && expect "$events" ' power on$' 0 "the power coming back" >/dev/null
    wait_count "$events" 'startup daemon [0-9]+ arming$' 2 10 "the watchdog's start after the power-on"
}
