# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154  # the runs' globals: set in lib/rel.sh and common.sh, read by the dispatcher
# /mnt/nand full.
# (sourced by reliability/faults.sh, after lib/rel.sh and common.sh)
#
# The log is filled to NAND_SHORT bytes short of the end of its page, the
# rest of the NAND taken. A stop command's echo writes its line in one
# write(); the file system takes what fits in the page and refuses the
# rest, so the first append without room leaves the head of its line, no
# newline, and the shell reports the error. Later appends find no room at
# all and fail whole. Once there is room again, the next line is appended
# right after the torn head: one line holding two. The stop commands' text
# is fixed, so this is what the device does; the run checks every byte of
# the log for exactly that.

NAND_SHORT=16
# A line the log may hold whole: a stop command's, the daily check's, or
# the run's padding.
NAND_DATE='[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [A-Z]+ [0-9]{4}'
NAND_LINE="^((mediahub\\.out|streamcast|dvrcore|lanbeacon|boa), $NAND_DATE|$NAND_DATE:daemon reboot system!|pad [0-9]{4} \\.+)\$"

# The log's bytes as the device holds them (its tmpfs is the device's
# alone), into the variable nand_log; a NUL byte fails the run.
nand_log=
read_nand_log() {
    local hex
    hex=$(rel_dev nand_fill.sh log | tr -d '\r') || rel_fail "cannot read the log on the device"
    grep -q -w 00 <<<"$hex" && rel_fail "a NUL byte in watchdog.log"
    # The x keeps a last newline from the command substitution.
    nand_log=$(xxd -r -p <<<"$hex"; echo x)
    nand_log=${nand_log%x}
}

# What the log holds against whole lines: "<whole lines> <padding lines>",
# then every line that is not a whole log line and the bytes after the last
# newline, each on a line of its own ("line: ..." and "tail: ...").
nand_log_report() {
    local text=$nand_log tail='' whole=0 pad=0 line others=()
    if [[ $text != *$'\n' ]]; then
        tail=${text##*$'\n'}
        text=${text%"$tail"}
    fi
    while IFS= read -r line; do
        if [[ $line =~ $NAND_LINE ]]; then
            whole=$((whole + 1))
            [[ $line == pad\ * ]] && pad=$((pad + 1))
        else
            others+=("line: $line")
        fi
    done < <(printf '%s' "$text")
    echo "$whole $pad"
    [ ${#others[@]} -eq 0 ] || printf '%s\n' "${others[@]}"
    [ -z "$tail" ] || echo "tail: $tail"
}

run_nandfull() {
    REL_NAME="nandfull"
    rel_boot
    rel_wait_armed
    note_watchdog
    local laid padding pad_lines
    laid=$(rel_dev nand_fill.sh full "$NAND_SHORT") || rel_fail "cannot fill the NAND"
    rel_eq "$laid" "$((4096 - NAND_SHORT)) 0" "the log's size and the NAND's free blocks once filled"
    read_nand_log
    padding=$nand_log
    read -r _ pad_lines <<<"$(nand_log_report)"
    rel_eq "$(nand_log_report)" "$pad_lines $pad_lines" "the padding: whole lines only"
    local row killed=0 round torn=
    for round in 1 2; do
        for row in "${REL_LOGGING_ROWS[@]}"; do
            rel_ctl kill "$row" >/dev/null
            killed=$((killed + 1))
            rel_wait_count "$console" "^the pid of $row: [0-9]+$" "$round" 15 "$row restarted on a full NAND"
            [ $killed -eq 1 ] && note_watchdog
            read_nand_log
            if [ $killed -eq 1 ]; then
                # What fitted of the first line: its head, to the page's end.
                torn=${nand_log#"$padding"}
                [[ $torn =~ ^$row,\ [A-Z][a-z]{2}\ $ ]] || rel_fail "the head of $row's line at the page's end: '$torn'"
                rel_eq "${#torn}" "$NAND_SHORT" "bytes of $row's line written to the log's last page"
            fi
            # Nothing more: every later append failed whole.
            rel_eq "$nand_log" "$padding$torn" "the log after the kill of $row ($killed)"
        done
    done
    rel_eq "$(nand_log_report)" "$pad_lines $pad_lines"$'\n'"tail: $torn" "the log on the full NAND"
    local errors error
    errors=$(rel_count "$console" 'echo: I/O error|No space left on device')
    [ "$errors" -ge "$killed" ] || rel_fail "only $errors failed appends reported for $killed restarts"
    error=$(camsim_lines "$console" | grep -E -m1 'echo: I/O error|No space left on device')
    # Room again: the next restart's line runs into the torn head.
    rel_dev nand_fill.sh room >/dev/null || rel_fail "cannot make room on the NAND"
    rel_ctl kill boa >/dev/null
    rel_wait_count "$console" '^the pid of boa: [0-9]+$' 3 15 "boa restarted with room on the NAND"
    read_nand_log
    local merged=${nand_log#"$padding"}
    local want="^${torn}boa, $NAND_DATE"$'\n'"\$"
    [[ $merged =~ $want ]] || rel_fail "the first line once there was room: '$merged'"
    rel_eq "$(nand_log_report)" "$pad_lines $pad_lines"$'\n'"line: ${merged%$'\n'}" "the log once there was room"
    check_left_behind
    rel_result nandfull "/mnt/nand full (32 KiB tmpfs), watchdog.log $NAND_SHORT bytes short of its page's end, during restarts of the logging rows" "$killed kills" \
        "every program restarted with its real pid; the first append wrote what fitted ('$torn', no newline) and failed (the shell's '$error'), the $((killed - 1)) after it failed whole; once there was room, the next line ran into the torn one: '${merged%$'\n'}' (1 line of two, every other line whole)"
}
