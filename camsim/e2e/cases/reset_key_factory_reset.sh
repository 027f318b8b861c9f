# The reset key held (GPIO 66 away from its start-up level): after 22 polls
# the factory reset runs: the printed line, the system configuration and the
# peer-to-peer user file deleted, prompt 4, 5 s, drivers released, reboot.
CASE_NEEDS="key calls"
run_case() {
    wait_key_service
    [ -f "$(nand_file p2p_UserInfo.cfg)" ] && [ -f "$(nand_file sys_config.xml)" ] || fail "the NAND is not seeded"
    # 22 polls are 21 periods of 200 ms after the first poll that sees the
    # key, which comes up to one period after the press. On the emulated
    # board a period is the 200 ms sleep plus the read of the key's file
    # through the shared directory (9p, answered by the emulator on the
    # host): 208 to 215 ms a poll on an idle machine, so 22 polls need up to
    # 4.6 s, and more when emulators share the cores. A 6 s hold there still
    # covers polls of 270 ms; what the case proves is the time from the
    # press to the reset, bounded below and above, not the hold.
    local hold
    hold=$(slowed 4.6 1.4)
    ctl hold "$hold" >/dev/null
    expect "$console" '^sync;sleep 1;restore$' 3 "the factory reset's first line" >/dev/null
    expect_event 15 "the reset's reboot" power-request action=reboot command='reboot -f' 'chain~^(sh<)?buttond$'
    expect_event "$reboot_seconds" "the second boot" boot n=2

    # On the emulated board each of the 22 polls reads the key's file through
    # the shared directory (9p, a dozen round trips through the emulator),
    # and the rm and the prompt before it each start a shell and a program.
    local pressed chimed rebooted most
    most=$(slowed 5.5 2)
    pressed=$(event_time key-pressed)
    chimed=$(event_time script program=chimer pid= args=4)
    rebooted=$(event_time power-request action=reboot command='reboot -f')
    expect_between "$(seconds_between "$pressed" "$chimed")" 4.1 "$most" "from the press to the prompt"
    expect_between "$(seconds_between "$chimed" "$rebooted")" 5.9 20 "from the prompt to the reboot (5 s, sync, 1 s)"
    expect_eq "$(cat "$CAMSIM_RUN$RUN_CHIMER_LOG")" 4 "the prompts played"

    [ ! -e "$(nand_file p2p_UserInfo.cfg)" ] || fail "p2p_UserInfo.cfg survived the factory reset"
    [ ! -e "$(nand_file sys_config.xml)" ] || fail "sys_config.xml survived delSystemCfgFile(0)"
    local kept
    for kept in NET.TXT wpa_supplicant.conf sysenv.cfg connect_wpa2_aes.sh; do
        [ -e "$(nand_file "$kept")" ] || fail "$kept was deleted"
    done

    # The platform calls of the first buttond, in order, then the next boot's.
    local calls
    calls=$(camsim_lines "$journal" | head -n 7 | tr '\n' '|')
    expect_eq "$calls" "SysDrvInit 10|InitFileMsgDrv 12930021 10|GetSysInfo|delSystemCfgFile 0|CleanupFileMsgDrv|SysDrvExit|SysDrvInit 10|" \
        "the platform calls"
}
