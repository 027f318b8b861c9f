#!/usr/bin/env bash
# The simulated camera's console: builds what is missing, boots the camera
# in a device sandbox, shows what happens as a live, time-stamped stream and
# takes line commands on standard input (type "help"). It reads its input
# line by line, so a session can be scripted:
#
#     printf 'sleep 25\nkill streamcast\nsleep 6\nhold 5\nsleep 15\nquit\n' | ./sandbox/camera.sh
#
# The end of the input, "quit" or Ctrl-C ends every process of the sandbox
# and removes its temporary directories.
#
#     ./sandbox/camera.sh --board     the same on the emulated ARM board (board/README.md)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
[ "${1:-}" = --board ] && export CAMSIM_BACKEND=board
# shellcheck source=sandbox/lib/host.sh
source sandbox/lib/host.sh
# shellcheck source=scripts/lib/packages.sh
source scripts/lib/packages.sh

readonly ARMING_SECONDS=20

# --- the stream

# "HH:MM:SS.mmm" of an epoch time with a fraction (now when none is given).
stamp() {
    local t=${1:-$EPOCHREALTIME}
    local fraction=${t#*.}000
    [ "$fraction" = "${t}000" ] && fraction=000
    printf -v STAMP '%(%H:%M:%S)T.%.3s' "${t%.*}" "$fraction"
}

say() {
    stamp
    printf '%s %-5s %s\n' "$STAMP" "$1" "$2"
}

# Lines of one record file, each under its kind. The simulator's events
# carry their own time; the programs' console lines end in "\n\r", whose
# carriage return is dropped.
format_lines() {
    local kind=$1 line
    while IFS= read -r line; do
        line=${line//$'\r'/}
        [ -n "$line" ] || continue
        if [ "$kind" = sim ] && [[ $line =~ ^([0-9]+\.[0-9]+)\ (.*)$ ]]; then
            stamp "${BASH_REMATCH[1]}"
            line=${BASH_REMATCH[2]}
            printf '%s %-5s %s\n' "$STAMP" "$kind" "$line"
            if [[ $line =~ ^startup\ daemon\ [0-9]+\ arming$ ]]; then
                arming_countdown &
            fi
            continue
        fi
        say "$kind" "$line"
        if [[ $line =~ ^the\ pid\ of\ ([^:]+):\ (-?[0-9]+)$ ]]; then
            if [ "${BASH_REMATCH[2]}" = -1 ]; then
                say watch "${BASH_REMATCH[1]} restarted but not running"
            else
                say watch "${BASH_REMATCH[1]} restarted, pid ${BASH_REMATCH[2]}"
            fi
        fi
    done
}

# The watchdog records the pids 20 seconds after its start; until then it
# restarts nothing.
# Ends at once when the device reboots or the console goes.
arming_countdown() {
    local boot left
    boot=$(cat "$SIM_RUN/sim/state/boots" 2>/dev/null)
    for ((left = ARMING_SECONDS; left > 0; left--)); do
        kill -0 $$ 2>/dev/null && [ "$(cat "$SIM_RUN/sim/state/boots" 2>/dev/null)" = "$boot" ] || return 0
        ((left % 5 == 0)) && say watch "watchdog arming: $left s until it records the pids"
        sleep 1
    done
    kill -0 $$ 2>/dev/null && [ "$(cat "$SIM_RUN/sim/state/boots" 2>/dev/null)" = "$boot" ] || return 0
    say watch "watchdog armed: supervising every 0.5 s"
}

reader_pids=()
follow() {
    # tail ends by itself once this console is gone (--pid); a file that
    # appears later is polled for, every 0.2 s.
    tail -F -n +1 -s 0.2 --pid=$$ -- "$2" 2>/dev/null > >(format_lines "$1") &
    reader_pids+=($!)
}

read_level() {
    local value='?'
    [ -r "$1" ] && read -r value <"$1" 2>/dev/null
    printf '%s' "${value:-?}"
}

# Indicator pairs A (82, 83) and B (84, 85), shown whenever one changes.
watch_leds() {
    local gpio=$SIM_RUN/sim/platform/gpio shown='' now
    while kill -0 $$ 2>/dev/null && [ -d "$gpio" ]; do
        now="A ($(read_level "$gpio/82"), $(read_level "$gpio/83"))  B ($(read_level "$gpio/84"), $(read_level "$gpio/85"))"
        if [ "$now" != "$shown" ]; then
            say led "$now"
            shown=$now
        fi
        sleep 0.2
    done
}

start_stream() {
    follow out "$SIM_RUN/sim/log/console.log"
    follow sim "$SIM_RUN/sim/log/events"
    follow plat "$SIM_RUN/sim/platform/journal"
    if [ "$SIM_BACKEND" = board ]; then
        # The board's NAND is an image: its agent copies watchdog.log out.
        follow log "$SIM_RUN/sim/log/nand-watchdog.log"
    else
        follow log "$SIM_RUN/nand/watchdog.log"
    fi
    watch_leds &
    reader_pids+=($!)
}

# --- commands

console_help() {
    cat <<'TEXT'
commands (one a line):
  help                   this list
  status                 processes and pids, LEDs, wifi_enable, link, flag files, watchdog.log tail
  kill NAME              kill -9 a program of the camera (streamcast, mediahub.out, buttond, daemon ...)
  press | release        the reset key
  hold SECONDS           hold the reset key (a little over 4 s: factory reset)
  wifi on|off            the platform's wifi_enable byte
  link up|down           the Wi-Fi link as "iwpriv ra0 connStatus" reports it
  scan N                 what the platform's scan check answers
  cgireboot              the web interface's reboot request (/tmp/cgireboot)
  image on|off           /tmp/image, which holds a reboot request back
  op CALL...             the key service's operations through camsim-op, e.g.
                         op ap_mode_open key_dispatch:3:0 start_net_monitor sleep:60
  nostart NAME on|off    a program of the camera that cannot start
  fail FUNCTION on|off   a platform call that fails (SysDrvInit, InitFileMsgDrv, GetSysInfo ...)
  pidof NAME             pids of a program in the camera
  reboot                 reboot the camera (also powers it on after a power-off)
  sleep SECONDS          pause the script
  quit                   end the sandbox (also: end of input, Ctrl-C)
stream: out = program output, sim = simulator events, plat = platform calls,
        log = /mnt/nand/watchdog.log, led = indicator pairs, watch = restarts and arming
TEXT
}

show_output() {
    local line
    while IFS= read -r line; do
        say '>' "${line//$'\r'/}"
    done
}

run_command() {
    local words
    read -r -a words <<<"$1"
    [ ${#words[@]} -gt 0 ] || return 0
    [[ ${words[0]} == \#* ]] && return 0
    say cmd "$1"
    case ${words[0]} in
    help) console_help | show_output ;;
    quit | exit) return 1 ;;
    sleep)
        [[ ${words[1]:-} =~ ^[0-9]+(\.[0-9]+)?$ ]] || {
            say '>' "sleep SECONDS"
            return 0
        }
        sleep "${words[1]}"
        ;;
    op)
        # Operations can run for a long time (sleep:N): in the background,
        # their output is in the stream as it comes.
        (SIM_CTL_TIMEOUT=86400 sim_ctl "${words[@]}" >/dev/null 2>&1 || say '>' "op ended with status $?") &
        ;;
    reboot)
        sim_ctl reboot >/dev/null 2>&1
        ;;
    *)
        sim_ctl "${words[@]}" 2>&1 | show_output
        ;;
    esac
    return 0
}

