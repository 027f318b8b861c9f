# The audio/video server is not restarted on its own: its log line, then
# its start command reboots the device. The NAND keeps the log line.
CASE_NEEDS=""
run_case() {
    wait_armed
    ctl kill mediahub.out >/dev/null
    expect_event 5 "the watchdog's reboot" power-request action=reboot command='reboot -f' 'chain~^(sh<)?daemon$'
    expect_event "$reboot_seconds" "the second boot" boot n=2
    local boot2=$RECORD_SEQ
    expect_eq "$(camsim_lines "$(nand_file watchdog.log)" | wc -l)" 1 "lines in watchdog.log"
    expect "$(nand_file watchdog.log)" '^mediahub\.out, [A-Z][a-z]{2} [A-Z][a-z]{2} .*[0-9]{4}$' 0 "the log line" >/dev/null
    expect_eq "$(cat "$CAMSIM_RUN$RUN_POWER_LOG")" "reboot -f" "power commands"
    expect_eq "$(cat "$CAMSIM_RUN$RUN_DROP_CACHES")" 3 "the cache drop before the stop command"
    expect_none "$console" '^the pid of mediahub' "a lookup after the reboot command"
    # Seen from the rebooted device: the log is on the NAND, /tmp is new.
    camsim_ctl run grep -q '^mediahub.out,' /mnt/nand/watchdog.log || fail "the log line is gone after the reboot"
    expect_event 1 "mediahub.out started by the boot" --after "$boot2" start name=mediahub.out args=
}
