#!/usr/bin/env bash
# The watchdog's system calls on the emulated board (camsim/board/README.md): the
# armhf release daemon under the board's 32-bit ARM kernel, traced there with
# Debian's armhf strace, beside the host's figures of bench/README.md:
#
#     bench/board.sh [--seconds N] [--out DIR]     (default 10 s, DIR a temporary one)
#
# One board; once the watchdog is armed: strace -c over N seconds (calls per
# pass), then a full trace over a restart of streamcast, from which the
# lookup's calls per /proc entry are counted. Prints a Markdown report.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
export CAMSIM_BACKEND=board
# shellcheck source=camsim/core/host.sh
source camsim/core/host.sh

seconds=10
out=
while [ $# -gt 0 ]; do
    case $1 in
    --seconds) seconds=$2; shift ;;
    --out) out=$2; shift ;;
    *) sed -n '2,/^set /p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 2 ;;
    esac
    shift
done
[ -n "$out" ] || out=$(mktemp -d)
mkdir -p "$out"

camsim_build || { echo "board bench: the board build failed (camsim/board/build.sh)" >&2; exit 1; }
camsim_prepare || exit 1
trap camsim_stop EXIT
mkdir -p "$CAMSIM_RUN/sim/bench"
cp bench/board-device.sh "$CAMSIM_RUN/sim/bench/"
launched=$EPOCHREALTIME
camsim_start || exit 1
# What a boot costs: the emulator's CPU time and memory once boot 1 is recorded.
qemu=$(cat "$CAMSIM_RUN/board/qemu.pid")
read -r -a stat <"/proc/$qemu/stat"
boot_cpu=$(awk -v u="${stat[13]}" -v s="${stat[14]}" -v t="$(getconf CLK_TCK)" 'BEGIN { printf "%.1f", (u + s) / t }')
boot_rss=$(awk '/^VmRSS:/ { printf "%.0f", $2 / 1024 }' "/proc/$qemu/status")
read -r _ booted _ <<<"$(camsim_records "$CAMSIM_RUN$RUN_EVENTS" first boot n=1)"
arming=$(camsim_records "$CAMSIM_RUN$RUN_EVENTS" wait 300 arming) || { echo "board bench: no watchdog start within 300 s" >&2; exit 1; }
read -r _ started _ <<<"$arming"
boot_seconds=$(awk -v a="$launched" -v b="$booted" 'BEGIN { printf "%.1f", b - a }')
armed_seconds=$(awk -v a="$launched" -v b="$started" 'BEGIN { printf "%.1f", b + 20 - a }')
sleep "$(awk -v s="$started" -v n="$EPOCHREALTIME" 'BEGIN { l = s + 23 - n; printf "%.2f", (l > 0 ? l : 0) }')"

CAMSIM_CTL_TIMEOUT=$((seconds + 60)) camsim_ctl run sh /sim/bench/board-device.sh pass "$seconds" >"$out/pass.txt" || {
    cat "$out/pass.txt" >&2
    exit 1
}
CAMSIM_CTL_TIMEOUT=120 camsim_ctl run sh /sim/bench/board-device.sh lookup >"$out/lookup.log" || {
    cat "$out/lookup.log" >&2
    exit 1
}
cp "$CAMSIM_RUN/sim/bench/lookup.txt" "$out/lookup.txt"
daemon=$(sed -n 's/^daemon \([0-9]*\),.*/\1/p' "$out/lookup.log")

# strace -c rows: "% time seconds usecs/call calls errors syscall".
calls() { awk -v c="$1" '$NF == c { print ($4 ~ /^[0-9]+$/ ? $4 : $5) }' "$out/pass.txt"; }
access=$(calls access)
# restart_syscall is the sleep strace found the watchdog in when it attached.
sleeps=0
for call in clock_nanosleep_time64 clock_nanosleep restart_syscall; do
    sleeps=$((sleeps + $(calls "$call" | grep . || echo 0)))
done
[ -n "$access" ] && [ "$sleeps" -gt 0 ] || { echo "board bench: no access or sleep calls in the trace:" >&2; cat "$out/pass.txt" >&2; exit 1; }

# The lookup: from the open of /proc to the close of that descriptor, the
# daemon's own calls (not its shells').
python3 - "$out/lookup.txt" "$daemon" >"$out/lookup-figures.txt" <<'PY'
import re, sys
lines = [l for l in open(sys.argv[1]) if l.split(" ", 1)[0] == sys.argv[2]]
counts, entries, fd, lookups = {}, 0, None, []
for line in lines:
    call = re.match(r"^\d+ +[\d:.]+ (\w+)\((.*)$", line)
    if not call:
        continue
    name, rest = call.groups()
    if fd is None:
        opened = re.match(r'AT_FDCWD, "/proc", .*O_DIRECTORY.*\) = (\d+)$', rest.strip())
        if name == "openat" and opened:
            fd, counts, entries = opened.group(1), {}, 0
        continue
    if name == "close" and rest.startswith(fd + ")"):
        lookups.append((entries, counts))
        fd = None
        continue
    counts[name] = counts.get(name, 0) + 1
    if name == "openat" and re.match(r'AT_FDCWD, "/proc/\d+/stat"', rest):
        entries += 1
for entries, counts in lookups:
    per = sum(counts[n] for n in ("openat", "read", "close") if n in counts) / max(entries, 1)
    print(f"{entries} {per:.2f} " + " ".join(f"{n}={c}" for n, c in sorted(counts.items())))
PY

kernel=$(camsim_ctl run uname -r)
machine=$(camsim_ctl run uname -m)
{
    echo "Emulated board: qemu-system-arm virt, cortex-a15, kernel $kernel ($machine), armhf release daemon, strace $(dpkg-deb -f "$CAMSIM_BUILD_DIR"/debs/strace_*.deb Version)."
    echo
    echo "| what | figure |"
    echo "|---|---|"
    echo "| armed watchdog, strace -c -f over $seconds s | access $access, sleeps $sleeps (restart_syscall included), per pass: access $(awk -v a="$access" -v p="$sleeps" 'BEGIN { printf "%.2f", a / p }'), sleep 1, nothing else |"
    echo "| boot: launcher start to boot 1 (the self-check passed, the programs start) | $boot_seconds s |"
    echo "| boot: launcher start to the watchdog armed (its start-up + 20 s) | $armed_seconds s |"
    echo "| boot: the emulator's CPU time to boot 1, and its resident memory then | $boot_cpu s, $boot_rss MiB |"
    while read -r entries per detail; do
        echo "| lookup after a restart: /proc entries with a stat file | $entries, calls per entry (openat, read, close) $per; all calls from the open of /proc to its close: $detail |"
    done <"$out/lookup-figures.txt"
    echo
    echo "strace -c over $seconds s:"
    echo
    sed 's/^/    /' "$out/pass.txt"
} | tee "$out/report.md"
