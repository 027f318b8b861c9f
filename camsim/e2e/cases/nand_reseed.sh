# The NAND's seed put back without a new session: after key_net_reset has
# deleted the network files and rebooted, reseed lays the seed files out as
# a new run does, and the camera's next boot finds them.
CASE_NEEDS="reseed"
run_case() {
    wait_key_service
    local rc=0 file
    CAMSIM_CTL_TIMEOUT=30 camsim_ctl op key_net_reset >/dev/null || rc=$?
    expect_eq "$rc" 137 "the runner's end (killed by the reboot)"
    expect_event "$reboot_seconds" "the second boot" boot n=2
    for file in NET.TXT sys_config.xml sysenv.cfg; do
        [ ! -e "$(nand_file "$file")" ] || fail "$file survived key_net_reset"
    done
    expect_eq "$(ctl reseed)" "NAND reseeded: NET.TXT connect_wpa2_aes.sh p2p_UserInfo.cfg sys_config.xml sysenv.cfg wpa_supplicant.conf" \
        "the answer"
    expect_event 5 "the event" control name=reseed rest=
    for file in "$CAMSIM_DIR"/core/seed/nand/*; do
        cmp -s "$file" "$(nand_file "${file##*/}")" || fail "${file##*/} is not the seed's after reseed"
    done
    ctl run test -x /mnt/nand/connect_wpa2_aes.sh >/dev/null
    # The files outlive the next reboot, as seeded ones do.
    camsim_ctl reboot >/dev/null || true
    expect_event "$reboot_seconds" "the third boot" boot n=3
    cmp -s "$CAMSIM_DIR/core/seed/nand/sys_config.xml" "$(nand_file sys_config.xml)" || fail "sys_config.xml gone after the reboot"
}
