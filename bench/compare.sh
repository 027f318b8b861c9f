#!/usr/bin/env bash
# Whole-process lookups side by side: pidlookup (one find_pid_by_name and a
# printed pid), the same scan with stdio, procps pgrep -x and pidof, and
# busybox pidof, on the same PID namespace of 1000 and then 5000 sleeping
# processes with the name held by the last ones (bench/pidns.sh). Prints a
# table of median wall times, ratios and system calls per process scanned,
# and the lookup benchmark over that namespace's /proc.
#
#   bench/compare.sh [--build DIR] [--procs "1000 5000"] [--runs N] [--out DIR] [--quick]
#
# Needs root (PID namespaces); installs busybox, procps, strace and hyperfine
# when missing. --quick is the test command's run: one small namespace, two
# runs, nothing judged.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
name=streamcast

build=${BUILD_DIR:-$root/build/host}
procs="1000 5000"
runs=30
warmup=5
min_time=0.5
out=""
while [ $# -gt 0 ]; do
    case $1 in
        --build) build=$(realpath "$2"); shift 2 ;;
        --procs) procs=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        --quick) procs=50 runs=2 warmup=0 min_time=0.01; shift ;;
        --measure) shift; break ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

bin=$build/bench

# --- inside the namespace: bench/pidns.sh runs this as its command ---------
if [ "${1:-}" = measure ]; then
    dir=$2 runs=$3 warmup=$4 min_time=$5
    scanned=$(find /proc -mindepth 1 -maxdepth 1 -name '[0-9]*' | wc -l)
    echo "$scanned" >"$dir/scanned"
    expected=$(pgrep -x "$name" | head -n1)
    got=$("$bin/pidlookup" "$name")
    if [ "$got" != "$expected" ]; then
        echo "pidlookup found $got, the first $name is $expected" >&2
        exit 1
    fi
    tools=(ours stdio pgrep pidof busybox)
    declare -A cmd=(
        [ours]="$bin/pidlookup $name"
        [stdio]="$bin/stdio_scan $name"
        [pgrep]="pgrep -x $name"
        [pidof]="pidof $name"
        [busybox]="busybox pidof $name"
    )
    # Rounds of a few runs of every tool in turn, so that a change in the
    # machine's load falls on all of them alike rather than on one.
    per_round=5
    rounds=$(((runs + per_round - 1) / per_round))
    [ "$runs" -ge "$per_round" ] || per_round=$runs
    : >"$dir/times.txt"
    for ((round = 1; round <= rounds; round++)); do
        hyperfine_args=(-N --style none --runs "$per_round" --export-json "$dir/round-$round.json")
        [ "$round" -gt 1 ] || hyperfine_args+=(--warmup "$warmup")
        for tool in "${tools[@]}"; do hyperfine_args+=(-n "$tool" "${cmd[$tool]}"); done
        hyperfine "${hyperfine_args[@]}" >>"$dir/hyperfine.txt" 2>&1
        # "tool seconds" for every run of the round
        awk '/"command":/ { gsub(/[",]/, "", $2); tool = $2 }
             /"times": \[/ { inside = 1; next }
             inside && /\]/ { inside = 0 }
             inside { gsub(/,/, "", $1); print tool, $1 }' "$dir/round-$round.json" >>"$dir/times.txt"
    done
    for tool in "${tools[@]}"; do
        # shellcheck disable=SC2086 # the command is split on purpose
        strace -f -c -o "$dir/calls-$tool.txt" ${cmd[$tool]} >/dev/null
    done
    strace -o "$dir/trace-ours.txt" "$bin/pidlookup" "$name" >/dev/null
    if [ -x "$bin/lookup_bench" ]; then
        LOOKUP_BENCH_NAME=$name "$bin/lookup_bench" --benchmark_filter='/proc$' \
            --benchmark_min_time="$min_time" >"$dir/lookup_bench.txt" 2>&1
    fi
    exit 0
fi

# --- outside ---------------------------------------------------------------
if [ "$(id -u)" -ne 0 ]; then
    echo "bench/compare.sh needs root for its PID namespaces" >&2
    exit 1
fi
# shellcheck source=scripts/lib/packages.sh
source "$root/scripts/lib/packages.sh"
need_packages busybox procps strace hyperfine util-linux
if [ ! -x "$bin/pidlookup" ] || [ ! -x "$bin/stdio_scan" ]; then
    echo "no $bin/pidlookup: build first (cmake --preset host && cmake --build --preset host)" >&2
    exit 1
