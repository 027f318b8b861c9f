#!/bin/bash
# The simulator's controls inside the device: run by camsim-init for each
# control line (the console and the end-to-end tests send them), with the
# words of the line as arguments. Output goes back to the sender.
set -uo pipefail
[ "$(cat /proc/1/comm 2>/dev/null)" = camsim-init ] || grep -qw camsim.board=1 /proc/cmdline 2>/dev/null || {
    echo "ctl.sh: runs only inside the device sandbox" >&2
    exit 1
}
cd /

readonly gpio=/sim/platform/gpio
readonly key_line=66
readonly key_released=1 key_pressed=0
readonly wifi_enable_offset=13208

usage() {
    cat <<'TEXT'
status                 processes, LEDs, wifi_enable, link, flag files, watchdog.log tail
kill NAME              kill -9 every process named NAME
press | release        the reset key (GPIO 66) pressed or released
hold SECONDS           press, wait, release
wifi on|off            the platform's wifi_enable byte
link up|down           what "iwpriv ra0 connStatus" reports
scan N                 what check_wifi_scan_result answers
cgireboot              create /tmp/cgireboot (the web interface's reboot request)
image on|off           create or remove /tmp/image
op CALL...             run the key service's operations with camsim-op
reboot                 reboot the device (through the reboot shim)
nostart NAME on|off    a stand-in program that cannot start
fail FUNCTION on|off   a platform call that fails (fail/ files of the stand-in)
pidof NAME             pids of the processes named NAME
run PROGRAM ARG...     run a program in the device (no shell)
TEXT
}

# A whole file at once: the key service must never read a half-written level.
write_file() {
    printf '%s\n' "$2" >"$1.new" && mv -f "$1.new" "$1"
}

# The shell's own read, not a cat per process: on the emulated board every
# program started costs tens of milliseconds.
pids_named() {
    local stat comm
    for stat in /proc/[0-9]*/comm; do
        comm=
        { read -r comm <"$stat"; } 2>/dev/null
        [ "$comm" = "$1" ] && { p=${stat#/proc/}; echo "${p%/comm}"; }
    done
    return 0
}

on_off() {
    case ${1:-} in
    on | off) return 0 ;;
    *)
        echo "expected on or off, got '${1:-}'" >&2
        exit 2
        ;;
    esac
}

level() { cat "$gpio/$1" 2>/dev/null || echo '?'; }

# matches REGEX TEXT: TEXT is one line matching the extended REGEX whole.
matches() {
    case $2 in *'
'*) return 1 ;; esac
    printf '%s\n' "$2" | grep -Eqx -- "$1"
}

# BusyBox's tail has no --pid: FILE's new bytes, every 0.1 s, until PID has
# ended, then the rest.
copy_while_running() {
    local copied=0 size alive
    while :; do
        alive=0
        kill -0 "$1" 2>/dev/null && alive=1
        size=$(wc -c <"$2")
        if [ "$size" -gt "$copied" ]; then
            tail -c +$((copied + 1)) "$2" | head -c $((size - copied))
            copied=$size
        fi
        [ "$alive" -eq 1 ] || return 0
        sleep 0.1
    done
}

status() {
    echo "power: $(cat /sim/state/power 2>/dev/null) (boot $(cat /sim/state/boots 2>/dev/null))"
    echo "processes:"
    { ps -eo pid,ppid,stat,comm --sort pid 2>/dev/null || ps -o pid,ppid,stat,comm; } | sed 's/^/  /'
    echo "LED A (82,83): ($(level 82), $(level 83))  LED B (84,85): ($(level 84), $(level 85))  key 66: $(level 66)"
    local byte
    byte=$(od -An -tu1 -j "$wifi_enable_offset" -N1 /sim/platform/sysinfo 2>/dev/null | tr -d ' ')
    echo "wifi_enable: ${byte:-?}  link: $(cat /sim/net/link 2>/dev/null)"
    local flag
    for flag in /tmp/cgireboot /tmp/image /tmp/wifi_up /tmp/wifiStatus; do
        [ -e "$flag" ] && echo "$flag: present" || echo "$flag: absent"
    done
    echo "watchdog.log (last 5 lines):"
    tail -n 5 /mnt/nand/watchdog.log 2>/dev/null | sed 's/^/  /'
}

command=${1:-help}
shift || true
case $command in
help) usage ;;
status) status ;;
kill)
    [ $# -eq 1 ] || { echo "kill NAME" >&2; exit 2; }
    pids=$(pids_named "$1")
    [ -n "$pids" ] || { echo "no process named $1"; exit 1; }
    # shellcheck disable=SC2086
    kill -9 $pids && echo "killed $1:" $pids
    ;;
press) write_file "$gpio/$key_line" "$key_pressed" && echo "key 66 pressed (level $key_pressed)" ;;
release) write_file "$gpio/$key_line" "$key_released" && echo "key 66 released (level $key_released)" ;;
hold)
    matches '[0-9]+(\.[0-9]+)?' "${1:-}" || { echo "hold SECONDS" >&2; exit 2; }
    write_file "$gpio/$key_line" "$key_pressed"
    echo "$(date +%s.%3N) key pressed" >>/sim/log/events
    sleep "$1"
    write_file "$gpio/$key_line" "$key_released"
    echo "$(date +%s.%3N) key released after $1 s" >>/sim/log/events
    echo "key 66 held for $1 s"
    ;;
