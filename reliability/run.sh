#!/usr/bin/env bash
# Every reliability run, side by side in device sandboxes of their own, and
# the table of what was tried and what held:
#
#     reliability/run.sh            short versions (the test command's stage)
#     reliability/run.sh --long     the 10-minute crash loop, 1000 kills, 24
#                                   power cuts of the emulated board, and an
#                                   hour of each fuzz target beside them
#
#   -j JOBS   sandboxes at once (default 8)
#
# Logs go to build/reliability/<short|long>/logs/, the table to
# build/reliability/<short|long>/results.md. Exits non-zero when any run failed.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
# shellcheck source=reliability/lib/rel.sh
source reliability/lib/rel.sh
# shellcheck source=scripts/lib/packages.sh
source scripts/lib/packages.sh

length=short
jobs=8
while [ $# -gt 0 ]; do
    case $1 in
    --long) length=long ;;
    -j) jobs=$2; shift ;;
    *) sed -n '2,/^set /p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 2 ;;
    esac
    shift
done

if [ "$(id -u)" -eq 0 ]; then
    need_packages util-linux iproute2 net-tools psmisc procps strace faketime || exit 1
fi
out=build/reliability/$length
logs=$out/logs
rm -rf "$logs"
mkdir -p "$logs"
rel_build || { echo "reliability: the build failed ($CAMSIM_BUILD)" >&2; exit 1; }

# The power cuts run on the emulated board (camsim/board/build.sh makes what it boots).
camsim/board/build.sh >/dev/null || { echo "reliability: the board build failed (camsim/board/build.sh)" >&2; exit 1; }

runs=$(reliability/faults.sh list "$length" | sed 's|^|reliability/faults.sh |')
if [ "$length" = long ]; then
    runs+=$'\n'"reliability/soak.sh -n 1000 -s 1"
    runs+=$'\n'"reliability/powercut.sh -n 8 -s 1"$'\n'"reliability/powercut.sh -n 8 -s 2"$'\n'"reliability/powercut.sh -n 8 -s 3"
else
    runs+=$'\n'"reliability/soak.sh -n 24 -s 1"
    runs+=$'\n'"reliability/powercut.sh -n 2 -s 1"
fi

fuzz_pid=
if [ "$length" = long ]; then
    # An hour of each fuzz target, beside the sandboxes.
    (fuzz/run.sh -t 3600 -p >"$logs/fuzz.log" 2>&1) &
    fuzz_pid=$!
fi

started=$SECONDS
echo "reliability: $(wc -l <<<"$runs") runs, $jobs at a time ($length)"
# Each run: its log, then one status line.
export logs
printf '%s\n' "$runs" | xargs -P "$jobs" -I{} bash -c '
    run="{}"
    name=$(echo "${run#reliability/}" | tr " /" "__")
    if $run >"$logs/$name.log" 2>&1; then echo "ok      $run"; else echo "FAILED  $run (see $logs/$name.log)"; fi
' | tee "$out/status.txt"
if [ -n "$fuzz_pid" ]; then
    wait "$fuzz_pid" || echo "FAILED  fuzz/run.sh -t 3600 (see $logs/fuzz.log)" | tee -a "$out/status.txt"
fi

# The table: one row per RESULT line, in the order of the list.
{
    echo "| area | what was tried | count | what held |"
    echo "|---|---|---|---|"
    while IFS= read -r run; do
        name=$(echo "${run#reliability/}" | tr " /" "__")
        grep -h '^RESULT' "$logs/$name.log" 2>/dev/null | awk -F'\t' '{ printf "| %s | %s | %s | %s |\n", $2, $3, $4, $5 }'
    done <<<"$runs"
    if [ -f "$logs/fuzz.log" ]; then
        sed -n 's/^fuzz_\([a-z_]*\): \([0-9]*\) executions in \([0-9]*\) s, \([0-9]*\) findings.*/| fuzz | \1 for \3 s | \2 executions | \4 findings |/p' "$logs/fuzz.log"
    fi
} >"$out/results.md"
failed=$(grep -c '^FAILED' "$out/status.txt")
echo
cat "$out/results.md"
echo
echo "reliability: $(grep -c '^ok' "$out/status.txt") runs held, $failed failed, in $((SECONDS - started)) s"
[ "$failed" -eq 0 ]
