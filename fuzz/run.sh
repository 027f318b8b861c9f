#!/usr/bin/env bash
# Runs fuzz targets from their committed seed corpora and reports, per
# target, the executions and the findings (crash, leak or timeout inputs).
#
#   fuzz/run.sh [-t SECONDS] [-p] [TARGET...]    (default: 20 s, every target)
#   fuzz/run.sh -t 3600 pid_lookup               an hour of one target
#   fuzz/run.sh -t 3600 -p                       an hour of each, side by side
#
# Builds the `fuzz` preset first. New inputs go to build/fuzz/corpus/<target>
# (kept between runs, not committed); findings to build/fuzz/findings/<target>.
# Exits non-zero when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=20
parallel=0
while getopts "t:p" option; do
    case $option in
        t) seconds=$OPTARG ;;
        p) parallel=1 ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null

# One target: its summary line into build/fuzz/logs/<target>.summary.
run_target() {
    local target=$1
    local binary=build/fuzz/fuzz/fuzz_$target
    local work=build/fuzz/corpus/$target
    local findings=build/fuzz/findings/$target
    local log=build/fuzz/logs/$target.log
    mkdir -p "$work" "$findings" "$(dirname "$log")"
    rm -f "$findings"/*
    # The scratch corpus comes first: libFuzzer adds new inputs to the first
    # directory only, so the committed seeds stay as they are.
    local result=0
    "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$work" "fuzz/corpus/$target" >"$log" 2>&1 || result=$?
    local executions found
    executions=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{s += $2} END {print s + 0}')
    found=$(find "$findings" -type f | wc -l)
    {
        echo "fuzz_$target: $executions executions in $seconds s, $found findings, corpus $(find "$work" -type f | wc -l) inputs"
        if [ "$found" -ne 0 ] || [ "$result" -ne 0 ]; then echo "  see $log and $findings/"; fi
    } >"build/fuzz/logs/$target.summary"
    [ "$found" -eq 0 ] && [ "$result" -eq 0 ]
}

status=0
pids=()
for target in "${targets[@]}"; do
    if [ "$parallel" -eq 1 ]; then
        run_target "$target" &
        pids+=($!)
    else
        run_target "$target" || status=1
        cat "build/fuzz/logs/$target.summary"
    fi
done
if [ "$parallel" -eq 1 ]; then
    for pid in "${pids[@]}"; do wait "$pid" || status=1; done
    for target in "${targets[@]}"; do cat "build/fuzz/logs/$target.summary"; done
fi
exit $status
