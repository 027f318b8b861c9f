#!/usr/bin/env bash
# Whole-program faults in the device sandbox, one run per sandbox:
#
#   reliability/faults.sh platform FUNCTION startup|running
#       the platform call fails through the stand-in's fail/ file, from the
#       boot on or switched on while the system runs; then works again
#   reliability/faults.sh proc start|after
#       /proc unreadable for the watchdog from its start, or once it is armed
#   reliability/faults.sh crashloop SECONDS
#       streamcast (a logging row) and peerlink (a silent one) exit at once
#       on every start, for SECONDS
#   reliability/faults.sh nandfull
#       /mnt/nand full while the logging rows are restarted
#   reliability/faults.sh clock
#       the wall clock stepped back and forward across 18:00 while the daily
#       check is called
#   reliability/faults.sh resetkill STEP
#       buttond killed at one step of the factory reset (faults.sh list shows them)
#   reliability/faults.sh list [short|long]
#       every run of a round, one a line (reliability/run.sh runs them)
#
# Each run checks what the system does and that nothing is lost or left
# behind (no zombie, the watchdog's memory and descriptors unchanged, every
# program running again), and prints RESULT lines (see lib/rel.sh).
set -uo pipefail
# shellcheck source=reliability/lib/rel.sh
source "$(dirname "$0")/lib/rel.sh"

PLATFORM_CALLS=(SysDrvInit InitFileMsgDrv GetSysInfo getGpioValue setGpioValue delSystemCfgFile
    check_wifi_scan_result Wifi_ConnStatus_Parse CreateNetDeviceConfig get_mac_addr QvControlSystemData
    SystemCmd CleanupFileMsgDrv SysDrvExit)
RESET_STEPS=(hold print delSystemCfgFile rm chimer sleep CleanupFileMsgDrv SysDrvExit reboot reboot-running)

# --- what every run checks at its end

watchdog_pid=
watchdog_stats=
watchdog_end=

# Notes the watchdog's pid, anonymous memory and descriptors once it is
# armed (again after its first restart, which runs paths for the first time).
note_watchdog() {
    watchdog_pid=$(rel_pid daemon)
    [[ $watchdog_pid =~ ^[0-9]+$ ]] || rel_fail "the watchdog is not running"
    watchdog_stats=$(rel_flat "$watchdog_pid")
}

# The same watchdog, with the same memory and descriptors; no zombie; every
# supervised program running (after the fault has gone).
check_left_behind() {
    local now zombies row
    if [ -n "$watchdog_pid" ]; then
        rel_eq "$(rel_pid daemon)" "$watchdog_pid" "the watchdog's pid (it never ended)"
        now=$(rel_flat "$watchdog_pid")
        rel_same_footprint "$watchdog_stats" "$now" "the watchdog's footprint"
        watchdog_end=$now
    fi
    zombies=$(rel_zombies)
    rel_eq "$zombies" 0 "zombie processes"
    for row in $(facts_rows); do
        [ -n "$(rel_pid "$row")" ] || rel_fail "$row is not running at the end"
    done
    rel_note "left behind: nothing (watchdog $watchdog_pid: anonymous kB and fds ${watchdog_stats:-?} at first, ${watchdog_end:-?} at the end; 0 zombies; all rows running)"
}

