#!/bin/sh
# Inside the emulated board only (BusyBox sh; bench/board.sh copies it into
# the run's /sim/bench and starts it through the control line): the
# watchdog's system calls on the board's 32-bit ARM kernel, traced with
# Debian's armhf strace. Raw traces go to /sim/bench/.
#
#   pass SECONDS   strace -c of the armed watchdog over SECONDS
#   lookup         a full trace of the watchdog while streamcast is killed:
#                  its stop and start commands, the 3 s wait, the lookup
grep -qw camsim.board=1 /proc/cmdline 2>/dev/null || {
    echo "board-device.sh: runs only on the emulated board" >&2
    exit 1
}
raw=/sim/bench
mkdir -p "$raw"
daemon=$(pidof daemon)
case $daemon in
'' | *' '*)
    echo "board-device.sh: expected one daemon, found '$daemon'" >&2
    exit 1
    ;;
esac
case $1 in
pass)
    timeout -s INT "$2" strace -f -c -o "$raw/pass.txt" -p "$daemon" 2>/dev/null
    cat "$raw/pass.txt"
    ;;
lookup)
    strace -f -tt -o "$raw/lookup.txt" -p "$daemon" 2>/dev/null &
    tracer=$!
    sleep 2
    old=$(pidof streamcast)
    # shellcheck disable=SC2086 # pidof may name more than one
    kill -9 $old
    # The restart comes on the next pass, the lookup 3 s after its start.
    for _ in $(seq 150); do
        grep -q 'the pid of streamcast' /sim/log/console.log && break
        sleep 0.2
    done
    sleep 1
    kill -INT "$tracer"
    wait "$tracer"
    echo "daemon $daemon, streamcast $old killed, trace in $raw/lookup.txt"
    ;;
*)
    echo "board-device.sh pass SECONDS | lookup" >&2
    exit 2
    ;;
esac
