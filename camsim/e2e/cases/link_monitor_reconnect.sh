# The link monitor through the runner: wifi_enable turning on switches to
# Wi-Fi client mode once (5 s first-time wait, eth0 set aside, connection
# script, ra0); the first keep-alive step tests the link at once, the next
# test 2.5 s later finds it dropped and runs the connection script again.
CASE_NEEDS="link calls"
run_case() {
    wait_key_service
    # The monitor lives as long as the runner, which ends before the next
    # scheduled test (step 50, 25 s after the first). On a slow device (the
    # emulated board) the mode switch and each test run their commands (a
    # shell and a program each, iwpriv a script) several times slower: the
    # runner lives longer there, and the test at step 5 may come later than
    # 2.5 s after the first. The upper bound of the switch is wide on a
    # slow device (a loaded two-core board took 13.7 s): the 5 s wait is
    # proved by the lower bound, and a longer wait by the fast device's.
    local lifetime step_most switch_most
    lifetime=$(slowed 16 12) step_most=$(slowed 4 2.5) switch_most=$(slowed 8 10)
    ctl link down >/dev/null
    (CAMSIM_CTL_TIMEOUT=90 camsim_ctl op start_net_monitor "sleep:$lifetime" >"$CAMSIM_RUN/runner.out" 2>&1) &
    local runner=$!
    sleep 1.5
    ctl wifi on >/dev/null
    local connect=(script program=connect_wpa2_aes.sh pid= args=)
    expect_event 15 "the connection script of the mode switch" "${connect[@]}"
    local first_connect=$RECORD_SEQ
    expect_event 10 "the first keep-alive test" link-test result=up
    ctl link down >/dev/null
    expect_event 10 "the next scheduled test" link-test result=down
    expect_event 10 "the reconnection" --after "$first_connect" "${connect[@]}"
    wait "$runner" || fail "the runner failed: $(cat "$CAMSIM_RUN/runner.out")"

    # From the byte's write in the device (its event follows the write by
    # a moment, a loaded board's control line by seconds), not from when
    # the case asked.
    local switched_on connected tested_up tested_down
    switched_on=$(event_time control name=wifi_enable rest=1)
    connected=$(event_time "${connect[@]}")
    tested_up=$(event_time link-test result=up)
    tested_down=$(event_time link-test result=down)
    [ -n "$switched_on" ] || fail "no wifi_enable event"
    expect_between "$(seconds_between "$switched_on" "$connected")" 4.8 "$switch_most" "from wifi on to the connection (first-time 5 s)"
    expect_between "$(seconds_between "$tested_up" "$tested_down")" 2.3 "$step_most" "between the tests at counts 0 and 5"

    expect_eq "$(count_events link-test)" 2 "link tests"
    expect_eq "$(count "$console" '^wifi mode open start!$')" 1 "mode switches"
    expect_eq "$(count "$journal" '^check_wifi_scan_result 0 0$')" 1 "scan checks"
    expect_eq "$(count "$journal" '^Wifi_ConnStatus_Parse /tmp/wifiStatus$')" 2 "status readings"
    expect_eq "$(count "$journal" '^CreateNetDeviceConfig ra0$')" 2 "ra0 handed to the platform (switch, reconnection)"
    expect_eq "$(count "$journal" '^QvControlSystemData 0x1006 4 01000000$')" 2 "network up"
    expect_eq "$(count "$journal" '^QvControlSystemData 0x204A 1 01$')" 1 "Wi-Fi station on"
    camsim_ctl run ip -o -4 addr show eth0 | grep -q 'inet 12.34.56.78/8 brd 12.255.255.255' ||
        fail "eth0 was not set aside: $(camsim_ctl run ip -o -4 addr show eth0)"
    expect_eq "$(cat "$CAMSIM_RUN$RUN_GPIO/82") $(cat "$CAMSIM_RUN$RUN_GPIO/83")" "0 1" "indicator pair A"
}
