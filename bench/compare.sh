#!/usr/bin/env bash
# Whole-process lookups side by side, in three stated cache states, on the
# same PID namespace of 1000 and then 5000 sleeping processes with the name
# held by the last ones (bench/pidns.sh). pidlookup (one find_pid_by_name and
# a printed pid) is run in pairs against each of: the floor (floor_scan, a
# static C scan of the comm files), procps pgrep -x and pidof, busybox pidof,
# the stdio scan of the stat lines, and pidlookup itself on a name that takes
# the stat-line path; and the floor against pgrep -x and busybox pidof, what
# any comm scan can reach. Each pair is timed by bench/alternate:
#
#   alternating  A B A B: each run finds the caches as the other's scan left
#                them (the headline figure, the one the goals are judged on)
#   warm         back to back: blocks of one tool's runs, the first of each
#                block not counted
#   cold         alternating, /proc mounted anew before every run (none of
#                the /proc dentries and inodes an earlier scan made is there)
#
# and reported as the median of the pairwise ratios with their min and max.
# Also: system calls per process scanned (strace -f -c), our scan's own calls,
# the cost of a bare system call, a cpu-clock profile of the alternating pairs
# and of the cold pair with the floor (perf record -g, split by
# bench/profile_split.py) and lookup_bench over the namespace's /proc.
#
#   bench/compare.sh [--build DIR] [--procs "1000 5000"] [--runs N] [--block K]
#                    [--cpu N|none] [--no-profile] [--out DIR] [--quick]
#
# Needs root (PID and mount namespaces); installs busybox, procps, strace and
# linux-perf when missing. The whole run is pinned to one CPU (--cpu, default
# the last one) so that a run finds the caches the previous run left on that
# CPU. --quick is the test command's run: one small namespace, two runs,
# no profile, nothing judged.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
name=streamcast

build=${BUILD_DIR:-$root/build/host}
procs="1000 5000"
runs=30
block=5
min_time=0.5
cpu=last
profile=1
goals=--goals
out=""
while [ $# -gt 0 ]; do
    case $1 in
        --build) build=$(realpath "$2"); shift 2 ;;
        --procs) procs=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --block) block=$2; shift 2 ;;
        --cpu) cpu=$2; shift 2 ;;
        --no-profile) profile=0; shift ;;
        --out) out=$2; shift 2 ;;
        --quick) procs=50 runs=2 block=1 min_time=0.01 profile=0 goals=""; shift ;;
        --measure) shift; break ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

bin=$build/bench
tools=(floor pgrep busybox pidof stdio statline)
states=(alternating warm cold)

# --- inside the namespace: bench/pidns.sh runs this as its command ---------
if [ "${1:-}" = measure ]; then
    dir=$2 runs=$3 block=$4 min_time=$5 profile=$6
    scanned=$(find /proc -mindepth 1 -maxdepth 1 -name '[0-9]*' | wc -l)
    echo "$scanned" >"$dir/scanned"
    declare -A cmd=(
        [ours]="$bin/pidlookup $name"
        [floor]="$bin/floor_scan $name"
        [pgrep]="pgrep -x $name"
        [pidof]="pidof $name"
        [busybox]="busybox pidof $name"
        [stdio]="$bin/stdio_scan $name"
        # Parentheses make the lookup take the stat-line path; same process.
        [statline]="$bin/pidlookup ($name)"
    )
    expected=$(pgrep -x "$name" | head -n1)
    for tool in ours floor stdio statline; do
        # shellcheck disable=SC2086 # the command is split on purpose
        got=$(${cmd[$tool]} || true)
        if [ "$got" != "$expected" ]; then
            echo "$tool found '$got', the first $name is $expected" >&2
            exit 1
        fi
    done
    for state in "${states[@]}"; do
        echo "$state before: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$dir/load.txt"
        for tool in "${tools[@]}"; do
            "$bin/alternate" "$state" "$runs" "$block" "ours=${cmd[ours]}" "$tool=${cmd[$tool]}" >"$dir/$state-$tool.txt"
        done
        # What the floor itself reaches against the two goals' tools.
        for tool in pgrep busybox; do
            "$bin/alternate" "$state" "$runs" "$block" "floor=${cmd[floor]}" "$tool=${cmd[$tool]}" >"$dir/$state-floor-$tool.txt"
        done
        echo "$state after: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$dir/load.txt"
    done
    for tool in ours "${tools[@]}"; do
        # shellcheck disable=SC2086 # the command is split on purpose
        strace -f -c -o "$dir/calls-$tool.txt" ${cmd[$tool]} >/dev/null
    done
    strace -o "$dir/trace-ours.txt" "$bin/pidlookup" "$name" >/dev/null
    if [ "$profile" = 1 ]; then
        # 200 pairs each; every sample is 1/4000 s of one CPU.
        perf record -q -e cpu-clock -F 4000 -g -o "$dir/perf-pgrep.data" -- \
            "$bin/alternate" alternating 200 1 "ours=${cmd[ours]}" "pgrep=${cmd[pgrep]}" >/dev/null 2>&1
        perf record -q -e cpu-clock -F 4000 -g -o "$dir/perf-floor.data" -- \
            "$bin/alternate" alternating 200 1 "ours=${cmd[ours]}" "floor=${cmd[floor]}" >/dev/null 2>&1
        perf record -q -e cpu-clock -F 4000 -g -o "$dir/perf-cold.data" -- \
            "$bin/alternate" cold 200 1 "ours=${cmd[ours]}" "floor=${cmd[floor]}" >/dev/null 2>&1
        {
            echo "Alternating with pgrep -x (200 pairs):"
            echo
            perf script -F comm,pid,ip,sym,dso -i "$dir/perf-pgrep.data" 2>/dev/null |
                python3 "$root/bench/profile_split.py" 4000 201 pidlookup pgrep
            echo "Alternating with the floor (200 pairs):"
            echo
            perf script -F comm,pid,ip,sym,dso -i "$dir/perf-floor.data" 2>/dev/null |
                python3 "$root/bench/profile_split.py" 4000 201 pidlookup floor_scan
            echo "Cold, with the floor (200 pairs):"
            echo
            perf script -F comm,pid,ip,sym,dso -i "$dir/perf-cold.data" 2>/dev/null |
                python3 "$root/bench/profile_split.py" 4000 201 pidlookup
        } >"$dir/profile.md"
    fi
    if [ -x "$bin/lookup_bench" ]; then
        LOOKUP_BENCH_NAME=$name "$bin/lookup_bench" --benchmark_filter='/proc$' \
            --benchmark_min_time="$min_time" >"$dir/lookup_bench.txt" 2>&1
    fi
    exit 0
