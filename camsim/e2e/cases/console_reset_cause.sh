# A factory reset's cause when the key was released: the key pressed, the
# key service killed and restarted by the watchdog while it is pressed (the
# new service takes the pressed level as its reference), the key released:
# the released key now differs from the reference and resets the camera.
# The separator says so, and that the key had been released.
CASE_NEEDS="key console"
source "$here/cases/console.inc"

run_case() {
    console_start
    console_expect watch '^watchdog armed' 60 "the watchdog's arming" >/dev/null
    console_type press
    console_expect '>' '^key 66 pressed' "$console_answer_seconds" "press" >/dev/null
    console_mark
    console_type "kill buttond"
    console_expect watch '^buttond restarted, pid [0-9]+$' 30 "the key service's restart" >/dev/null
    console_expect plat '^GetSysInfo = the record$' 30 "the new service's start-up" >/dev/null
    # Its reference is read at start-up, after the platform's.
    sleep 2
    console_mark
    console_type release
    console_expect '>' '^key 66 released' "$console_answer_seconds" "release" >/dev/null
    console_expect '=====' '^reboot -f from buttond: factory reset: the reset key had been released [0-9.]+ s before; buttond restarted while it was pressed and took the pressed level as its reference, so the released key counts as held \(boot 1 ends after ' 40 "the separator" >/dev/null
    console_type quit
    console_end || console_fail "the console's exit status"
    grep -q 'factory resets: 1' "$console_out" || console_fail "the summary's factory resets"
}
