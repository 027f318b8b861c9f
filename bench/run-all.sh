#!/usr/bin/env bash
# Every measurement of bench/ in one run, into one report:
#
#   bench/run-all.sh [--build DIR] [--out DIR]
#
# The lookup benchmark over synthetic trees, the whole-process comparison in
# PID namespaces (compare.sh), the footprint of the board builds
# (footprint.sh) and the real programs in the device sandbox (programs.sh).
# Needs root. The report is DIR/report.md.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/build/host
out=""
while [ $# -gt 0 ]; do
    case $1 in
        --build) build=$(realpath "$2"); shift 2 ;;
        --out) out=$2; shift 2 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
[ -n "$out" ] || out=$(mktemp -d /tmp/bench-run.XXXXXX)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
mkdir -p "$out"
# shellcheck source=scripts/lib/packages.sh
source scripts/lib/packages.sh
need_packages libbenchmark-dev busybox procps strace util-linux runit linux-perf

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target pidlookup stdio_scan floor_scan alternate syscall_cost lookup_bench fswatch >/dev/null

echo "--- lookup_bench, synthetic trees" >&2
"$build/bench/lookup_bench" --benchmark_filter=synthetic --benchmark_min_time=0.5 >"$out/lookup_bench.txt" 2>&1
echo "--- compare.sh" >&2
bench/compare.sh --build "$build" --out "$out/compare" >/dev/null
echo "--- footprint.sh" >&2
bench/footprint.sh --out "$out/footprint.md" >/dev/null
echo "--- programs.sh" >&2
CAMSIM_BUILD=$build bench/programs.sh --out "$out/programs" >/dev/null

{
    echo "# Run of $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo
    echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), kernel $(uname -r), load average before the run: $load_before."
    echo
    echo "## Lookup benchmark, synthetic trees"
    echo
    grep -E '^(Lookup|LookupStatLine|StdioScan)/' "$out/lookup_bench.txt" | sed 's/^/    /'
    echo
    echo "## Whole-process lookups in a PID namespace"
    echo
    tail -n +3 "$out/compare/table.md"
    echo "## Footprint"
    echo
    cat "$out/footprint.md"
    echo
    echo "## The programs in the device sandbox"
    echo
    tail -n +3 "$out/programs/table.md"
} >"$out/report.md"
cat "$out/report.md"
