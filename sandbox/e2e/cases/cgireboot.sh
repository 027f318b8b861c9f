# The web interface's reboot request: "reboot -f" on the next pass; the
# reboot clears /tmp, so the request is gone after it.
run_case() {
    wait_armed
    local asked rebooted
    asked=$EPOCHREALTIME
    ctl cgireboot >/dev/null
    expect "$events" ' reboot reboot -f from (sh<)?daemon$' 5 "the watchdog's reboot" >/dev/null
    rebooted=$(event_time 'reboot reboot -f from')
    expect_between "$(seconds_between "$asked" "$rebooted")" 0 1.5 "from the request to the reboot (one pass)"
    expect "$events" ' boot 2$' "$reboot_seconds" "the second boot" >/dev/null
    sim_ctl run test -e /tmp/cgireboot && fail "/tmp/cgireboot survived the reboot"
    sleep 2
    expect_eq "$(cat "$SIM_RUN/sim/log/power.log")" "reboot -f" "power commands"
}
