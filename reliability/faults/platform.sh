# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154  # the runs' globals: set in lib/rel.sh and common.sh, read by the dispatcher
# Platform calls failing through the stand-in's fail/ files.
# The daily check's command runner failing uses the clock family's driver.
# (sourced by reliability/faults.sh, after lib/rel.sh and common.sh)

PLATFORM_CALLS=(SysDrvInit InitFileMsgDrv GetSysInfo getGpioValue setGpioValue delSystemCfgFile
    check_wifi_scan_result Wifi_ConnStatus_Parse CreateNetDeviceConfig get_mac_addr QvControlSystemData
    SystemCmd CleanupFileMsgDrv SysDrvExit)

startup_message() {
    case $1 in
    SysDrvInit) echo '^SysDrvInit Fail$' ;;
    InitFileMsgDrv) echo '^InitFileMsgDrv Fail$' ;;
    GetSysInfo) echo '^error!! GetSysInfo\(\),\[proc: buttond\]$' ;;
    esac
}

# A start-up call failing: buttond reports it and ends, the watchdog starts
# it again on every pass; once the call works, buttond stays up.
exercise_startup_call() {
    local function=$1 mode=$2 message line restarts messages exits
    message=$(startup_message "$function")
    if [ "$mode" = running ]; then
        rel_ctl fail "$function" on >/dev/null
        rel_ctl kill buttond >/dev/null
    fi
    rel_wait_count "$console" '^the pid of buttond: -1$' 1 30 "the watchdog restarting buttond"
    note_watchdog
    rel_wait_count "$console" '^the pid of buttond: -1$' 3 30 "the watchdog restarting buttond"
    rel_ctl fail "$function" off >/dev/null
    line=$(rel_expect "$console" '^the pid of buttond: [0-9]+$' 15 "buttond running again")
    rel_eq "$(rel_pid buttond)" "${line##*: }" "the pid of the running buttond"
    restarts=$(($(rel_count "$console" '^the pid of buttond: ')))
    messages=$(rel_count "$console" "$message")
    exits=$(rel_count_events exit name=buttond how=status n=1)
    sleep 2
    rel_eq "$(rel_count "$console" '^the pid of buttond: ')" "$restarts" "restarts once the call works"
    # Every failed start printed its message and ended; every restart but
    # the last started one that failed (and the boot's, from the boot on).
    rel_eq "$exits" "$messages" "failed starts against their messages"
    local failed_starts=$((restarts - 1))
    [ "$mode" = startup ] && failed_starts=$restarts
    rel_eq "$messages" "$failed_starts" "failed starts against the restarts"
    FAULT_COUNT=$messages
    FAULT_HELD="message and exit status 1 each time ($messages), restarted every pass ($restarts restarts), up again once the call worked"
}

# The key line unreadable: no key press can be seen, and none is made up.
exercise_key_read() {
    local mode=$1 resets
    if [ "$mode" = running ]; then
        rel_ctl fail getGpioValue on >/dev/null
    fi
    # Longer than 22 polls with every read failing, the key released.
    sleep 6
    rel_eq "$(rel_count "$console" '^sync;sleep 1;restore$')" 0 "factory resets while the key line could not be read"
    rel_ctl fail getGpioValue off >/dev/null
    sleep 6
    rel_eq "$(rel_count "$console" '^sync;sleep 1;restore$')" 0 "factory resets once the key line reads released again"
    rel_ctl hold 4.6 >/dev/null
    rel_expect "$console" '^sync;sleep 1;restore$' 4 "the factory reset of a real hold afterwards" >/dev/null
    rel_expect_event 20 "the reset's reboot" boot n=2
    resets=$(rel_count "$console" '^sync;sleep 1;restore$')
    rel_eq "$resets" 1 "factory resets"
    rel_wait_armed 2
    note_watchdog
    FAULT_COUNT=1
    FAULT_HELD="no reset while unreadable or after it, a real hold then reset the device"
}

# Calls the factory reset makes: the reset still completes and reboots.
exercise_reset_call() {
    local function=$1 mode=$2
    [ "$mode" = running ] && rel_ctl fail "$function" on >/dev/null
    rel_ctl hold 4.6 >/dev/null
    rel_expect "$console" '^sync;sleep 1;restore$' 4 "the factory reset" >/dev/null
    rel_expect_event 15 "the reset's reboot" power-request action=reboot command='reboot -f' chain='sh<buttond'
    rel_expect_event 10 "the second boot" boot n=2
    rel_eq "$(rel_count "$journal" "^$function( |$)")" 1 "calls of $function in the reset"
    [ ! -e "$nand/p2p_UserInfo.cfg" ] || rel_fail "p2p_UserInfo.cfg survived the reset"
    rel_ctl fail "$function" off >/dev/null
    watchdog_pid=
    rel_wait_armed 2
    FAULT_COUNT=1
    if [ "$function" = delSystemCfgFile ]; then
        [ -e "$nand/sys_config.xml" ] || rel_fail "sys_config.xml is gone although its deletion failed"
        FAULT_HELD="reset ran to its reboot; sys_config.xml stays (the failure is not detected)"
    else
        [ ! -e "$nand/sys_config.xml" ] || rel_fail "sys_config.xml survived the reset"
        FAULT_HELD="reset ran to its reboot, both files deleted"
    fi
}

# op_output WORD...: the runner's lines, carriage returns dropped.
op_output() {
    CAMSIM_CTL_TIMEOUT=60 camsim_ctl op "$@" | tr -d '\r'
}