# --- platform calls failing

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
    exits=$(rel_count "$events" ' exit buttond [0-9]+ status 1$')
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
    rel_expect "$events" ' boot 2$' 20 "the reset's reboot" >/dev/null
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
    rel_expect "$events" ' reboot reboot -f from sh<buttond$' 15 "the reset's reboot" >/dev/null
    rel_expect "$events" ' boot 2$' 10 "the second boot" >/dev/null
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
    SIM_CTL_TIMEOUT=60 sim_ctl op "$@" | tr -d '\r'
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
        [ ! -e "$SIM_RUN/sim/platform/gpio/84" ] || rel_fail "indicator line 84 was set"
        FAULT_HELD="operations ran to their end (result 0), no indicator changed"
        ;;
    check_wifi_scan_result)
        output=$(op_output wifi_mode_open)
        expect_returned "$output" wifi_mode_open
        rel_eq "$(rel_count "$events" ' connect_wpa2_aes.sh')" 0 "connection script starts"
        [ ! -e "$SIM_RUN/sim/platform/net_device" ] || rel_fail "an interface was configured"
        FAULT_HELD="no switch, start and end lines printed, result 0"
        ;;
    Wifi_ConnStatus_Parse)
        output=$(op_output wifi_status_led:1 wifi_status_led:1)
        expect_returned "$output" wifi_status_led:1
        rel_eq "$(cat "$SIM_RUN/sim/platform/gpio/82") $(cat "$SIM_RUN/sim/platform/gpio/83")" "1 1" \
            "pair A on the second reading (blinking: link taken as down)"
        FAULT_HELD="link taken as down (pair A blinks), result 0"
        ;;
    CreateNetDeviceConfig)
        output=$(op_output wifi_mode_switch)
        expect_returned "$output" wifi_mode_switch
        [ ! -e "$SIM_RUN/sim/platform/net_device" ] || rel_fail "an interface was configured"
        FAULT_HELD="switch ran on, no interface configured, result 0"
        ;;
    get_mac_addr)
        output=$(op_output ap_mode_open)
        expect_returned "$output" ap_mode_open
        rel_eq "$(tr '\n' '|' <"$SIM_RUN/sim/log/hotspot.log")" "Quorvexa|Quorvexa00:00:00:00:00:00|" \
            "the access-point script's arguments"
        FAULT_HELD="access point started with the all-zero MAC text"
        ;;
    QvControlSystemData)
        output=$(op_output key_snap)
        expect_returned "$output" key_snap
        grep -q -x 'snap failed!!' <<<"$output" && grep -q -x 'snap doing' <<<"$output" ||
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
    lines=$(rel_count "$SIM_RUN/sim/rel/clock.log" '^daemon reboot system!$')
    [ "$lines" -ge 6 ] || rel_fail "only $lines reboot messages in the window"
    rel_eq "$(rel_count "$events" ' reboot reboot -f')" 0 "reboots"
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

# --- the wall clock, stepped (libfaketime in the driver only)

clock_file=

# clock_set H M S [DAYS]: the driver's clock to today's H:M:S local time.
clock_set() {
    local target offset
    target=$(date -d "today $1:$2:$3 ${4:-0} days" +%s)
    offset=$((target - $(date +%s)))
    printf '%+d\n' "$offset" >"$clock_file.new" && mv -f "$clock_file.new" "$clock_file"
    CLOCK_STEPS=$((CLOCK_STEPS + 1))
}

# clock_start H M S SECONDS: a fresh driver (first call at H:M:S) for SECONDS.
clock_start() {
    clock_file=$SIM_RUN/sim/rel/clock
    clock_set "$1" "$2" "$3"
    CLOCK_STEPS=$((CLOCK_STEPS - 1))
    rel_dev clock.sh "$4" >/dev/null || rel_fail "the daily-check driver did not start"
    sleep 0.5
}

# clock_case NAME REBOOTS: after the case's steps, whether the device rebooted.
clock_case() {
    local name=$1 want=$2 boots_before=$3 got
    sleep 4
    got=$(rel_count "$events" ' reboot reboot -f from sh<daily-check-dri')
    if [ "$want" = yes ]; then
        rel_expect "$events" " boot $((boots_before + 1))$" 10 "$name: the reboot" >/dev/null
    fi
    rel_eq "$((got - CLOCK_REBOOTS))" "$([ "$want" = yes ] && echo 1 || echo 0)" "$name: reboots"
    CLOCK_REBOOTS=$got
    CLOCK_CASES=$((CLOCK_CASES + 1))
    rel_note "clock: $name: reboot $want"
    pkill_driver
}

pkill_driver() {
    local pid
    for pid in $(sim_ctl pidof daily-check-dri); do
        sim_ctl run kill "$pid" >/dev/null 2>&1
    done
    return 0
}