fi

# --- outside ---------------------------------------------------------------
if [ "$(id -u)" -ne 0 ]; then
    echo "bench/compare.sh needs root for its PID and mount namespaces" >&2
    exit 1
fi
# shellcheck source=scripts/lib/packages.sh
source "$root/scripts/lib/packages.sh"
need_packages busybox procps strace util-linux
[ "$profile" = 0 ] || need_packages linux-perf
for program in pidlookup stdio_scan floor_scan alternate syscall_cost; do
    if [ ! -x "$bin/$program" ]; then
        echo "no $bin/$program: build first (cmake --preset host && cmake --build --preset host)" >&2
        exit 1
    fi
done
if [ -z "$out" ]; then out=$(mktemp -d /tmp/compare.XXXXXX); fi
mkdir -p "$out"
pin=()
if [ "$cpu" = last ]; then cpu=$(($(nproc) - 1)); fi
if [ "$cpu" != none ]; then pin=(taskset -c "$cpu"); fi

{
    echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), kernel $(uname -r)"
    echo "pinned to: ${cpu/none/no CPU}; load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "runs: $runs pairs per state and tool (warm: in blocks of $block after one uncounted run), bench/alternate"
    echo "bare system call: $("${pin[@]}" "$bin/syscall_cost")"
    echo
} >"$out/table.md"

for n in $procs; do
    dir=$out/$n
    mkdir -p "$dir"
    : >"$dir/load.txt"
    echo "--- PID namespace with $n sleeping processes" >&2
    "${pin[@]}" "$root/bench/pidns.sh" "$n" "$name" env BUILD_DIR="$build" bash "$root/bench/compare.sh" --measure \
        measure "$dir" "$runs" "$block" "$min_time" "$profile"
done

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
    # shellcheck disable=SC2086 # one word per size, no word when not judged
    python3 "$root/bench/ratios.py" $goals "$out" $procs
    echo "System calls of the whole process per process scanned (strace -f -c):"
    echo
    echo "| processes | ours | floor | pgrep -x | busybox pidof | pidof | stdio scan | ours, stat line |"
    echo "|---|---|---|---|---|---|---|---|"
    for n in $procs; do
        dir=$out/$n
        scanned=$(cat "$dir/scanned")
        row="| $scanned |"
        for tool in ours "${tools[@]}"; do
            row+=$(awk -v c="$(calls "$dir" "$tool")" -v s="$scanned" 'BEGIN { printf " %.2f (%d) |", c / s, c }')
        done
        echo "$row"
    done
    echo
    echo "Our scan alone, from the open of /proc to the close of its handle (strace):"
    echo
    echo "| processes | comm or stat files opened | openat | read | close | getdents64 | brk/mmap/munmap | other | per entry |"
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
            grep -E '^(Lookup|LookupStatLine|StdioScan)/' "$out/$n/lookup_bench.txt" | sed 's/^/    /'
            echo
        fi
    done
    for n in $procs; do
        if [ -f "$out/$n/profile.md" ]; then
            echo "Profile, $n sleeping processes (perf record -e cpu-clock -g, CPU time per run):"
            echo
            cat "$out/$n/profile.md"
        fi
    done
} >>"$out/table.md"
cat "$out/table.md"
echo "(raw figures in $out)" >&2