fi
if [ -z "$out" ]; then out=$(mktemp -d /tmp/compare.XXXXXX); fi
mkdir -p "$out"

# Median of a tool's runs over all rounds, in milliseconds.
median_ms() {
    awk -v t="$2" '$1 == t { print $2 }' "$1/times.txt" | sort -g |
        awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m * 1000 }'
}
# All system calls of a run, from strace -c's total line.
calls() { awk '$NF == "total" { print $4 }' "$1/calls-$2.txt"; }

# Our scan's own calls: from the open of /proc to the close of its handle.
scan_calls() {
    awk '
        !inside && /^openat\(AT_FDCWD, "\/proc", .*O_DIRECTORY/ { inside = 1; split($0, a, "= "); dirfd = a[2]; next }
        !inside { next }
        $0 ~ "^close\\(" dirfd "\\)" { exit }
        { split($0, c, "("); n[c[1]]++; if (c[1] == "openat" && $0 !~ /= -1/) opened++ }
        END {
            other = 0
            for (k in n) if (k !~ /^(openat|read|close|getdents64|brk|mmap|munmap)$/) other += n[k]
            printf "%d %d %d %d %d %d %d\n", opened, n["openat"], n["read"], n["close"], n["getdents64"], n["brk"] + n["mmap"] + n["munmap"], other
        }' "$1/trace-ours.txt"
}

{
    echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), kernel $(uname -r)"
    echo "runs: $runs per tool (hyperfine -N, in rounds of 5 runs of each tool in turn, $warmup warm-up runs first), median wall time of the whole process"
    echo
} >"$out/table.md"

for n in $procs; do
    dir=$out/$n
    mkdir -p "$dir"
    echo "--- PID namespace with $n sleeping processes" >&2
    "$root/bench/pidns.sh" "$n" "$name" env BUILD_DIR="$build" bash "$root/bench/compare.sh" --measure \
        measure "$dir" "$runs" "$warmup" "$min_time"
done

{
    echo "| processes | ours (pidlookup) | stdio scan | pgrep -x | pidof | busybox pidof | pgrep / ours | pidof / ours | busybox / ours |"
    echo "|---|---|---|---|---|---|---|---|---|"
    for n in $procs; do
        dir=$out/$n
        o=$(median_ms "$dir" ours) s=$(median_ms "$dir" stdio) p=$(median_ms "$dir" pgrep)
        f=$(median_ms "$dir" pidof) b=$(median_ms "$dir" busybox)
        ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1fx", a / b }'; }
        echo "| $(cat "$dir/scanned") | $o ms | $s ms | $p ms | $f ms | $b ms | $(ratio "$p" "$o") | $(ratio "$f" "$o") | $(ratio "$b" "$o") |"
    done
    echo
    echo "System calls of the whole process per process scanned (strace -f -c):"
    echo
    echo "| processes | ours | stdio scan | pgrep -x | pidof | busybox pidof |"
    echo "|---|---|---|---|---|---|"
    for n in $procs; do
        dir=$out/$n
        scanned=$(cat "$dir/scanned")
        row="| $scanned |"
        for tool in ours stdio pgrep pidof busybox; do
            row+=$(awk -v c="$(calls "$dir" $tool)" -v s="$scanned" 'BEGIN { printf " %.2f (%d) |", c / s, c }')
        done
        echo "$row"
    done
    echo
    echo "Our scan alone, from the open of /proc to the close of its handle (strace):"
    echo
    echo "| processes | stat files opened | openat | read | close | getdents64 | brk/mmap/munmap | other | per entry |"
    echo "|---|---|---|---|---|---|---|---|---|"
    for n in $procs; do
        read -r opened openat reads closes getdents mem other <<<"$(scan_calls "$out/$n")"
        per=$(awk -v a="$openat" -v r="$reads" -v c="$closes" -v o="$opened" 'BEGIN { printf "%.2f", (a + r + c) / o }')
        echo "| $(cat "$out/$n/scanned") | $opened | $openat | $reads | $closes | $getdents | $mem | $other | $per |"
    done
    echo
    for n in $procs; do
        if [ -f "$out/$n/lookup_bench.txt" ]; then
            echo "lookup_bench over the namespace's /proc ($n sleeping processes):"
            echo
            grep -E '^(Lookup|StdioScan)/' "$out/$n/lookup_bench.txt" | sed 's/^/    /'
            echo
        fi
    done
} >>"$out/table.md"
cat "$out/table.md"
echo "(raw figures in $out)" >&2
