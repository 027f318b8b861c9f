# 3.5 s held is fewer than 22 polls: nothing happens, and the count starts
# again from 0 at the release, so a second short hold does nothing either.
CASE_NEEDS="key calls"
run_case() {
    wait_key_service
    local round
    for round in 1 2; do
        ctl hold 3.5 >/dev/null
        sleep 2
    done
    sleep 4
    expect_none "$console" 'restore' "a factory reset"
    expect_no_event "a reboot" power-request action=reboot
    expect_no_event "a prompt" script program=chimer
    [ -e "$(nand_file p2p_UserInfo.cfg)" ] && [ -e "$(nand_file sys_config.xml)" ] || fail "configuration files deleted"
    expect_eq "$(camsim_lines "$journal" | tr '\n' '|')" "SysDrvInit 10|InitFileMsgDrv 12930021 10|GetSysInfo|" \
        "the platform calls"
    [[ $(camsim_ctl pidof buttond) =~ ^[0-9]+$ ]] || fail "buttond is no longer running"
}
