#!/bin/bash
# Measurements of the real programs inside the device sandbox. bench/programs.sh
# copies this script into the run and starts it through the sandbox's control
# line ("run /bin/bash /opt/camsim/bin/bench-device.sh ..."); it refuses to run
# anywhere else. Raw records go to /sim/bench/, the figures to standard output
# as "key value" lines.
#
#   idle SECONDS CPU_SECONDS   strace -c of daemon and buttond over SECONDS,
#                              CPU time over CPU_SECONDS without strace
#   memory                     VmRSS and Pss of daemon, buttond, sleep, runsv,
#                              and the C library pages each has mapped
#   restart RUNS               kill -9 streamcast RUNS times, time to its restart
set -euo pipefail
[ "$(cat /proc/1/comm 2>/dev/null)" = camsim-init ] || {
    echo "bench-device.sh: runs only inside the device sandbox" >&2
    exit 1
}
raw=/sim/bench
mkdir -p "$raw"

only_pid() {
    local pids
    pids=$(pgrep -x "$1" || true)
    [ "$(echo "$pids" | wc -w)" = 1 ] || { echo "expected one $1 process, found: ${pids:-none}" >&2; exit 1; }
    echo "$pids"
}

# The watchdog's regular passes begin after its 20 s start-up and lookups.
wait_past_startup() {
    local pid ticks age
    pid=$(only_pid daemon)
    ticks=$(getconf CLK_TCK)
    while :; do
        age=$(awk -v t="$ticks" -v start="$(awk '{ print $22 }' "/proc/$pid/stat")" \
            '{ printf "%d", $1 - start / t }' /proc/uptime)
        [ "$age" -ge 22 ] && return 0
        sleep 1
    done
}

# CPU time a process has had, in nanoseconds.
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }

idle() {
    local seconds=$1 cpu_seconds=$2
    wait_past_startup
    local daemon buttond
    daemon=$(only_pid daemon)
    buttond=$(only_pid buttond)
    local d0 b0 d1 b1
    d0=$(cpu_ns "$daemon") b0=$(cpu_ns "$buttond")
    sleep "$cpu_seconds"
    d1=$(cpu_ns "$daemon") b1=$(cpu_ns "$buttond")
    echo "cpu_seconds $cpu_seconds"
    echo "daemon_cpu_ms_per_hour $(awk -v a="$d0" -v b="$d1" -v s="$cpu_seconds" 'BEGIN { printf "%.1f", (b - a) / 1e6 * 3600 / s }')"
    echo "buttond_cpu_ms_per_hour $(awk -v a="$b0" -v b="$b1" -v s="$cpu_seconds" 'BEGIN { printf "%.1f", (b - a) / 1e6 * 3600 / s }')"
    # Both traced at once, each for the same SECONDS; -f so that a fork
    # (a restart, a shell) would show as clone.
    timeout -s INT "$seconds" strace -f -c -o "$raw/idle-daemon.txt" -p "$daemon" 2>/dev/null &
    local t1=$!
    timeout -s INT "$seconds" strace -f -c -o "$raw/idle-buttond.txt" -p "$buttond" 2>/dev/null &
    local t2=$!
    wait "$t1" "$t2" || true
    echo "strace_seconds $seconds"
    local program
    for program in daemon buttond; do
        # "name calls" for every system call of the summary
        awk -v p="$program" '$1 ~ /^[0-9.]+$/ && $NF != "total" { print p "_call", $NF, $4 }' "$raw/idle-$program.txt"
    done
    # Where each call comes from: the same passes with a stack per call
    # (strace -k), each call put down to the program's call that made it.
    timeout -s INT 2 strace -f -k -o "$raw/stacks-daemon.txt" -p "$daemon" 2>/dev/null &
    t1=$!
    timeout -s INT 2 strace -f -k -o "$raw/stacks-buttond.txt" -p "$buttond" 2>/dev/null &
    t2=$!
    wait "$t1" "$t2" || true
    for program in daemon buttond; do
        # A call is put down to getGpioValue when that is in its stack, else
        # to the C library function that the program's own code called.
        awk -v p="$program" '
            function flush() { if (call != "") n[(origin == "" ? "?" : origin) " " call]++; call = "" }
            # The call strace was in when it let go has no stack.
            / <detached \.\.\.>$/ { flush(); next }
            { sub(/^[0-9]+ +/, "") }
            /^ > / {
                if ($0 ~ /getGpioValue/) { origin = "getGpioValue"; fixed = 1 }
                if (fixed) next
                if ($0 ~ /\/libc\.so/) { fn = $0; sub(/^[^(]*\(/, "", fn); sub(/[+)].*/, "", fn); lib = fn }
                else if ($0 ~ "/usr/app/bin/" p "\\(" && origin == "") { origin = lib; fixed = 1 }
                next
            }
            { flush(); if ($0 ~ /^(\+\+\+|---)/) next; split($0, c, "("); call = c[1]; origin = ""; lib = ""; fixed = 0 }
            END { flush(); for (k in n) print p "_origin", k, n[k] }' "$raw/stacks-$program.txt" | sort
    done
}

memory() {
    wait_past_startup
    local daemon buttond
    daemon=$(only_pid daemon)
    buttond=$(only_pid buttond)
    sleep 86400 &
    local sleeper=$!
    # runsv supervising a sleep: idle, it blocks in poll.
    local service=/tmp/bench-runsv
    mkdir -p "$service"
    printf '#!/bin/sh\nexec sleep 86400\n' >"$service/run"
    chmod +x "$service/run"
    runsv "$service" </dev/null >/dev/null 2>&1 &
    local runsv=$!
    sleep 1
    # The C library pages each has mapped, and those runsv has not.
    /opt/camsim/bin/bench-mapped-pages /libc.so.6 "$runsv" "$daemon" "$buttond" "$sleeper" >"$raw/libc-pages.txt"
    local name pid
    for name in daemon buttond sleep runsv; do
        case $name in
            daemon) pid=$daemon ;;
            buttond) pid=$buttond ;;
            sleep) pid=$sleeper ;;
            runsv) pid=$runsv ;;
        esac
        echo "${name}_vmrss_kb $(awk '$1 == "VmRSS:" { print $2 }' "/proc/$pid/status")"
        echo "${name}_pss_kb $(awk '$1 == "Pss:" { print $2 }' "/proc/$pid/smaps_rollup")"
        echo "${name}_private_kb $(awk '$1 == "Private_Clean:" || $1 == "Private_Dirty:" { kb += $2 } END { print kb }' "/proc/$pid/smaps_rollup")"
        echo "${name}_libc_pages $(awk -v p="$pid" '$1 == "pages" && $2 == p { print $3 }' "$raw/libc-pages.txt")"
        echo "${name}_libc_not_runsv $(awk -v p="$pid" '$1 == "not_in_base" && $2 == p { print $3; found = 1 } END { if (!found) print 0 }' "$raw/libc-pages.txt")"
        cp "/proc/$pid/smaps" "$raw/smaps-$name.txt"
    done
    kill "$runsv" "$sleeper" 2>/dev/null || true
    wait "$runsv" "$sleeper" 2>/dev/null || true
}

