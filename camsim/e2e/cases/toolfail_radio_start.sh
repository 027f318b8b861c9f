# A shell tool made to fail: with "ifconfig ra0 up" failing, radio_start's
# three probes find no radio and end in ap_wifi_close; other ifconfig calls
# still reach the device's own tool, and "toolfail ... off" lets the probe
# through again. The platform calls carry their results in the plat lines:
# setGpioValue under "fail setGpioValue on" returns -1.
CASE_NEEDS="fault toolfail"
run_case() {
    wait_key_service
    expect_eq "$(ctl toolfail ifconfig ra0 up on)" "ifconfig ra0 up fails" "the answer"
    ctl fail setGpioValue on >/dev/null
    local out
    out=$(CAMSIM_CTL_TIMEOUT=60 ctl op radio_start:1 | tr -d "\r")
    expect_eq "$(count_events toolfail 'command=ifconfig ra0 up' status=1)" 3 "failed probes"
    expect_eq "$(printf '%s\n' "$out" | grep -c -x 'ifconfig: failed (the simulator.s toolfail)')" 3 "the tool's complaints"
    printf '%s\n' "$out" | grep -q -x 'ap and wifi close!' || fail "no ap_wifi_close after the probes: $out"
    printf '%s\n' "$out" | grep -q -x 'camsim-op: radio_start:1 returned 0' || fail "radio_start's end: $out"
    ! camsim_ctl run test -e /tmp/wifi_up >/dev/null 2>&1 || fail "/tmp/wifi_up written by a failed probe"
    # The calls record and its stamped plat lines: each call with its result.
    expect "$CAMSIM_RUN$RUN_PLATFORM/calls" '^setGpioValue 82 1 = -1$' 5 "the failed call's result" >/dev/null
    expect "$CAMSIM_RUN$RUN_PLATFORM/calls" '^QvControlSystemData 0x204A 1 00 = 0$' 5 "a call's result" >/dev/null
    expect_record "$CAMSIM_RUN$RUN_STAMPED" 5 "the plat line with its result" plat call=setGpioValue 'args=83 1' result=-1

    # Another call of the tool is untouched; off lets the probe through.
    ctl run ifconfig ra0 down >/dev/null || fail "ifconfig ra0 down failed"
    expect_eq "$(ctl toolfail ifconfig ra0 up off)" "ifconfig ra0 up works" "the answer to off"
    ctl fail setGpioValue off >/dev/null
    out=$(CAMSIM_CTL_TIMEOUT=60 ctl op radio_up_probe | tr -d "\r")
    expect_eq "$(count_events toolfail)" 3 "failed calls after off"
    printf '%s\n' "$out" | grep -q -x 'camsim-op: radio_up_probe returned 0' || fail "the probe after off: $out"
    # A bad word changes nothing.
    local rc=0
    camsim_ctl toolfail ifconfig ra0 maybe >/dev/null 2>&1 || rc=$?
    expect_eq "$rc" 2 "a bad on|off"
    [ ! -e "$CAMSIM_RUN$RUN_TOOLFAIL/ifconfig" ] || fail "the failing-tool list outlived off"
}
