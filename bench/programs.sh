#!/usr/bin/env bash
# The real programs, measured in the device sandbox (camsim/, driven through
# camsim/core/host.sh): the watchdog's regular pass and the key service's idle
# poll under strace -c, their CPU time idle, their resident memory against
# sleep and runsv, and reaction times over repeated runs: a killed program to
# its restart, the reset key's first differing poll to the reset sequence.
#
#   bench/programs.sh [--runs N] [--idle SECONDS] [--cpu SECONDS] [--out DIR] [--quick]
#
# Needs root (the sandbox's namespaces). The programs run only inside the
# sandbox; from outside, this script only reads the run's records and watches
# the simulated GPIO and journal files (bench/fswatch).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

runs=20
idle_seconds=10
cpu_seconds=60
out=""
while [ $# -gt 0 ]; do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        --idle) idle_seconds=$2; shift 2 ;;
        --cpu) cpu_seconds=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        --quick) runs=1 idle_seconds=2 cpu_seconds=2; shift ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

if [ "$(id -u)" -ne 0 ]; then
    echo "bench/programs.sh needs root for the device sandbox" >&2
    exit 1
fi
if ! declare -F need_packages >/dev/null; then
    # shellcheck source=scripts/lib/packages.sh
    source "$root/scripts/lib/packages.sh"
fi
need_packages strace runit procps util-linux iproute2
# shellcheck source=camsim/core/host.sh
source "$root/camsim/core/host.sh"
camsim_build
cmake --build "$CAMSIM_BUILD_DIR" --target fswatch mapped_pages >/dev/null
[ -n "$out" ] || out=$(mktemp -d /tmp/programs.XXXXXX)
mkdir -p "$out"

watcher=""
cleanup() {
    if [ -n "$watcher" ]; then kill "$watcher" 2>/dev/null || true; wait "$watcher" 2>/dev/null || true; fi
    camsim_stop
}
trap cleanup EXIT

camsim_prepare
install -m 0755 "$root/bench/device.sh" "$CAMSIM_RUN/bin/bench-device.sh"
install -m 0644 "$root/camsim/console/vocabulary.py" "$CAMSIM_RUN/bin/bench-vocabulary.py"
install -m 0755 "$CAMSIM_BUILD_DIR/bench/mapped_pages" "$CAMSIM_RUN/bin/bench-mapped-pages"
# Every poll of the reset key opens gpio/66; every platform call appends a
# journal line. Watched from before the first boot.
"$CAMSIM_BUILD_DIR/bench/fswatch" "$CAMSIM_RUN$RUN_GPIO" "$CAMSIM_RUN$RUN_PLATFORM" >"$out/fswatch.txt" &
watcher=$!
until grep -q '^watching$' "$out/fswatch.txt"; do sleep 0.01; done
camsim_start
events=$CAMSIM_RUN$RUN_EVENTS
CAMSIM_CTL_TIMEOUT=$((cpu_seconds + idle_seconds + runs * 20 + 120))
device() { camsim_ctl run /bin/bash "$RUN_BIN/bench-device.sh" "$@"; }

# Memory first: nothing has attached to the programs yet.
echo "--- memory" >&2
device memory >"$out/memory.txt"
echo "--- idle: CPU over $cpu_seconds s, strace -c over $idle_seconds s" >&2
device idle "$idle_seconds" "$cpu_seconds" >"$out/idle.txt"
echo "--- restart of a killed program, $runs runs" >&2
device restart "$runs" >"$out/restart.txt"

echo "--- reset key held, $runs runs (each ends in a factory reset and a reboot)" >&2
count() { grep -c -E -- "$2" "$1" 2>/dev/null || true; }
# Waits up to SECONDS until FILE has at least MIN lines matching REGEX;
# ends the run with WHAT otherwise.
await_count() {
    local file=$1 regex=$2 min=$3 seconds=$4 what=$5
    local deadline=$((SECONDS + seconds))
    until [ "$(count "$file" "$regex")" -ge "$min" ]; do
        [ $SECONDS -lt $deadline ] || { echo "$what" >&2; exit 1; }
        sleep 0.05
    done
}
for ((k = 1; k <= runs; k++)); do
    read -r booted _ <<<"$(camsim_records "$events" last boot)"
    # The key service polls again: three opens of the level file since now.
    polls=$(count "$out/fswatch.txt" ' open 0 66$')
    await_count "$out/fswatch.txt" ' open 0 66$' $((polls + 3)) 30 "the key service does not poll"
    camsim_ctl press >/dev/null
    prompt=$(camsim_records "$events" wait 30 --after "${booted:-0}" script program=chimer pid= args=4) ||
        { echo "no reset sequence within 30 s of the press" >&2; exit 1; }
    # Released before the reboot, so the next boot starts with the key up.
    camsim_ctl release >/dev/null
    camsim_records "$events" wait 60 --after "${prompt%% *}" boot >/dev/null ||
        { echo "no reboot after the reset sequence" >&2; exit 1; }
done
cp "$events" "$out/events"
cp "$CAMSIM_RUN$RUN_JOURNAL" "$out/journal" 2>/dev/null || true
cp -R "$CAMSIM_RUN/sim/bench" "$out/raw" 2>/dev/null || true

