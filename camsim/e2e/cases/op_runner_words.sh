# The operations runner checks every word before the first call: an unknown
# call or bad arguments end it with status 2 before the platform start-up;
# good words run in order after it (key_dispatch returns what the print
# of an unknown code returns: its length, "\n\r" included). Before any of
# it, the device's reader of the control lines (pid 1, the board's agent)
# refuses a line too long or with too many words whole, at once.
CASE_NEEDS="calls"
run_case() {
    wait_key_service
    local before output rc started words=()
    # kMaxControlWords and kControlLineBytes (camsim/core/control_line.h).
    local word_limit=128 line_limit=4096
    local reader=$CAMSIM_MANAGER
    started=$SECONDS
    rc=0
    output=$(camsim_ctl kill "$(printf 'A%.0s' $(seq 4500))" reboot) || rc=$?
    expect_eq "$rc:$output" "2:$reader: control line too long (at most $line_limit bytes)" "a control line too long"
    for ((n = 0; n < word_limit; n++)); do words+=(x); done
    rc=0
    output=$(camsim_ctl pidof "${words[@]}") || rc=$?
    expect_eq "$rc:$output" "2:$reader: a control line holds at most $word_limit words after its id" "a control line with too many words"
    [ $((SECONDS - started)) -le 5 ] || fail "the refusals took $((SECONDS - started)) s"
    sleep 1
    local class
    for class in control op-start op-end; do
        expect_no_event "what a refused line ran" "$class"
    done
    expect_no_event "what a refused line ran" power-request action=reboot

    before=$(camsim_lines "$journal" | wc -l)
    rc=0
    output=$(camsim_ctl op key_snap bogus) || rc=$?
    expect_eq "$rc" 2 "status for an unknown call"
    [[ $output == *"camsim-op: unknown call 'bogus'"* ]] || fail "no message for the unknown call: $output"
    rc=0
    output=$(camsim_ctl op key_dispatch:3) || rc=$?
    expect_eq "$rc" 2 "status for a missing argument"
    [[ $output == *"bad arguments in 'key_dispatch:3', expected key_dispatch:CODE:ARG"* ]] || fail "no message: $output"
    expect_eq "$(camsim_lines "$journal" | wc -l)" "$before" "platform calls of refused runs"

    output=$(camsim_ctl op key_dispatch:0xffffffff:0 key_dispatch:2:0 send_text_item:hello) || fail "the runner failed: $output"
    expect_eq "$(echo "$output" | tr -d '\r' | tr '\n' '|')" \
        "unknown,cmd value:ffffffff|camsim-op: key_dispatch:0xffffffff:0 returned 28|unknown,cmd value:2|camsim-op: key_dispatch:2:0 returned 21|camsim-op: send_text_item:hello returned 0|" \
        "the runner's output"
    expect_eq "$(camsim_lines "$journal" | tail -n +$((before + 1)) | tr '\n' '|')" \
        "SysDrvInit 10|InitFileMsgDrv 12930021 10|GetSysInfo|QvControlSystemData 0x2005 5 68656C6C6F|" \
        "the runner's platform calls"
}
