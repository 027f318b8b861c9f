# The daily reboot watched from the clock to the reboot: the camera's clock
# set (for real on the board, through libfaketime in the namespace sandbox),
# the watchdog's own daily check called once a second by camsim-op, its
# arming hour and window, "daemon reboot system!", the log line with the
# camera's time, the reboot and its separator. The stream keeps the true
# time, and the next boot starts from it again.
CASE_NEEDS="clock console"
source "$here/cases/console.inc"

run_case() {
    console_start
    console_mark
    console_type "clock 16:59:00"
    console_expect '>' '^camera clock [0-9-]+ 16:59:0[0-9] \([+-][0-9]+ s from the true time\)$' "$console_answer_seconds" "the clock's answer" >/dev/null
    console_type "op daily_reboot_check:180"
    console_expect out '^camsim-op: daily_reboot_check: first call at 16:59:[0-5][0-9]$' 60 "the first call" >/dev/null
    console_expect out '^camsim-op: daily_reboot_check: armed an hour later, from 17:59:[0-5][0-9]$' 5 "the arming hour" >/dev/null
    console_type "clock 17:59:58"
    console_expect out '^camsim-op: daily_reboot_check: an hour since the first call, armed at (17:59:5[89]|18:00:0[0-4])$' 30 "armed" >/dev/null
    console_expect out '^camsim-op: daily_reboot_check: in the window 18:00:01 to 18:00:04 at 18:00:0[1-4]$' 30 "the window" >/dev/null
    console_expect out '^daemon reboot system!' 10 "the message" >/dev/null
    console_expect log ' 18:00:0[1-4] .*:daemon reboot system!$' 10 "the log line, in the camera's time" >/dev/null
    console_expect plat '^SystemCmd reboot -f = \.\.\.$' 10 "the reboot asked of the platform" >/dev/null
    console_expect '=====' "^reboot -f from camsim-op: the watchdog's daily reboot check \(op daily_reboot_check:180\) \(boot 1 ends after " 15 "the separator" >/dev/null
    console_expect sim '^boot 2$' "$reboot_seconds" "the second boot" >/dev/null

    # The records stay in the true time while the camera's clock is moved.
    local reboot_at now
    reboot_at=$(record_time "$console_run$RUN_EVENTS" power-request action=reboot command='reboot -f')
    now=$EPOCHREALTIME
    expect_between "$(seconds_between "$reboot_at" "$now")" 0 300 "the reboot's record time, from now"
    # A boot starts from the true time again.
    console_mark
    console_type "run date +%s"
    local camera_now
    camera_now=$(console_expect '>' '^[0-9]+$' "$console_answer_seconds" "the camera's clock after the reboot")
    expect_between "$((camera_now - $(date +%s)))" -30 30 "the camera's clock after the reboot, from the true time"
    # Bad forms change nothing.
    console_mark
    console_type "clock 25:00:00"
    console_expect '>' "^clock: HH:MM:SS \(00:00:00 to 23:59:59\), \+SECONDS or -SECONDS, got '25:00:00'$" 5 "a bad time" >/dev/null
    console_type quit
    console_end || console_fail "the console's exit status"
}