run_clock() {
    REL_NAME="clock"
    CLOCK_STEPS=0
    CLOCK_REBOOTS=0
    CLOCK_CASES=0
    rel_boot
    rel_wait_armed
    note_watchdog
    local boot=1
    # Armed an hour before, the clock runs into the window: reboot at 18:00:01.
    clock_start 16 59 59 30
    clock_set 17 59 59
    clock_case "an hour after the first call, into 18:00:01" yes $boot
    boot=$((boot + 1))
    rel_wait_armed $boot
    # Stepped forward over the window: no reboot that day.
    clock_start 10 0 0 30
    clock_set 17 59 59
    sleep 1
    clock_set 18 0 6
    sleep 3
    clock_case "forward from 17:59:59 to 18:00:06" no $boot
    # Stepped back across 18:00 after the window was skipped: the window
    # comes round again and the device reboots.
    clock_start 10 0 0 30
    clock_set 18 0 10
    sleep 1
    clock_set 17 59 58
    clock_case "back from 18:00:10 to 17:59:58" yes $boot
    boot=$((boot + 1))
    rel_wait_armed $boot
    # Back to before the first call: the unsigned difference counts as
    # more than an hour, so the window reboots the device at once.
    clock_start 18 30 0 30
    clock_set 17 59 59
    clock_case "back from 18:30 (first call) to 17:59:59" yes $boot
    boot=$((boot + 1))
    rel_wait_armed $boot
    # Less than an hour after the first call: no reboot.
    clock_start 17 30 0 30
    clock_set 17 59 59
    sleep 3
    clock_case "half an hour after the first call, through the window" no $boot
    # Forward a day, into the next day's window.
    clock_start 10 0 0 30
    clock_set 17 59 59 1
    clock_case "forward a day to 17:59:59 the next day" yes $boot
    boot=$((boot + 1))
    rel_wait_armed $boot
    local lines
    lines=$(rel_count "$nand/watchdog.log" '^[A-Z][a-z]{2} [A-Z][a-z]{2} +[0-9]+ 18:00:0[1-4] .*:daemon reboot system!$')
    rel_eq "$lines" "$CLOCK_REBOOTS" "log lines of the reboots, with the stepped clock's time"
    note_watchdog
    check_left_behind
    rel_result clock "clock stepped back and forward across 18:00 ($CLOCK_CASES cases)" "$CLOCK_STEPS steps" \
        "reboot only inside 18:00:01-04 once armed ($CLOCK_REBOOTS reboots, each with its log line); a clock set back before the first call counts as armed"
}

# --- /proc unreadable