# --- start and end

finish() {
    trap - EXIT INT TERM
    say cmd "quit: ending the sandbox"
    sim_stop
    local pid
    for pid in "${reader_pids[@]}"; do
        kill "$pid" 2>/dev/null
    done
    wait 2>/dev/null
    stamp
    printf '%s %-5s %s\n' "$STAMP" sim "sandbox ended, its directories removed"
}

main() {
    if [ "$(id -u)" -eq 0 ]; then
        need_packages cmake make g++ googletest libgtest-dev libgmock-dev util-linux iproute2 net-tools psmisc procps || exit 1
    fi
    say sim "building what is missing in $SIM_BUILD"
    if [ ! -f "$SIM_BUILD/CMakeCache.txt" ] && [ "$SIM_BUILD" = "$SIM_PROJECT/build/host" ]; then
        cmake --preset host >/dev/null || exit 1
    fi
    sim_build || {
        echo "camsim: the build failed (cmake --build $SIM_BUILD)" >&2
        exit 1
    }
    sim_prepare || exit 1
    trap finish EXIT
    trap 'exit 130' INT TERM
    say sim "booting the camera (sandbox $SIM_RUN); type help for the commands"
    : >"$SIM_RUN/sim/log/console.log"
    : >"$SIM_RUN/sim/log/events"
    : >"$SIM_RUN/sim/platform/journal"
    start_stream
    sim_start || exit 1
    local line
    while IFS= read -r line; do
        run_command "$line" || break
    done
}

main "$@"
