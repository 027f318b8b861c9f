#!/usr/bin/env bash
# One console script on two backends, and the two streams compared (the
# board registers it against the default backend: ctest e2e-board.same_stream):
#
#     camsim/e2e/same_stream.sh BACKEND [BASE]     BASE: the default backend unless named
#
# The script kills two supervised programs (the watchdog restarts each),
# asks for a reboot as the web interface does, then kills row 1, whose start
# command reboots the device. Both consoles run at once, from the builds as
# they are (the test command builds them first; each backend finds its own).
#
# camsim/console/same_stream.py compares the kept streams: each program's
# lines, and the simulator's and the console's own, in their order, exactly,
# once times, pids, the run's directory and each backend's own words (the
# stream_words of its folder) are taken out. The order across programs is
# not compared: it is the order of their times, which interleave
# differently on a slower emulated CPU or a loaded machine with nothing
# wrong.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
camsim=$(dirname "$here")
[ $# -eq 1 ] || [ $# -eq 2 ] || {
    echo "usage: camsim/e2e/same_stream.sh BACKEND [BASE]   (compared with BASE, the default backend unless named)" >&2
    exit 2
}
other=$1
base=${2:-namespace}
[ "$base" != "$other" ] || {
    echo "same_stream: $other compared with itself" >&2
    exit 2
}
# The console's flags that choose a backend, as the backend says them.
console_flags() {
    # shellcheck disable=SC2016 # expanded by the shell that sources host.sh
    CAMSIM_BACKEND=$1 bash -c 'source "$0/core/host.sh" >/dev/null && echo "${CAMSIM_CONSOLE_FLAGS[*]}"' "$camsim"
}
base_flags=$(console_flags "$base") || {
    echo "same_stream: no backend $base" >&2
    exit 2
}
other_flags=$(console_flags "$other") || {
    echo "same_stream: no backend $other" >&2
    exit 2
}

# The sleeps are the slowest backend's, the board's: it boots 10 to 15 s to "boot N" (several
# times that when emulators share the cores) and its watchdog arms 20 s
# after its start; the namespace sandbox takes the same script and idles.
readonly SCRIPT='sleep 32
kill streamcast
sleep 10
kill boa
sleep 10
cgireboot
sleep 80
kill mediahub.out
sleep 60
quit'

work=$(mktemp -d "${TMPDIR:-/tmp}/same-stream.XXXXXX") || exit 1
pids=()
cleanup() {
    local pid
    # A console ends its session on SIGTERM: every process of its device, its directories.
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    rm -rf --one-file-system -- "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# run BACKEND FLAG...: the console with the script, its runs in a TMPDIR of the test's own.
run() {
    local backend=$1
    shift
    mkdir -p "$work/$backend.tmp"
    printf '%s\n' "$SCRIPT" |
        TMPDIR=$work/$backend.tmp env -u CAMSIM_BACKEND "$camsim/camera.sh" --no-build --records "$work/$backend" "$@" \
            >"$work/$backend.out" 2>&1
}

# shellcheck disable=SC2086 # the flags are words
run "$base" $base_flags &
pids+=($!)
# shellcheck disable=SC2086
run "$other" $other_flags &
pids+=($!)
failed=0
for backend in "$base" "$other"; do
    if ! wait "${pids[0]}"; then
        echo "FAIL [same_stream]: the $backend console ended with a failure; its last lines:" >&2
        tail -n 40 "$work/$backend.out" >&2
        failed=1
    fi
    pids=("${pids[@]:1}")
done
[ "$failed" -eq 0 ] || exit 1

# Each effect landed before the next command: a sleep too short for a slow
# machine is said as such, not as a difference of the backends.
readonly LANDED=(
    '^watch watchdog armed' '^cmd   kill streamcast$' '^watch streamcast restarted' '^cmd   kill boa$'
    '^watch boa restarted' '^cmd   cgireboot$' '^sim   boot 2$' '^watch watchdog armed' '^cmd   kill mediahub\.out$'
    '^sim   boot 3$' '^sim   start daemon ' '^cmd   quit$'
)
for backend in "$base" "$other"; do
    missing=$(cut -c14- "$work/$backend.out" | awk -v steps="$(printf '%s\n' "${LANDED[@]}")" '
        BEGIN { n = split(steps, step, "\n"); at = 1 }
        at <= n && $0 ~ step[at] { at++ }
        END { if (at <= n) print step[at] }')
    if [ -n "$missing" ]; then
        echo "FAIL [same_stream]: on the $backend the script outran the device: no /$missing/ in its place; its output:" >&2
        cat "$work/$backend.out" >&2
        failed=1
    fi
done
[ "$failed" -eq 0 ] || exit 1

# The console's Python (camera.sh), for the comparison too.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
if ! "$python" -B "$camsim/console/same_stream.py" "$base=$work/$base/stream.log" "$other=$work/$other/stream.log"; then
    echo "FAIL [same_stream]: the backends' streams differ (above: - $base, + $other)" >&2
    exit 1
fi
echo "PASS [same_stream]"