expect_returned() {
    local output=$1 call
    shift
    for call in "$@"; do
        grep -q -x "camsim-op: $call returned 0" <<<"$output" || rel_fail "no result 0 of $call: $output"
    done
}

# The operations that make the call: each goes on as its failure handling says.
exercise_operation_call() {
    local function=$1 mode=$2 output
    [ "$mode" = running ] && rel_ctl fail "$function" on >/dev/null
    case $function in
    setGpioValue)
        output=$(op_output key_snap set_led_b_alternate wifi_mode_switch)
        expect_returned "$output" key_snap set_led_b_alternate wifi_mode_switch
        [ ! -e "$CAMSIM_RUN$RUN_GPIO/84" ] || rel_fail "indicator line 84 was set"
        FAULT_HELD="operations ran to their end (result 0), no indicator changed"
        ;;
    check_wifi_scan_result)
        output=$(op_output wifi_mode_open)
        expect_returned "$output" wifi_mode_open
        rel_eq "$(rel_count_events script program=connect_wpa2_aes.sh)" 0 "connection script starts"
        [ ! -e "$CAMSIM_RUN$RUN_PLATFORM/net_device" ] || rel_fail "an interface was configured"
        FAULT_HELD="no switch, start and end lines printed, result 0"
        ;;
    Wifi_ConnStatus_Parse)
        output=$(op_output wifi_status_led:1 wifi_status_led:1)
        expect_returned "$output" wifi_status_led:1
        rel_eq "$(cat "$CAMSIM_RUN$RUN_GPIO/82") $(cat "$CAMSIM_RUN$RUN_GPIO/83")" "1 1" \
            "pair A on the second reading (blinking: link taken as down)"
        FAULT_HELD="link taken as down (pair A blinks), result 0"
        ;;
    CreateNetDeviceConfig)
        output=$(op_output wifi_mode_switch)
        expect_returned "$output" wifi_mode_switch
        [ ! -e "$CAMSIM_RUN$RUN_PLATFORM/net_device" ] || rel_fail "an interface was configured"
        FAULT_HELD="switch ran on, no interface configured, result 0"
        ;;
    get_mac_addr)
        output=$(op_output ap_mode_open)
        expect_returned "$output" ap_mode_open
        rel_eq "$(tr '\n' '|' <"$CAMSIM_RUN$RUN_HOTSPOT_LOG")" "Quorvexa|Quorvexa00:00:00:00:00:00|" \
            "the access-point script's arguments"
        FAULT_HELD="access point started with the all-zero MAC text"
        ;;
    QvControlSystemData)
        output=$(op_output key_snap)
        expect_returned "$output" key_snap
        { grep -q -x 'snap failed!!' <<<"$output" && grep -q -x 'snap doing' <<<"$output"; } ||
            rel_fail "no failure line before 'snap doing': $output"
        FAULT_HELD="\"snap failed!!\" then \"snap doing\", result 0"
        ;;
    esac
    rel_ctl fail "$function" off >/dev/null
    [ "$(rel_count "$journal" "^$function( |$)")" -ge 1 ] || rel_fail "no $function call in the journal"
    FAULT_COUNT=$(rel_count "$journal" "^$function( |$)")
}

# The daily check's command runner failing inside the reboot window.
exercise_system_cmd() {
    local mode=$1 lines
    [ "$mode" = running ] && rel_ctl fail SystemCmd on >/dev/null
    CLOCK_STEPS=0
    clock_start 16 59 58 14
    sleep 1
    clock_set 17 59 59
    sleep 7
    rel_ctl fail SystemCmd off >/dev/null
    lines=$(rel_count "$CAMSIM_RUN/sim/rel/clock.log" '^daemon reboot system!$')
    [ "$lines" -ge 6 ] || rel_fail "only $lines reboot messages in the window"
    rel_eq "$(rel_count_events power-request action=reboot 'command~^reboot -f')" 0 "reboots"
    rel_eq "$(rel_count "$nand/watchdog.log" ':daemon reboot system!$')" 0 "log lines"
    rel_eq "$(rel_count "$journal" '^SystemCmd reboot -f$')" "$lines" "reboot commands asked"
    FAULT_COUNT=$lines
    FAULT_HELD="no log line, no reboot; message and both commands again on each call in the window ($lines), result 1"
}

run_platform() {
    local function=$1 mode=$2
    REL_NAME="platform $function $mode"
    local options=()
    [ "$mode" = startup ] && options=(--fail "$function")
    rel_boot "${options[@]}"
    rel_wait_armed
    case $mode:$function in
    startup:SysDrvInit | startup:InitFileMsgDrv | startup:GetSysInfo) ;;
    *) rel_expect "$journal" '^GetSysInfo$' 1 "buttond's start-up" >/dev/null ;;
    esac
    note_watchdog
    case $function in
    SysDrvInit | InitFileMsgDrv | GetSysInfo) exercise_startup_call "$function" "$mode" ;;
    getGpioValue) exercise_key_read "$mode" ;;
    delSystemCfgFile | CleanupFileMsgDrv | SysDrvExit) exercise_reset_call "$function" "$mode" ;;
    SystemCmd) exercise_system_cmd "$mode" ;;
    *) exercise_operation_call "$function" "$mode" ;;
    esac
    check_left_behind
    rel_result platform "$function fails ($mode)" "$FAULT_COUNT" "$FAULT_HELD"
}
