# key_net_reset through the operations runner: the network set-up and
# system configuration files go, five of the six commands are written to
# standard error, and the device reboots; the peer-to-peer user file stays.
CASE_NEEDS=""
run_case() {
    wait_key_service
    local rc=0
    CAMSIM_CTL_TIMEOUT=30 camsim_ctl op key_net_reset >/dev/null || rc=$?
    expect_eq "$rc" 137 "the runner's end (killed by the reboot)"
    expect_event 5 "the reboot" power-request action=reboot command='reboot -f' 'chain~^(sh<)?camsim-op(<|$)'
    expect_event "$reboot_seconds" "the second boot" boot n=2
    local gone
    for gone in NET.TXT sys_config.xml connect_wpa2_aes.sh wpa_supplicant.conf sysenv.cfg; do
        [ ! -e "$(nand_file "$gone")" ] || fail "$gone is still on the NAND"
    done
    [ -e "$(nand_file p2p_UserInfo.cfg)" ] || fail "p2p_UserInfo.cfg was deleted"
    expect_eq "$(camsim_lines "$console" | grep -E '^rm /' | tr '\n' '|')" \
        "rm /mnt/nand/NET.TXT|rm /mnt/nand/sys_config.xml|rm /tmp/NET_DEVICE.TXT|rm /mnt/nand/connect_wpa2_aes.sh|rm /mnt/nand/sysenv.cfg|" \
        "the commands written to standard error"
    expect_eq "$(cat "$CAMSIM_RUN$RUN_POWER_LOG")" "reboot -f" "power commands"
}