run_proc() {
    local mode=$1
    REL_NAME="proc $mode"
    rel_boot
    rel_wait_armed
    local daemon message
    daemon=$(rel_dev proc_fault.sh "$mode" | tail -n 1)
    [[ $daemon =~ ^[0-9]+$ ]] || rel_fail "the watchdog under test did not start"
    message="^can't find the '/proc' dir!$"
    case $mode in
    start)
        # Seven lookups at the end of the start-up phase, each reporting.
        rel_wait_count "$console" "$message" 7 30 "the lookup's message at start-up"
        rel_expect "$console" '^: Permission denied$' 1 "the system's error text" >/dev/null
        # Row 1 has no pid: the first pass restarts it, and its start command reboots.
        # The shim cannot name its caller: /proc is unreadable there too.
        rel_expect "$events" ' reboot reboot -f from (sh<daemon|\?)$' 10 "row 1's restart" >/dev/null
        rel_expect "$events" ' boot 2$' 10 "the reboot" >/dev/null
        rel_eq "$(rel_count "$console" "$message")" 7 "lookup messages"
        rel_eq "$(rel_count "$nand/watchdog.log" '^mediahub.out, ')" 1 "row 1's log line"
        rel_wait_armed 2
        note_watchdog
        check_left_behind
        rel_result proc "/proc unreadable from the watchdog's start" "7 lookups" \
            "lookup message each, row 1's restart rebooted the device as designed; normal again after the reboot"
        ;;
    after)
        # Armed with real pids; then every pass finds rows 2-7 gone and
        # restarts them, each lookup reporting and returning -1.
        sleep 22
        local passes=3
        rel_wait_count "$console" '^the pid of boa: -1$' "$passes" 120 "restarts on every pass"
        local row restarts messages
        for row in "${REL_ROWS[@]}"; do
            restarts=$(rel_count "$console" "^the pid of $row: -1$")
            [ "$restarts" -ge "$passes" ] || rel_fail "$row restarted $restarts times in $passes passes"
        done
        messages=$(rel_count "$console" "$message")
        restarts=$(rel_count "$console" '^the pid of [a-z.]+: -1$')
        [ "$messages" -ge "$restarts" ] && [ "$messages" -le $((restarts + 1)) ] ||
            rel_fail "$messages lookup messages for $restarts restarts"
        rel_eq "$(rel_count "$console" '^the pid of mediahub.out: ')" 0 "row 1 restarts (its stat file stays)"
        # killall cannot see /proc either: every start adds an instance.
        local instances
        instances=$(rel_dev probe.sh procs streamcast)
        rel_eq "$(rel_zombies)" 0 "zombie processes"
        rel_eq "$(rel_pid daemon)" "$daemon" "the watchdog under test (it never ended)"
        # One log line per restart; the next pass's may be written already.
        local logged logged_restarts
        logged_restarts=$(rel_count "$console" '^the pid of streamcast: -1$')
        logged=$(rel_count "$nand/watchdog.log" '^streamcast, ')
        [ "$logged" -ge "$logged_restarts" ] && [ "$logged" -le $((logged_restarts + 1)) ] ||
            rel_fail "$logged log lines of streamcast for $logged_restarts restarts"
        rel_result proc "/proc unreadable once armed (row 1 kept)" "$restarts restarts" \
            "restarts every pass, one lookup message and 'pid -1' each, log lines kept; old instances pile up ($instances streamcast) since killall cannot see /proc"
        ;;
    *) rel_fail "proc start|after" ;;
    esac
}

# --- a program that exits at once

run_crashloop() {
    local seconds=$1
    REL_NAME="crashloop ${seconds}s"
    rel_boot
    rel_wait_armed
    note_watchdog
    local buttond_pid buttond_stats
    buttond_pid=$(rel_pid buttond)
    buttond_stats=$(rel_flat "$buttond_pid")
    rel_ctl nostart streamcast on >/dev/null
    rel_ctl nostart peerlink on >/dev/null
    rel_ctl kill streamcast >/dev/null
    rel_ctl kill peerlink >/dev/null
    local end=$((SECONDS + seconds)) samples=0 zombies
    rel_wait_count "$console" '^the pid of peerlink: -1$' 1 20 "the first restarts"
    note_watchdog
    while [ $SECONDS -lt $end ]; do
        sleep 30
        zombies=$(rel_zombies)
        rel_eq "$zombies" 0 "zombies during the loop"
        rel_same_footprint "$watchdog_stats" "$(rel_flat "$watchdog_pid")" "the watchdog's footprint during the loop"
        samples=$((samples + 1))
    done
    # Turning the two off takes two control lines: the order check below
    # stops at the lines printed before.
    local before_off
    before_off=$(rel_count "$console" '^the pid of (streamcast|peerlink): ')
    rel_ctl nostart streamcast off >/dev/null
    rel_ctl nostart peerlink off >/dev/null
    local line
    rel_expect "$console" '^the pid of peerlink: [0-9]+$' 20 "peerlink running again" >/dev/null
    rel_expect "$console" '^the pid of streamcast: [0-9]+$' 20 "streamcast running again" >/dev/null
    sleep 1
    local s_restarts p_restarts s_starts p_starts s_logged p_logged
    s_restarts=$(rel_count "$console" '^the pid of streamcast: ')
    p_restarts=$(rel_count "$console" '^the pid of peerlink: ')
    s_starts=$(rel_count "$events" ' (nostart|start) streamcast [0-9]+')
    p_starts=$(rel_count "$events" ' (nostart|start) peerlink [0-9]+')
    s_logged=$(rel_count "$nand/watchdog.log" '^streamcast, ')
    p_logged=$(rel_count "$nand/watchdog.log" '^peerlink')
    # The boot started each once; every restart started it once more.
    rel_eq "$s_starts" "$((s_restarts + 1))" "streamcast starts against its restarts"
    rel_eq "$p_starts" "$((p_restarts + 1))" "peerlink starts against its restarts"
    rel_eq "$s_logged" "$s_restarts" "streamcast's log lines (one per restart)"
    rel_eq "$p_logged" 0 "peerlink's log lines (a silent row)"
    # One restart per pass: the two rows take turns, never one twice in a row.
    local order
    order=$(sim_lines "$console" | grep -E '^the pid of (streamcast|peerlink): ' | head -n "$before_off" |
        cut -d' ' -f4 | uniq -d | wc -l)
    rel_eq "$order" 0 "a row restarted twice in one pass"
    rel_eq "$(rel_flat "$buttond_pid")" "$buttond_stats" "buttond's anonymous kB and descriptors"
    check_left_behind
    rel_result crashloop "streamcast and peerlink exit at once, ${seconds} s" "$((s_restarts + p_restarts)) restarts" \
        "one restart per row per pass, one log line per streamcast restart ($s_logged), none for peerlink, watchdog's fds ${watchdog_stats#* } throughout, anonymous memory ${watchdog_stats% *} kB at first and ${watchdog_end% *} kB at the end ($samples samples), no zombie"
}