wifi)
    on_off "${1:-}"
    [ "$1" = on ] && byte='\001' || byte='\000'
    printf '%b' "$byte" | dd of=/sim/platform/sysinfo bs=1 seek="$wifi_enable_offset" count=1 conv=notrunc status=none &&
        echo "wifi_enable $1"
    ;;
link)
    case ${1:-} in
    up | down) write_file /sim/net/link "$1" && echo "link $1" ;;
    *) echo "link up|down" >&2; exit 2 ;;
    esac
    ;;
scan)
    matches '-?[0-9]+' "${1:-}" || { echo "scan N" >&2; exit 2; }
    write_file /sim/platform/scan_result "$1" && echo "scan result $1"
    ;;
cgireboot) touch /tmp/cgireboot && echo "/tmp/cgireboot created" ;;
image)
    on_off "${1:-}"
    if [ "$1" = on ]; then touch /tmp/image && echo "/tmp/image created"; else rm -f /tmp/image && echo "/tmp/image removed"; fi
    ;;
op)
    [ $# -ge 1 ] || { echo "op CALL..." >&2; exit 2; }
    # The runner's output goes to a file, not a pipe: what it starts in the
    # background (hotspot.sh ...) inherits it and would hold a pipe open.
    # A tail copies it into the console log as it comes.
    output=$(mktemp /tmp/camsim-op.XXXXXX)
    /usr/app/bin/camsim-op "$@" >"$output" 2>&1 &
    runner=$!
    if tail --pid="$runner" -n 0 /dev/null 2>/dev/null; then
        tail -n +1 -f --pid="$runner" "$output" >>/sim/log/console.log &
    else
        copy_while_running "$runner" "$output" >>/sim/log/console.log &
    fi
    copier=$!
    wait "$runner"
    status=$?
    wait "$copier"
    cat "$output"
    rm -f "$output"
    exit "$status"
    ;;
reboot) reboot -f ;;
nostart)
    matches '[A-Za-z0-9._-]+' "${1:-}" || { echo "nostart NAME on|off" >&2; exit 2; }
    on_off "${2:-}"
    if [ "$2" = on ]; then touch "/sim/ctl/nostart/$1"; else rm -f "/sim/ctl/nostart/$1"; fi
    echo "$1 start $([ "$2" = on ] && echo blocked || echo allowed)"
    ;;
fail)
    matches '[A-Za-z_][A-Za-z0-9_]*' "${1:-}" || { echo "fail FUNCTION on|off" >&2; exit 2; }
    on_off "${2:-}"
    if [ "$2" = on ]; then touch "/sim/platform/fail/$1"; else rm -f "/sim/platform/fail/$1"; fi
    echo "$1 $([ "$2" = on ] && echo fails || echo works)"
    ;;
pidof)
    [ $# -eq 1 ] || { echo "pidof NAME" >&2; exit 2; }
    pids_named "$1"
    ;;
run)
    [ $# -ge 1 ] || { echo "run PROGRAM ARG..." >&2; exit 2; }
    exec "$@"
    ;;
*)
    echo "unknown command '$command' (help lists them)" >&2
    exit 2
    ;;
esac