# --- figures ----------------------------------------------------------------
# "n min median p90 max" of the numbers on standard input.
stats() {
    sort -n | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print "0 - - - -"; exit }
        p90 = int(NR * 0.9 + 0.999); if (p90 > NR) p90 = NR
        med = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%d %g %g %g %g\n", NR, v[1], med, v[p90], v[NR] }'
}
value() { awk -v k="$2" '$1 == k { print $2; exit }' "$1"; }
calls_of() { awk -v p="${2}_call" '$1 == p { printf "%s%s %s", sep, $2, $3; sep = ", " }' "$1"; }
call() { awk -v p="${2}_call" -v n="$3" '$1 == p && $2 == n { print $3; found = 1 } END { if (!found) print 0 }' "$1"; }

# Reset runs from the watcher's lines: a press is an odd rename onto gpio/66,
# its first differing poll the next open of gpio/66, the sequence's start
# the next journal line (delSystemCfgFile; nothing else journals while idle).
awk '
    { t = $1; ev = $2; dir = $3; name = $4 }
    ev == "moved_to" && dir == 0 && name == "66" { renames++; if (renames % 2 == 1) { state = "pressed"; polls = 0 } else state = ""; next }
    ev == "open" && dir == 0 && name == "66" {
        if (state == "pressed") { state = "polling"; first = t; polls = 1 }
        else if (state == "polling") polls++
        else if (renames == 0 && journaled >= 3) {
            # The first interval is the start-up reading followed at once by the first poll.
            if (last != "" && ++intervals > 1) print "idle_poll_ms", (t - last) * 1000
            last = t
        }
        next
    }
    # Before the first press: the key service starts with three journaled
    # calls (SysDrvInit, InitFileMsgDrv, GetSysInfo), then its reference reading.
    ev == "modify" && dir == 1 && name == "journal" && renames == 0 { journaled++ }
    ev == "modify" && dir == 1 && name == "journal" && state == "polling" {
        printf "reset_ms %.1f\nreset_polls %d\n", (t - first) * 1000, polls; state = ""
    }' "$out/fswatch.txt" >"$out/reset.txt"

{
    echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), kernel $(uname -r)."
    echo
    echo "Idle, inside the device sandbox (host build), after the watchdog's start-up:"
    echo
    echo "| program | system calls over $(value "$out/idle.txt" strace_seconds) s (strace -c -f) | passes (sleeps) | per pass | CPU per hour idle |"
    echo "|---|---|---|---|---|"
    for program in daemon buttond; do
        case $program in
            daemon) sleeps=$(( $(call "$out/idle.txt" daemon clock_nanosleep) + $(call "$out/idle.txt" daemon nanosleep) + $(call "$out/idle.txt" daemon restart_syscall) )) ;;
            buttond) sleeps=$(( $(call "$out/idle.txt" buttond clock_nanosleep) + $(call "$out/idle.txt" buttond nanosleep) + $(call "$out/idle.txt" buttond restart_syscall) )) ;;
        esac
        per=$(awk -v p="${program}_call" -v s="$sleeps" '$1 == p && s > 0 { printf "%s%s %.2f", sep, $2, $3 / s; sep = ", " }' "$out/idle.txt")
        echo "| $program | $(calls_of "$out/idle.txt" $program) | $sleeps | $per | $(value "$out/idle.txt" ${program}_cpu_ms_per_hour) ms (over $(value "$out/idle.txt" cpu_seconds) s) |"
    done
    echo
    echo "Where the calls come from (strace -k over 2 s: the program's call in each stack):"
    echo
    for program in daemon buttond; do
        echo "- $program: $(awk -v p="${program}_origin" '$1 == p { printf "%s%s: %s %s", sep, $2, $3, $4; sep = "; " }' "$out/idle.txt")"
    done
    echo
    echo "Resident memory idle, same run:"
    echo
    echo "| process | VmRSS kB | Pss kB | private kB | libc pages mapped | of them not by runsv |"
    echo "|---|---|---|---|---|---|"
    for name in daemon buttond sleep runsv; do
        echo "| $name | $(value "$out/memory.txt" ${name}_vmrss_kb) | $(value "$out/memory.txt" ${name}_pss_kb) | $(value "$out/memory.txt" ${name}_private_kb) | $(value "$out/memory.txt" ${name}_libc_pages) | $(value "$out/memory.txt" ${name}_libc_not_runsv) |"
    done
    echo
    echo "Reaction times (n, min, median, p90, max):"
    echo
    echo "| what | n | min | median | p90 | max |"
    echo "|---|---|---|---|---|---|"
    row() { read -r n mn md p9 mx <<<"$(awk -v k="$2" '$1 == k { print $2 }' "$1" | stats)"; echo "| $3 | $n | $mn | $md | $p9 | $mx |"; }
    row "$out/restart.txt" restart_ms "kill -9 streamcast to its restart (ms)"
    row "$out/reset.txt" reset_ms "reset key: first differing poll to the sequence (ms; 21 sleeps = 4200)"
    row "$out/reset.txt" reset_polls "polls from the first differing one to the sequence"
    row "$out/reset.txt" idle_poll_ms "key service's poll period idle (ms)"
    drift=$(awk '$1 == "reset_ms" { print $2 - 4200 }' "$out/reset.txt" | stats)
    read -r n mn md p9 mx <<<"$drift"
    echo "| drift of the reset sequence past 4200 ms (ms) | $n | $mn | $md | $p9 | $mx |"
} >"$out/table.md"
cat "$out/table.md"
echo "(raw figures in $out)" >&2