# --- /mnt/nand full

run_nandfull() {
    REL_NAME="nandfull"
    rel_boot
    rel_wait_armed
    note_watchdog
    rel_ctl run mount -t tmpfs -o size=32k nandfull /mnt/nand >/dev/null
    sim_ctl run dd if=/dev/zero of=/mnt/nand/fill bs=1k >/dev/null 2>&1
    local row line killed=0 logged
    for round in 1 2; do
        for row in "${REL_LOGGING_ROWS[@]}"; do
            rel_ctl kill "$row" >/dev/null
            killed=$((killed + 1))
            rel_wait_count "$console" "^the pid of $row: [0-9]+$" "$round" 15 "$row restarted on a full NAND"
            [ $killed -eq 1 ] && note_watchdog
        done
    done
    logged=$(sim_ctl run cat /mnt/nand/watchdog.log 2>/dev/null | wc -l)
    rel_eq "$logged" 0 "log lines written to the full NAND"
    local errors
    errors=$(rel_count "$console" 'echo: I/O error|No space left on device')
    [ "$errors" -ge "$killed" ] || rel_fail "only $errors failed appends reported for $killed restarts"
    # Room again: the next restart logs its line.
    rel_ctl run rm /mnt/nand/fill >/dev/null
    rel_ctl kill boa >/dev/null
    rel_wait_count "$console" '^the pid of boa: [0-9]+$' 3 15 "boa restarted with room on the NAND"
    rel_eq "$(sim_ctl run cat /mnt/nand/watchdog.log | grep -c '^boa, ')" 1 "the log line once there is room"
    check_left_behind
    rel_result nandfull "/mnt/nand full (32 KiB tmpfs) during restarts of the logging rows" "$killed kills" \
        "every program restarted with its real pid, each log append failed alone (the shell's 'echo: I/O error'), logging resumed once there was room"
}

# --- buttond killed during the factory reset

