# The audio/video server is not restarted on its own: its log line, then
# its start command reboots the device. The NAND keeps the log line.
run_case() {
    wait_armed
    ctl kill mediahub.out >/dev/null
    expect "$events" ' reboot reboot -f from (sh<)?daemon$' 5 "the watchdog's reboot" >/dev/null
    expect "$events" ' boot 2$' "$reboot_seconds" "the second boot" >/dev/null
    expect_eq "$(camsim_lines "$(nand_file watchdog.log)" | wc -l)" 1 "lines in watchdog.log"
    expect "$(nand_file watchdog.log)" '^mediahub\.out, [A-Z][a-z]{2} [A-Z][a-z]{2} .*[0-9]{4}$' 0 "the log line" >/dev/null
    expect_eq "$(cat "$CAMSIM_RUN$RUN_POWER_LOG")" "reboot -f" "power commands"
    expect_eq "$(cat "$CAMSIM_RUN$RUN_DROP_CACHES")" 3 "the cache drop before the stop command"
    expect_none "$console" '^the pid of mediahub' "a lookup after the reboot command"
    # Seen from the rebooted device: the log is on the NAND, /tmp is new.
    camsim_ctl run grep -q '^mediahub.out,' /mnt/nand/watchdog.log || fail "the log line is gone after the reboot"
    expect "$events" ' start mediahub\.out [0-9]+$' 1 "mediahub.out started by the boot" >/dev/null
}
