#!/usr/bin/env bash
# Runs fuzz targets from their committed seed corpora and reports, per
# target, the executions and the findings (crash, leak or timeout inputs).
#
#   fuzz/run.sh [-t SECONDS] [-j JOBS] [TARGET...]     (default: 20 s, every target)
#   fuzz/run.sh -t 3600 pid_lookup                     an hour of one target
#
# Builds the `fuzz` preset first. New inputs go to build/fuzz/corpus/<target>
# (kept between runs, not committed); findings to build/fuzz/findings/<target>.
# Exits non-zero when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=20
jobs=1
while getopts "t:j:" option; do
    case $option in
        t) seconds=$OPTARG ;;
        j) jobs=$OPTARG ;;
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

status=0
for target in "${targets[@]}"; do
    binary=build/fuzz/fuzz/fuzz_$target
    work=build/fuzz/corpus/$target
    findings=build/fuzz/findings/$target
    log=build/fuzz/logs/$target.log
    mkdir -p "$work" "$findings" "$(dirname "$log")"
    rm -f "$findings"/*
    # The scratch corpus comes first: libFuzzer adds new inputs to the first
    # directory only, so the committed seeds stay as they are.
    run=("$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
         -artifact_prefix="$findings/" "$work" "fuzz/corpus/$target")
    if [ "$jobs" -gt 1 ]; then
        run+=(-fork="$jobs" -ignore_crashes=1)
    fi
    result=0
    "${run[@]}" >"$log" 2>&1 || result=$?
    executions=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{s += $2} END {print s + 0}')
    if [ "$jobs" -gt 1 ]; then
        executions=$(grep -o '#[0-9]*' "$log" | tail -1 | tr -d '#')
    fi
    found=$(find "$findings" -type f | wc -l)
    echo "fuzz_$target: ${executions:-0} executions in ${seconds} s, $found findings, corpus $(find "$work" -type f | wc -l) inputs"
    if [ "$found" -ne 0 ] || [ "$result" -ne 0 ]; then
        echo "  see $log and $findings/" >&2
        status=1
    fi
done
exit $status