run_resetkill() {
    local step=$1
    REL_NAME="resetkill $step"
    rel_boot
    rel_wait_armed
    rel_expect "$journal" '^GetSysInfo$' 1 "buttond's start-up" >/dev/null
    note_watchdog
    local victim
    case $step in
    print) victim=$(rel_dev reset_kill.sh write 1) ;;
    delSystemCfgFile) victim=$(rel_dev reset_kill.sh write 2) ;;
    rm) victim=$(rel_dev reset_kill.sh spawn 1) ;;
    chimer) victim=$(rel_dev reset_kill.sh spawn 2) ;;
    CleanupFileMsgDrv) victim=$(rel_dev reset_kill.sh write 3) ;;
    SysDrvExit) victim=$(rel_dev reset_kill.sh write 4) ;;
    reboot) victim=$(rel_dev reset_kill.sh spawn 3) ;;
    hold | sleep | reboot-running) victim=$(rel_pid buttond) ;;
    *) rel_fail "no step $step (${RESET_STEPS[*]})" ;;
    esac
    [[ $victim =~ ^[0-9]+$ ]] || rel_fail "no buttond to kill: $victim"
    rel_ctl press >/dev/null
    case $step in
    hold)
        sleep 2
        rel_ctl run kill -9 "$victim" >/dev/null
        ;;
    sleep)
        rel_expect "$events" ' chimer 4$' 8 "the prompt" >/dev/null
        sleep 2
        rel_ctl run kill -9 "$victim" >/dev/null
        ;;
    reboot-running)
        rel_expect "$journal" '^SysDrvExit$' 15 "the drivers released" >/dev/null
        sleep 0.3
        rel_ctl run kill -9 "$victim" >/dev/null
        ;;
    esac
    rel_expect "$events" " exit buttond $victim signal 9$" 15 "buttond killed at the step" >/dev/null
    local outcome
    if [ "$step" = reboot-running ]; then
        # The reboot's shell outlives buttond and reboots the device.
        rel_expect "$events" ' reboot reboot -f from sh' 5 "the reboot of the orphaned shell" >/dev/null
        rel_expect "$events" ' boot 2$' 10 "the reboot" >/dev/null
        rel_ctl release >/dev/null
        outcome="the reboot's shell rebooted the device without buttond"
    else
        local line
        line=$(rel_expect "$console" '^the pid of buttond: [0-9]+$' 10 "the watchdog restarting buttond")
        rel_eq "$(rel_pid buttond)" "${line##*: }" "the restarted buttond"
        # The key is still held: the new buttond takes it as its reference
        # level, so the release is what it counts. Held a while, then let go.
        sleep 3
        rel_eq "$(rel_count "$events" ' boot 2$')" 0 "a reset while the key is still held after the restart"
        rel_ctl release >/dev/null
        rel_expect "$events" ' reboot reboot -f from sh<buttond$' 15 "the reset after the restart" >/dev/null
        rel_expect "$events" ' boot 2$' 10 "the reboot" >/dev/null
        outcome="restarted ($(rel_count "$console" '^the pid of buttond: [0-9]+$')x), reset 4.4 s after the key was let go"
    fi
    [ ! -e "$nand/p2p_UserInfo.cfg" ] && [ ! -e "$nand/sys_config.xml" ] || rel_fail "configuration left after the reset"
    rel_wait_armed 2
    note_watchdog
    check_left_behind
    rel_result resetkill "buttond killed at: $step" 1 "$outcome; both files deleted, nothing left running"
}

list_runs() {
    local length=${1:-short} function mode step
    for function in "${PLATFORM_CALLS[@]}"; do
        for mode in startup running; do
            echo "platform $function $mode"
        done
    done
    echo "proc start"
    echo "proc after"
    if [ "$length" = long ]; then echo "crashloop 600"; else echo "crashloop 60"; fi
    echo "nandfull"
    echo "clock"
    for step in "${RESET_STEPS[@]}"; do
        echo "resetkill $step"
    done
}

case ${1:-} in
platform) run_platform "$2" "$3" ;;
proc) run_proc "$2" ;;
crashloop) run_crashloop "${2:-60}" ;;
nandfull) run_nandfull ;;
clock) run_clock ;;
resetkill) run_resetkill "$2" ;;
list) list_runs "${2:-short}" ;;
*)
    sed -n '2,/^set /p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
