# The device's controls (camsim/core/device/ctl.sh) under BusyBox: its ash and
# its tools first on PATH, as on the board's userland. Each control answers
# and acts as it does under the namespace device's own sh.
CASE_NEEDS="key fault nostart toolfail link clock reseed"
run_case() {
    wait_key_service
    # BusyBox's --install makes no directory, and says so only per applet.
    camsim_ctl run mkdir -p /tmp/busybox >/dev/null || fail "cannot make /tmp/busybox"
    camsim_ctl run busybox --install -s /tmp/busybox >/dev/null || fail "cannot lay out BusyBox's tools"
    [[ $(camsim_ctl run readlink /tmp/busybox/sed) == */busybox ]] || fail "BusyBox's tools are not laid out in /tmp/busybox"
    local busybox_sh=(run env "PATH=/tmp/busybox:$RUN_SHIMS:/usr/app/bin:/usr/bin:/bin" busybox sh)
    local ash=("${busybox_sh[@]}" "$RUN_SRC/device/ctl.sh")
    # The camera's programs are the children of whatever reaps the orphans:
    # the device's manager, pid 1 or a process beside init.
    local reaper=1
    if [ "$CAMSIM_MANAGER_IS_PID1" != 1 ]; then
        reaper=$(camsim_ctl pidof "$CAMSIM_MANAGER")
        [[ $reaper =~ ^[0-9]+$ ]] || fail "no $CAMSIM_MANAGER on the device: '$reaper'"
    fi
    local command status answer output rc
    # command | status | a line of its answer (an extended regex; REAPER: the reaper's pid;
    # buttond sleeps between its polls, or is on the CPU at that moment)
    while IFS='|' read -r command status answer; do
        [ -n "$command" ] || continue
        answer=${answer//REAPER/$reaper}
        rc=0
        # shellcheck disable=SC2086 # the command's words
        output=$(camsim_ctl "${ash[@]}" $command 2>&1) || rc=$?
        expect_eq "$rc" "$status" "status of '$command' under BusyBox (answer: $output)"
        grep -q -E -- "$answer" <<<"$output" || fail "'$command' under BusyBox: no line /$answer/ in: $output"
    done <<'ROWS'
status|0|^    [0-9]+ +REAPER [RS] +buttond$
status|0|^    PID  PPID STATE NAME$
status|0|^camera clock: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} \(\+0 s from the true time\)$
status|0|^LED pair A \(82, 83\): \(unset, unset\)  pair B \(84, 85\): \(unset, unset\)$
status|0|^wifi_enable: 0  link: up$
status|0|^  sys_config\.xml +265 B  [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}$
kill bash|2|^kill: 'bash' is not a program of the camera$
kill a b|2|^usage: kill NAME$
hold 1e9|2|^hold: SECONDS is a number from 0\.1 to 600, got '1e9'$
hold 0.3|0|^key 66 held for 0\.3 s$
scan 99999999999|2|^scan: N is a whole number from -2147483648 to 2147483647, got '99999999999'$
scan -5|0|^scan result -5$
wifi on|0|^wifi_enable on$
wifi maybe|2|^usage: wifi on\|off \(got 'maybe'\)$
link down|0|^link down$
image on|0|^/tmp/image created$
image off|0|^/tmp/image removed$
nostart peerlink on|0|^peerlink start blocked$
nostart peerlink off|0|^peerlink start allowed$
nostart buttond on|2|^nostart: 'buttond' is not a stand-in program of the watch table$
fail SysDrvInit on|0|^SysDrvInit fails$
fail SysDrvInit off|0|^SysDrvInit works$
fail sysdrvinit on|2|^fail: 'sysdrvinit' is not a platform function$
pidof buttond|0|^[0-9]+$
op --check key_snap|0|^$
op bogus|2|^camsim-op: unknown call 'bogus'$
reboot now|2|^usage: reboot$
toolfail ifconfig ra0 up on|0|^ifconfig ra0 up fails$
toolfail ifconfig ra0 up off|0|^ifconfig ra0 up works$
toolfail sh on|2|^toolfail: 'sh' is not a tool of the camera's commands$
reseed|0|^NAND reseeded: NET\.TXT connect_wpa2_aes\.sh p2p_UserInfo\.cfg sys_config\.xml sysenv\.cfg wpa_supplicant\.conf$
clock 25:00:00|2|^clock: HH:MM:SS \(00:00:00 to 23:59:59\), \+SECONDS or -SECONDS, got '25:00:00'$
clock 12:00:00|0|^camera clock [0-9-]+ 12:00:0[0-9] \([+-][0-9]+ s from the true time\)$
clock +60|0|^camera clock [0-9-]+ 12:01:0[0-9] \([+-][0-9]+ s from the true time\)$
ROWS
    # A device that keeps the shared system data in its own memory, over the
    # run's file (camsim/board/README.md), is asked for it.
    local sysinfo
    if [ "$CAMSIM_SYSINFO_IN_DEVICE" = 1 ]; then
        sysinfo=$(camsim_ctl run od -An -tu1 -j 13208 -N1 "$RUN_SYSINFO")
    else
        sysinfo=$(od -An -tu1 -j 13208 -N1 "$CAMSIM_RUN$RUN_SYSINFO")
    fi
    expect_eq "${sysinfo// /}" 1 "wifi_enable written under BusyBox"
    expect_eq "$(cat "$CAMSIM_RUN$RUN_LINK")" down "the link written under BusyBox"
    expect_eq "$(cat "$CAMSIM_RUN$RUN_SCAN_RESULT")" -5 "the scan result written under BusyBox"
    [ ! -e "$CAMSIM_RUN$RUN_PLATFORM_FAIL/SysDrvInit" ] && [ ! -e "$CAMSIM_RUN$RUN_NOSTART/peerlink" ] ||
        fail "a fail or nostart file left on"
    # Each control left its record.
    expect_events_once "the controls' events under BusyBox" <<'ROWS'
key-pressed
key-released|remark=after 0.3 s
control|name=scan|rest=-5
control|name=wifi_enable|rest=1
control|name=link|rest=down
control|name=image|rest=on
control|name=image|rest=off
control|name=nostart|rest=peerlink on
control|name=nostart|rest=peerlink off
control|name=fail|rest=SysDrvInit on
control|name=fail|rest=SysDrvInit off
ROWS
    # Only the camera's processes: none of the simulator's own, on the
    # board neither its agent nor the kernel's threads.
    output=$(camsim_ctl "${ash[@]}" status) || fail "status under BusyBox"
    local processes
    processes=$(sed -n '/^processes of the camera:$/,/^LED pair/p' <<<"$output" | awk 'NR > 2 && !/^LED/ { print $4 }' | sort | tr '\n' ' ')
    expect_eq "$processes" "boa buttond daemon dvrcore lanbeacon mediahub.out peerlink streamcast " "the processes status shows under BusyBox"

    # The device's scripts write their records as every writer does, also
    # run by BusyBox's sh with BusyBox's tools first. The two
    # that stay until they are ended get 2 s; the access point's script
    # finds no DHCP server here (BusyBox's own is set aside), the DHCP
    # server's stand-in runs by itself.
    camsim_ctl run rm /tmp/busybox/udhcpd >/dev/null || fail "cannot set BusyBox's udhcpd aside"
    camsim_ctl "${busybox_sh[@]}" /usr/app/bin/chimer 7 >/dev/null || fail "chimer under BusyBox"
    camsim_ctl "${busybox_sh[@]}" "$RUN_SHIMS/iwpriv" ra0 connStatus >/dev/null || fail "iwpriv under BusyBox"
    camsim_ctl run env PATH=/tmp/busybox:/usr/app/bin:/usr/bin:/bin timeout 2 busybox sh /usr/app/bin/hotspot.sh Check >/dev/null
    camsim_ctl run env PATH=/tmp/busybox:/usr/bin:/bin timeout 2 busybox sh "$RUN_SHIMS/udhcpd" -f check >/dev/null
    camsim_ctl "${busybox_sh[@]}" /mnt/nand/connect_wpa2_aes.sh >/dev/null || fail "the connection script under BusyBox"
    # Every record is whole, as every writer's is, under BusyBox too.
    expect_whole_records "the records under BusyBox"
    expect_events_once "the scripts' events under BusyBox" <<'ROWS'
script|program=chimer|pid=|args=7
link-test|result=down
script|program=hotspot.sh|pid~^[0-9]+$|args=Check
script|program=udhcpd|pid=|args=-f check
script|program=connect_wpa2_aes.sh|pid=|args=
ROWS
}
