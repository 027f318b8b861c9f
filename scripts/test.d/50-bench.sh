# Every benchmark once, briefly, so none of them rots; times are printed, not
# judged. The footprint goals (sizes, run-time libraries) are checked.
set -euo pipefail
need_packages libbenchmark-dev busybox procps strace util-linux

# Configure again: the host stage may have run before Google Benchmark was there.
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)" --target pidlookup stdio_scan floor_scan alternate syscall_cost lookup_bench fswatch
bin=build/host/bench

echo "--- lookup_bench"
"$bin/lookup_bench" --benchmark_min_time=0.001

echo "--- pidlookup over this machine's /proc"
# A name no process carries: the whole of /proc is read, -1 printed.
[ "$("$bin/pidlookup" 'no process has this name' || true)" = -1 ]

if [ "$(id -u)" -eq 0 ]; then
    echo "--- compare.sh --quick"
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
    bench/compare.sh --quick --out "$out"
else
    echo "--- compare.sh skipped: PID namespaces need root"
fi

if [ "$(id -u)" -eq 0 ] && [ -f camsim/core/host.sh ]; then
    echo "--- programs.sh --quick (the real programs in the device sandbox)"
    out_programs=$(mktemp -d)
    bench/programs.sh --quick --out "$out_programs"
    rm -rf "$out_programs"
else
    echo "--- programs.sh skipped: needs root and the device sandbox"
fi

echo "--- footprint.sh"
bench/footprint.sh --check
