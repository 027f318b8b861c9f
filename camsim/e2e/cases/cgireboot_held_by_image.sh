# While /tmp/image exists a reboot request waits; the reboot follows on the
# first pass after the file goes.
CASE_NEEDS=""
run_case() {
    wait_armed
    ctl image on >/dev/null
    ctl cgireboot >/dev/null
    sleep 5
    expect_no_event "a reboot while /tmp/image exists" power-request action=reboot
    local removed rebooted
    removed=$EPOCHREALTIME
    ctl image off >/dev/null
    expect_event 5 "the held reboot" power-request action=reboot command='reboot -f' 'chain~^(sh<)?daemon$'
    rebooted=$(event_time power-request action=reboot command='reboot -f')
    # The request reaches the device as a control line run by a shell
    # (ctl.sh), and the reboot's record is written by the power shim, a
    # shell too: on the emulated board each of them costs 0.1 to 0.5 s
    # (program starts under the emulator, more on few shared cores), on top
    # of the wait for the next pass.
    expect_between "$(seconds_between "$removed" "$rebooted")" 0 "$pass_seconds" "from removing /tmp/image to the reboot"
    expect_event "$reboot_seconds" "the second boot" boot n=2
    expect_eq "$(cat "$CAMSIM_RUN$RUN_POWER_LOG")" "reboot -f" "power commands"
}
