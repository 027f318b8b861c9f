# ap_mode_open twice through the operations runner: the first call starts
# the access-point script with "Quorvexa" alone, then again with the MAC of
# ra0 read from the real interface; the second call starts it once more.
CASE_NEEDS="calls"
run_case() {
    wait_key_service
    local mac output
    mac=$(device_mac ra0)
    expect_eq "$mac" "02:C0:CA:00:00:A0" "the MAC address of ra0"
    output=$(CAMSIM_CTL_TIMEOUT=60 camsim_ctl op ap_mode_open ap_mode_open) || fail "the runner failed: $output"
    note "runner: $(echo "$output" | tr -d '\r' | tr '\n' '|')"

    expect_eq "$(tr '\n' '|' <"$CAMSIM_RUN$RUN_HOTSPOT_LOG")" "Quorvexa|Quorvexa$mac|Quorvexa$mac|" \
        "the access-point script's arguments"
    expect_eq "$(echo "$output" | tr -d '\r' | grep -E '^/usr/app/bin/hotspot.sh ' | tr '\n' '|')" \
        "/usr/app/bin/hotspot.sh Quorvexa&|/usr/app/bin/hotspot.sh Quorvexa$mac&|/usr/app/bin/hotspot.sh Quorvexa$mac&|" \
        "the printed start commands"
    expect_eq "$(echo "$output" | tr -d '\r' | grep -c '^camsim-op: ap_mode_open returned 0$')" 2 "results of the two calls"

    # The first start waits 3 s, the second follows 5 s after it. Between
    # the two, six commands run (three ifconfig, three killall), each a
    # shell and a program: on a slow device (the emulated board) every one of
    # them costs 0.3 to 1 s (a program's start through the dynamic loader, and
    # killall reading every process's files, under the emulator on shared cores).
    local first second most
    most=$(slowed 8 8)
    local started=(script program=hotspot.sh 'pid~^[0-9]+$')
    first=$(event_time "${started[@]}" args=Quorvexa)
    second=$(event_time "${started[@]}" args="Quorvexa$mac")
    expect_between "$(seconds_between "$first" "$second")" 4.9 "$most" "between the two starts of the first call"

    # Only the last instance runs: each start killed the ones before. Counted
    # from the events, the scripts started whose end is not recorded: the
    # names of the processes, looked at in passing, may show a script's
    # shell forking a child, which bears the script's name until its exec.
    local pid last='' running=0 alive=''
    while read -r pid; do
        last=$pid
        [ "$(count_events exit name=hotspot.sh pid="$pid")" = 0 ] || continue
        running=$((running + 1))
        alive=$pid
    done < <(event_field pid "${started[@]}" 'args~.')
    expect_eq "$running" 1 "running access-point scripts"
    expect_eq "$alive" "$last" "the running access-point script (the last one started)"
    camsim_ctl run ip -o -4 addr show ra0 | grep -q 'inet 12.34.56.78/8 brd 12.255.255.255' ||
        fail "ra0 is not configured: $(camsim_ctl run ip -o -4 addr show ra0)"
    expect_eq "$(cat "$CAMSIM_RUN$RUN_PLATFORM/net_device")" p2p0 "the interface handed to CreateNetDeviceConfig"
    expect_eq "$(cat "$CAMSIM_RUN$RUN_GPIO/82") $(cat "$CAMSIM_RUN$RUN_GPIO/83")" "1 0" "indicator pair A"
    expect_eq "$(count "$journal" '^CreateNetDeviceConfig p2p0$')" 2 "CreateNetDeviceConfig calls"
    expect_eq "$(count "$journal" '^get_mac_addr ra0$')" 2 "MAC readings"
    expect_eq "$(count "$journal" '^QvControlSystemData 0x204A 1 00$')" 2 "Wi-Fi station off"
    expect_eq "$(count "$journal" '^QvControlSystemData 0x1006 4 00000000$')" 2 "network down"
}