# Wall clock in milliseconds, as the event log writes it.
now_ms() { date +%s%3N; }

# The event records' reader (camsim/console/vocabulary.py), installed beside
# this script: records ACTION [--after SEQ] CLASS [FILTER]... of the events.
# Without the device's preloads: the moved clock's library fails its sleeps
# (EINVAL), and it is no program of the camera whose commands are recorded.
records() { env -u LD_PRELOAD python3 -B "$(dirname "$0")/bench-vocabulary.py" /sim/log/events "$@"; }

restart() {
    local runs=$1
    wait_past_startup
    local console=/sim/log/console.log
    local i
    for ((i = 1; i <= runs; i++)); do
        # Spread the kills over the pass, so the wait for the next pass varies.
        sleep "0.$(printf '%03d' $((RANDOM % 500)))"
        local pid lines t0 before started at
        pid=$(only_pid streamcast)
        lines=$(grep -c '^the pid of streamcast: ' "$console" || true)
        read -r before _ <<<"$(records last start name=streamcast)"
        t0=$(now_ms)
        kill -9 "$pid"
        # The restart's start record, as the device stamped it.
        started=$(records wait 10 --after "${before:-0}" start name=streamcast) ||
            { echo "streamcast was not restarted within 10 s" >&2; exit 1; }
        read -r _ at _ <<<"$started"
        echo "restart_ms $((${at/./} - t0))"
        # The pass ends 3 s later with the lookup's line; the next kill
        # falls into a regular pass.
        deadline=$((SECONDS + 15))
        until [ "$(grep -c '^the pid of streamcast: ' "$console" || true)" -gt "$lines" ] || [ $SECONDS -ge $deadline ]; do
            sleep 0.1
        done
    done
}

command=${1:-}
shift || true
case $command in
    idle) idle "$@" ;;
    memory) memory ;;
    restart) restart "$@" ;;
    *) echo "usage: bench-device.sh idle SECONDS CPU_SECONDS | memory | restart RUNS" >&2; exit 2 ;;
esac
