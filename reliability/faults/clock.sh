# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154  # the runs' globals: set in lib/rel.sh and common.sh, read by the dispatcher
# The wall clock, stepped (libfaketime in the driver only).
# (sourced by reliability/faults.sh, after lib/rel.sh and common.sh)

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
    clock_file=$CAMSIM_RUN/sim/rel/clock
    clock_set "$1" "$2" "$3"
    CLOCK_STEPS=$((CLOCK_STEPS - 1))
    rel_dev clock.sh "$4" >/dev/null || rel_fail "the daily-check driver did not start"
    sleep 0.5
}

# clock_case NAME REBOOTS: after the case's steps, whether the device rebooted.
clock_case() {
    local name=$1 want=$2 boots_before=$3 got
    sleep 4
    got=$(rel_count_events power-request action=reboot command='reboot -f' 'chain~^sh<daily-check-dri')
    if [ "$want" = yes ]; then
        rel_expect_event 10 "$name: the reboot" boot n=$((boots_before + 1))
    fi
    rel_eq "$((got - CLOCK_REBOOTS))" "$([ "$want" = yes ] && echo 1 || echo 0)" "$name: reboots"
    CLOCK_REBOOTS=$got
    CLOCK_CASES=$((CLOCK_CASES + 1))
    rel_note "clock: $name: reboot $want"
    pkill_driver
}

pkill_driver() {
    local pid
    for pid in $(camsim_ctl pidof daily-check-dri); do
        camsim_ctl run kill "$pid" >/dev/null 2>&1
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
