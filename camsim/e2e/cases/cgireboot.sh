# The web interface's reboot request: "reboot -f" on the next pass; the
# reboot clears /tmp, so the request is gone after it.
CASE_NEEDS=""
run_case() {
    wait_armed
    local asked rebooted
    asked=$EPOCHREALTIME
    ctl cgireboot >/dev/null
    expect_event 5 "the watchdog's reboot" power-request action=reboot command='reboot -f' 'chain~^(sh<)?daemon$'
    rebooted=$(event_time power-request action=reboot command='reboot -f')
    # The request reaches the device as a control line run by a shell
    # (ctl.sh), and the reboot's record is written by the power shim, a
    # shell too: on the emulated board each of them costs 0.1 to 0.5 s
    # (program starts under the emulator, more on few shared cores), on top
    # of the wait for the next pass.
    expect_between "$(seconds_between "$asked" "$rebooted")" 0 "$pass_seconds" "from the request to the reboot (one pass)"
    expect_event "$reboot_seconds" "the second boot" boot n=2
    camsim_ctl run test -e /tmp/cgireboot && fail "/tmp/cgireboot survived the reboot"
    sleep 2
    expect_eq "$(cat "$CAMSIM_RUN$RUN_POWER_LOG")" "reboot -f" "power commands"
}
