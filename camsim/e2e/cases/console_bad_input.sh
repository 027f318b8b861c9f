# The console against bad input, every fault of its list a row: the line
# (or the run) and the one clear answer it must give, and, for a line, that
# nothing in the device changed.
CASE_NEEDS="powercut console calls"
source "$here/cases/console.inc"

long_line="kill $(printf 'A%.0s' $(seq 4083)) reboot"
huge_line=$(printf 'x%.0s' $(seq 100000))
calls() { for ((n = 1; n <= $1; n++)); do printf ' send_text_item:w%02d' "$n"; done; }

# fault, line, the answer (an extended regex on the text of a '>' line)
LINE_ROWS=(
    1 "$long_line" '^line too long \(at most 4000 bytes\): nothing runs$'
    1 "$huge_line" '^line too long \(at most 4000 bytes\): nothing runs$'
    2 "op$(calls 65)" '^camsim-op: at most 64 calls, got 65$'
    3 "op" '^usage: camsim-op CALL\[:ARG\[:ARG\]\]\.\.\. \(at most 64 calls\)$'
    3 "op nosuch" "^camsim-op: unknown call 'nosuch'$"
    3 "op key_dispatch:1:2:3" "^camsim-op: too many arguments in 'key_dispatch:1:2:3', expected key_dispatch:CODE:ARG$"
    3 "op key_snap key_dispatch:3" '^op key_snap key_dispatch:3: refused \(status 2\), nothing ran$'
    7 "scan 99999999999999999999" "^scan: N is a whole number from -2147483648 to 2147483647, got '99999999999999999999'$"
    7 "hold 1e9" "^hold: SECONDS is a number from 0\.1 to 600, got '1e9'$"
    7 "hold 0" "^hold: SECONDS is a number from 0\.1 to 600, got '0'$"
    7 "sleep 99999999" "^sleep: SECONDS is a number from 0 to 86400, got '99999999'$"
    8 "kill bash" "^kill: 'bash' is not a program of the camera \(one of: .*\)$"
    8 "kill camsim-init" "^kill: 'camsim-init' is not a program of the camera \(one of: .*\)$"
    9 $'status\r' '^power: on \(boot 2\)$'
    10 "fail NoSuchFunction on" "^fail: 'NoSuchFunction' is not a platform function \(one of: SysDrvInit .*\)$"
    10 "fail sysdrvinit on" "^fail: 'sysdrvinit' is not a platform function; did you mean SysDrvInit\?$"
    10 "nostart nosuch on" "^nostart: 'nosuch' is not a stand-in program of the watch table \(one of: mediahub.out .*\)$"
    10 "nostart streamcst on" "^nostart: 'streamcst' is not a stand-in program of the watch table; did you mean streamcast\?$"
    11 "hold 1 2" '^usage: hold SECONDS$'
    11 "wifi on off" '^usage: wifi on\|off$'
    11 "reboot now please" '^usage: reboot$'
    11 "help me" "^help: 'me' is not a command \(one of: help status .*\)$"
    11 "kill a b" '^usage: kill NAME$'
    12 "pidof nosuch" '^no process named nosuch$'
    13 $'kill \e[31mred' "^kill: '\\\\x1b\\[31mred' is not a program of the camera"
    21 "run /nonexistent" '^run: no such program: /nonexistent$'
    21 "run /nonexistent" '^run /nonexistent: exit status 127$'
    21 "run true" '^run true: exit status 0$'
    21 "run false" '^run false: exit status 1$'
    23 "op sleep:99999" "^camsim-op: bad arguments in 'sleep:99999', expected sleep:SECONDS \\(waits 0 to 86400 s, keeping a link monitor alive\\)$"
    23 "help op" '^Each run is a fresh process: what buttond keeps between calls \(radio_ready, the$'
    24 "help kill" '^  NAME is one of: mediahub\.out streamcast .* camsim-op$'
    24 "help hold" '^  SECONDS from 0\.1 to 600$'
)

