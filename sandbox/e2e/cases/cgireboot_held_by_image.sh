# While /tmp/image exists a reboot request waits; the reboot follows on the
# first pass after the file goes.
run_case() {
    wait_armed
    ctl image on >/dev/null
    ctl cgireboot >/dev/null
    sleep 5
    expect_none "$events" ' reboot ' "a reboot while /tmp/image exists"
    local removed rebooted
    removed=$EPOCHREALTIME
    ctl image off >/dev/null
    expect "$events" ' reboot reboot -f from (sh<)?daemon$' 5 "the held reboot" >/dev/null
    rebooted=$(event_time 'reboot reboot -f from')
    expect_between "$(seconds_between "$removed" "$rebooted")" 0 1.5 "from removing /tmp/image to the reboot"
    expect "$events" ' boot 2$' "$reboot_seconds" "the second boot" >/dev/null
    expect_eq "$(cat "$SIM_RUN/sim/log/power.log")" "reboot -f" "power commands"
}