run_case() {
    console_start

    # 19: the prompt comes once commands run, after the boot, not while booting.
    console_expect sim '^the camera is up; type help for the commands$' "$console_answer_seconds" "fault 19: the prompt" >/dev/null
    local booted prompted
    booted=$(grep -n -m1 -E '^.{19}boot 1$' "$console_out" | cut -d: -f1)
    prompted=$(grep -n -m1 -F 'type help for the commands' "$console_out" | cut -d: -f1)
    [ "$booted" -lt "$prompted" ] || console_fail "fault 19: the prompt at line $prompted, the boot at line $booted"

    # 24: the self-check records each guard it proves (the backend's own,
    # CAMSIM_SELFCHECK_GUARDS).
    local guard
    for guard in "${CAMSIM_SELFCHECK_GUARDS[@]}"; do
        grep -q -E "^selfcheck: ok: $guard" "$console_run$RUN_SELFCHECK_LOG" ||
            console_fail "fault 24: no guard /$guard/ in selfcheck.log: $(tr '\n' '|' <"$console_run$RUN_SELFCHECK_LOG")"
    done
    [ "$CAMSIM_PRIVATE_RUN" != 1 ] || grep -q '^selfcheck: ok: /run is a private tmpfs' "$console_run$RUN_SELFCHECK_LOG" ||
        console_fail "fault 24: no /run guard in selfcheck.log"

    # 6: the watchdog arms only while it lives, in its own boot. A reboot
    # during the first boot's arming, then the second boot's watchdog killed
    # while it arms: neither countdown may end in "armed".
    console_type reboot
    console_expect '=====' '^reboot -f from the console: its reboot command \(boot 1 ends after' $((console_answer_seconds + 5)) \
        "fault 6: the reboot" >/dev/null
    console_expect sim '^boot 2$' "$reboot_seconds" "fault 6: the second boot" >/dev/null
    console_expect watch '^watchdog \(daemon [0-9]+\) arming' "$console_answer_seconds" "fault 6: the second arming" >/dev/null
    console_type "kill daemon"
    console_expect watch '^the watchdog \(daemon [0-9]+\) died before it armed, killed by signal 9: it will supervise nothing$' \
        "$console_answer_seconds" "fault 6: the watchdog's death" >/dev/null
    local armed_after=$((SECONDS + 22))

    local i fault line answer before shown
    for ((i = 0; i < ${#LINE_ROWS[@]}; i += 3)); do
        fault=${LINE_ROWS[i]} line=${LINE_ROWS[i + 1]} answer=${LINE_ROWS[i + 2]}
        shown=$(printf '%.60s' "$line" | cat -v)
        before=$(device_state)
        console_mark
        console_type "$line"
        console_expect '>' "$answer" "$console_answer_seconds" "fault $fault, '$shown'" >/dev/null
        sleep 0.2
        [ "$(console_lines '>' '' | grep -c -E "$answer")" = 1 ] || console_fail "fault $fault, '$shown': not one answer"
        [ "$(device_state)" = "$before" ] || console_fail "fault $fault, '$shown': the device changed"
    done

    # 1: the console still answers after the long lines, at once.
    console_mark
    console_type "pidof daemon"
    console_expect '>' '^no process named daemon$' "$console_at_once_seconds" "fault 1: the line after the long ones" >/dev/null

    # 13: no raw control byte reaches the output.
    ! grep -q $'\e' "$console_out" || console_fail "fault 13: an escape byte in the output"

    # 2: all the calls run, up to the limit.
    local journal=$console_run$RUN_JOURNAL before_calls
    for count in 40 64; do
        before_calls=$(grep -c '^QvControlSystemData 0x2005 ' "$journal")
        console_mark
        console_type "op$(calls "$count")"
        console_expect '>' "^op send_text_item:w01 .* send_text_item:w$count: ended, status 0$" $((console_answer_seconds + 10)) \
            "fault 2: $count calls" >/dev/null
        expect_eq "$(($(grep -c '^QvControlSystemData 0x2005 ' "$journal") - before_calls))" "$count" "fault 2: the calls that ran of $count"
    done

    # 23: a second op while one runs is told that the two share nothing.
    console_mark
    console_type "op ap_mode_open"
    console_type "op sleep:1"
    console_expect '>' '^warning: op ap_mode_open still runs; the two run at once, each a process of its own that shares no state with the other \(help op\)$' \
        $((console_answer_seconds * 2)) "fault 23: the second op" >/dev/null
    console_expect '>' '^op ap_mode_open: ended, status 0$' $((console_answer_seconds + 30)) "fault 23: the first op's end" >/dev/null

    # 24: status lists the access point's script, not the stand-ins' sleep,
    # and no empty watchdog.log header.
    console_mark
    console_type status
    console_expect '>' '^watchdog\.log' "$console_answer_seconds" "fault 24: status" >/dev/null
    sleep 0.5
    local shown_status
    shown_status=$(console_lines '>' '')
    grep -q -E '^ +[0-9]+ +[0-9]+ +[A-Z] +hotspot\.sh$' <<<"$shown_status" || console_fail "fault 24: no hotspot.sh in status"
    ! grep -q -E '^ +[0-9]+ +[0-9]+ +[A-Z] +sleep$' <<<"$shown_status" || console_fail "fault 24: a sleep in status"
    [ "$(tail -n 1 <<<"$shown_status")" != "watchdog.log (last 5 lines):" ] || console_fail "fault 24: an empty watchdog.log header"

    # 6: no "armed" line, long after both arming times.
    while [ $SECONDS -lt $armed_after ]; do sleep 0.5; done
    console_seen=0
    [ -z "$(console_lines watch '^watchdog armed')" ] || console_fail "fault 6: armed, for a watchdog that was not running"

    # 24: a reboot while the camera is off only powers it on.
    console_mark
    console_type "op key_poweroff"
    console_expect '=====' 'the camera stays off until reboot$' $((console_answer_seconds + 10)) "fault 24: the power-off" >/dev/null
    console_expect '>' '^op key_poweroff: killed' $((console_answer_seconds + 10)) "fault 24: the power-off's op" >/dev/null
    console_mark
    console_type reboot
    if [ "$CAMSIM_POWER_ON_EVENT" = 1 ]; then
        console_expect '=====' '^power on from the console' "$console_answer_seconds" "fault 24: the reboot while off" >/dev/null
    else
        console_expect sim '^reboot: 0 processes ended, the camera was off \([0-9]+ of the control\), /tmp cleared$' \
            "$console_answer_seconds" "fault 24: the reboot while off" >/dev/null
    fi
    console_expect sim '^boot 3$' "$reboot_seconds" "fault 24: the boot after the power-off" >/dev/null

    console_type quit
    console_end || console_fail "the console's exit status after quit"
    # 14: one stream in the order things happened: times never go back, and
    # each stand-in's start comes before its own first line.
    awk '{ t = substr($0, 1, 12) } t < last { print "back: " $0; exit 1 } { last = t }' "$console_out" ||
        console_fail "fault 14: a time going back"
    local starts=0 name pid started running
    while read -r name pid; do
        started=$(grep -n -m1 -E "^.{19}start $name $pid( |$)" "$console_out" | cut -d: -f1)
        running=$(grep -n -m1 -F "$name: running, pid $pid" "$console_out" | cut -d: -f1)
        [ -n "$started" ] && [ -n "$running" ] && [ "$started" -lt "$running" ] ||
            console_fail "fault 14: start of $name $pid at line ${started:-?}, its output at line ${running:-?}"
        starts=$((starts + 1))
    done < <(sed -n -E 's/^.{19}start (mediahub\.out|streamcast|dvrcore|peerlink|lanbeacon|boa) ([0-9]+).*/\1 \2/p' "$console_out")
    [ "$starts" -ge 12 ] || console_fail "fault 14: only $starts starts of stand-ins"
    expect_nothing_left "what the session left"
    # 20: no shell's "Terminated" from the reboots (the board's power shim).
    ! grep -q 'Terminated' "$console_out" || console_fail "fault 20: $(grep -m1 'Terminated' "$console_out")"

    whole_runs
}

# The rows that are whole runs: flags, output closed early, signals.
whole_runs() {
    local rc output
    # 5: flags are read, and refused when unknown, before anything boots.
    for flag in --help -h; do
        rc=0
        output=$(camera "$flag" 2>&1) || rc=$?
        expect_eq "$rc" 0 "fault 5: the status of $flag"
        for part in '^usage: camsim/camera.sh' '^  run PROGRAM ARG\.\.\. ' '^example:' '^records: '; do
            grep -q -E "$part" <<<"$output" || console_fail "fault 5: $flag without /$part/"
        done
    done
    rc=0
    output=$(camera --version 2>&1) || rc=$?
    expect_eq "$rc:${output% *}" "0:camera.sh (the camsim console)" "fault 5: --version"
    rc=0
    output=$(camera --nonsense 2>&1) || rc=$?
    expect_eq "$rc:$output" "2:camera.sh: unknown option '--nonsense' (--help lists the options)" "fault 5: an unknown flag"
    rc=0
    output=$(TMPDIR=$console_tmp CAMSIM_BACKEND=nonsense "$CAMSIM_DIR/camera.sh" --no-build 2>&1) || rc=$?
    local names
    names=$(camsim_backends)
    expect_eq "$rc:$output" "2:camera.sh: unknown backend 'nonsense' in CAMSIM_BACKEND (${names// / or }) (--help lists the options)" \
        "fault 5: an unknown backend"
    expect_nothing_left "fault 5: what the flags left"

    # 17, 18: outputs that cannot be written are refused before anything boots.
    local used
    used=$(realpath "$console_tmp")/used
    mkdir "$used"
    : >"$used/stream.log"
    local refusal flag value words
    for refusal in \
        "--records|$used|--records $used: the directory is not empty (two sessions' records would mix)" \
        "--records|$used/stream.log|--records $used/stream.log: not a directory" \
        "--timeline|/nonexistent/dir/x.svg|--timeline /nonexistent/dir/x.svg: /nonexistent/dir is not a writable directory" \
        "--timeline|$used|--timeline $used: a directory, not a file"; do
        IFS='|' read -r flag value words <<<"$refusal"
        rc=0
        output=$(camera "$flag" "$value" </dev/null 2>&1) || rc=$?
        expect_eq "$rc:$output" "2:camera.sh: $words" "faults 17, 18: $flag $value"
    done
    expect_eq "$(ls "$used")" stream.log "faults 17, 18: the used directory"
    expect_nothing_left "faults 17, 18: what the refusals left"

    # 18: an output that fails at the end fails the session.
    local going
    going=$(realpath "$console_tmp")/going
    : >"$console_out"
    mkdir "$going"
    rm -f "$console_in"
    mkfifo "$console_in"
    camera --timeline "$going/x.svg" <"$console_in" >"$console_out" 2>&1 &
    console_pid=$!
    exec 7>"$console_in"
    console_seen=0
    console_expect sim '^the camera is up' "$CAMSIM_BOOT_SECONDS" "fault 18: the boot" >/dev/null
    rmdir "$going"
    rc=0
    console_end || rc=$?
    expect_eq "$rc" 1 "fault 18: the status when the timeline cannot be written"
    grep -q -F "camera.sh: cannot write the timeline $going/x.svg: " "$console_out" ||
        console_fail "fault 18: no word of the timeline"
    expect_nothing_left "fault 18: what the session left"

    # 16, 20: a console whose build waits for another one says so; Ctrl-C
    # while it waits (or while it boots) ends it without a shell's "Terminated".
    local lock input phase
    exec {lock}>>"$CAMSIM_BUILD_DIR/.build.lock"
    flock -x "$lock"
    local build_flags=("${CAMSIM_CONSOLE_FLAGS[@]}")
    for phase in build boot; do
        : >"$console_out"
        if [ $phase = build ]; then
            TMPDIR=$console_tmp env --default-signal=INT -u CAMSIM_BACKEND "$CAMSIM_DIR/camera.sh" "${build_flags[@]}" \
                </dev/null >"$console_out" 2>&1 &
        else
            # An input that stays open: a boot quicker than this case's look
            # leaves the console waiting for a command, not ended by the end of
            # its input, and Ctrl-C must end it the same way then.
            rm -f "$console_tmp/input"
            mkfifo "$console_tmp/input"
            exec {input}<>"$console_tmp/input"
            TMPDIR=$console_tmp env --default-signal=INT -u CAMSIM_BACKEND "$CAMSIM_DIR/camera.sh" "${console_flags[@]}" \
                <"$console_tmp/input" >"$console_out" 2>&1 &
        fi
        console_pid=$!
        console_seen=0
        if [ $phase = build ]; then
            console_expect sim "^another build of $CAMSIM_BUILD_DIR runs \(a console, a test run or camsim/board/build\.sh\): waiting for it$" 60 \
                "fault 16: the second build" >/dev/null
        else
            console_expect sim '^booting the camera' "$CAMSIM_BOOT_SECONDS" "fault 20: the boot" >/dev/null
        fi
        kill -s INT "$console_pid"
        rc=0
        wait "$console_pid" || rc=$?
        console_pid=
        expect_eq "$rc" 130 "fault 20: the status after Ctrl-C during the $phase"
        ! grep -q 'Terminated' "$console_out" || console_fail "fault 20: Ctrl-C during the $phase: $(grep -m1 Terminated "$console_out")"
        expect_nothing_left "fault 20: what Ctrl-C during the $phase left"
        [ $phase = build ] && exec {lock}>&-
        [ $phase = boot ] && exec {input}>&- && rm -f "$console_tmp/input"
    done

    # 4: the output closed early: the session ends as on the end of input,
    # soon after the boot (a slow device's takes seconds of its own).
    local started=$SECONDS most
    most=$(slowed 20 "$CAMSIM_BOOT_SECONDS")
    printf 'sleep 3\nstatus\nquit\n' | camera 2>"$console_tmp/closed.err" | head -n 3 >/dev/null
    [ $((SECONDS - started)) -lt "$most" ] || console_fail "fault 4: $((SECONDS - started)) s with the output closed"
    grep -q '^camera.sh: the output was closed: the session ended and its directories were removed$' "$console_tmp/closed.err" ||
        console_fail "fault 4: no word of the closed output: $(cat "$console_tmp/closed.err")"
    expect_nothing_left "fault 4: what the closed output left (it said: $(tr '\n' '|' <"$console_tmp/closed.err"))"

    # 15 (Ctrl-C), and SIGTERM and SIGHUP: prompt, and saying how the session ended.
    local row signal status words
    for row in "INT 130 Ctrl-C (SIGINT)" "TERM 143 SIGTERM" "HUP 129 SIGHUP (the terminal went)"; do
        read -r signal status words <<<"$row"
        : >"$console_out"
        rm -f "$console_in"
        mkfifo "$console_in"
        # As from a terminal: Ctrl-C not ignored, as it would be in the background of a script.
        TMPDIR=$console_tmp env --default-signal=INT -u CAMSIM_BACKEND "$CAMSIM_DIR/camera.sh" "${console_flags[@]}" \
            <"$console_in" >"$console_out" 2>&1 &
        console_pid=$!
        exec 7>"$console_in"
        console_seen=0
        console_expect sim '^boot 1$' "$CAMSIM_BOOT_SECONDS" "fault 15: the boot before SIG$signal" >/dev/null
        started=$EPOCHREALTIME
        kill -s "$signal" "$console_pid"
        rc=0
        wait "$console_pid" || rc=$?
        console_pid=
        exec 7>&-
        expect_between "$(seconds_between "$started" "$EPOCHREALTIME")" 0 "$(slowed 2 1)" "fault 15: the end after SIG$signal"
        expect_eq "$rc" "$status" "fault 15: the status after SIG$signal"
        console_expect sim "^session ends: ${words//[()]/.}$" 0 "fault 15: how the session ended" >/dev/null
        [ -z "$(console_lines cmd 'quit')" ] || console_fail "fault 15: SIG$signal shown as quit"
        console_expect sim '^the device ended, its directories removed$' 0 "fault 15: the end after SIG$signal" >/dev/null
    done
    expect_nothing_left "fault 15: what the signals left"
}
