#!/bin/sh
# The simulator's controls inside the device: run by the device's pid 1 for
# each control line (the console and the end-to-end tests send them), with
# the words of the line as arguments. Output goes back to the sender; a
# refused command changes nothing and ends with status 2. POSIX sh, so the
# board's BusyBox ash runs it as well as the namespace backend's sh.
# shellcheck source=camsim/core/paths.sh
. "${0%/*}/../paths.sh"
camsim_in_device || {
    echo "ctl.sh: runs only inside the device sandbox, on the emulated board or in a remote camera's session" >&2
    exit 1
}
cd / || exit 1

readonly gpio=$RUN_GPIO
readonly key_released=1 key_pressed=0
readonly wifi_enable_offset=13208
readonly controls="${0%/*}/controls"
# shellcheck source=camsim/core/facts.sh
. "${0%/*}/../facts.sh"

usage() {
    cat <<'TEXT'
status                 power, the camera's clock and processes, LEDs, key, wifi_enable, link, flag files, NAND, watchdog.log
kill NAME              kill -9 every process of a camera program named NAME
press | release        the reset key (GPIO 66) pressed or released
hold SECONDS           press, wait, release
wifi on|off            the platform's wifi_enable byte
link up|down           what "iwpriv ra0 connStatus" reports
scan N                 what check_wifi_scan_result answers
cgireboot              create /tmp/cgireboot (the web interface's reboot request)
image on|off           create or remove /tmp/image
op [--help|--check] CALL...  run (or only check) the key service's operations with camsim-op
reboot                 reboot the device (through the reboot shim)
nostart NAME on|off    a stand-in program that cannot start
fail FUNCTION on|off   a platform call that fails (fail/ files of the stand-in)
toolfail TOOL [ARG...] on|off  a shell tool's calls that begin with ARG... fail (status 1)
reseed                 put the NAND's seed files back (camsim/core/seed/nand)
clock HH:MM:SS|+SECONDS|-SECONDS  set the camera's wall clock, or move it
pidof NAME             pids of the processes named NAME (nothing when there is none)
run PROGRAM ARG...     run a program in the device (no shell)
TEXT
}

refuse() {
    echo "$*" >&2
    exit 2
}

# words N USAGE ARG...: exactly N arguments, or the usage.
words() {
    want=$1
    shown=$2
    shift 2
    [ $# -eq "$want" ] || refuse "usage: $shown"
}

# How far the camera's wall clock is from the true time, in whole seconds.
clock_offset() {
    off=0
    [ -r "$RUN_CLOCK" ] && read -r off <"$RUN_CLOCK"
    echo "${off#+}"
}

# event CLASS FIELD...: one record of the events file (camsim/core/events.h).
event() { "$RUN_BIN/camsim-event" "$@"; }

# listed KIND NAME: NAME is one of the controls file's names of KIND.
listed() {
    all=$(sed -n "s/^names $1 //p" "$controls")
    case " $all " in *" @rows "*) all="$all $(facts_rows)" ;; esac
    case " $all " in *" @standins "*) all="$all $(facts_rows standin)" ;; esac
    case $2 in @*) return 1 ;; esac
    case " $all " in *" $2 "*) return 0 ;; esac
    return 1
}

# in_range WORD VALUE: a plain decimal number within the controls file's range.
in_range() {
    case ${2#-} in '' | *[!0-9.]* | *.*.* | .* | *.) return 1 ;; esac
    [ ${#2} -le 16 ] || return 1
    # shellcheck disable=SC2046 # the range's two numbers
    set -- "$2" $(sed -n "s/^range $1 //p" "$controls")
    awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v + 0 >= lo + 0 && v + 0 <= hi + 0) }'
}

range_of() { sed -n "s/^range $1 \([^ ]*\) \([^ ]*\)$/\1 to \2/p" "$controls"; }

# A whole file at once: the key service must never read a half-written level.
write_file() {
    printf '%s\n' "$2" >"$1.new" && mv -f "$1.new" "$1"
}

pids_named() {
    for comm in /proc/[0-9]*/comm; do
        read -r name <"$comm" 2>/dev/null || continue
        [ "$name" = "$1" ] || continue
        p=${comm#/proc/}
        echo "${p%/comm}"
    done
    return 0
}

# program_found NAME: an executable file at NAME (with a slash) or on PATH,
# as exec would find it (a shell's builtin is no program).
program_found() {
    case $1 in */*)
        [ -f "$1" ] && [ -x "$1" ]
        return
        ;;
    esac
    (
        IFS=:
        for dir in $PATH; do
            [ -f "$dir/$1" ] && [ -x "$dir/$1" ] && exit 0
        done
        exit 1
    )
}

on_off() {
    case ${1:-} in
    on | off) return 0 ;;
    *) refuse "usage: $2 (got '${1:-}')" ;;
    esac
}

level() {
    value=
    [ -r "$gpio/$1" ] && read -r value <"$gpio/$1"
    echo "${value:-unset}"
}

# "pid ppid state name" of every process but pid 1, the simulator's own
# (the emulated board's agent or a remote camera's session, and the
# kernel's threads, which the board's /proc shows) and its control commands
# (this one among them) with what they run, camsim-op apart: it acts as
# the key service's caller. One ps reads /proc: a shell's read of each
# entry costs the emulated board seconds, most of them for the kernel's
# threads.
camera_processes() {
    # The stand-in scripts (hotspot.sh, udhcpd) wait in a loop of sleep:
    # their sleep is not a program of the camera, nor is one left to pid 1
    # for its last second by a script that was killed.
    ps -e -o pid=,ppid=,stat=,comm=,args= | awk '
        BEGIN { kthreadd = -1 }
        { pid[NR] = $1; ppid[NR] = $2; state[NR] = substr($3, 1, 1); name[NR] = $4
          args = " "; for (i = 5; i <= NF; i++) args = args $i " "
          if ($2 == 0 && $4 == "kthreadd") kthreadd = $1
          if ($4 ~ /^(sh|ash|bash|dash|busybox)$/ && args ~ /\/ctl\.sh /) control[$1] = 1
          if ($4 == "hotspot.sh" || $4 == "udhcpd") standin[$1] = 1 }
        END {
          for (n = 1; n <= NR; n++) {
              if (pid[n] == 1 || name[n] == "camsim-agent" || name[n] == "camsim-remote" || pid[n] == kthreadd || ppid[n] == kthreadd) continue
              if (pid[n] in control || (name[n] == "sleep" && (ppid[n] in standin || ppid[n] == 1))) continue
              if (name[n] != "camsim-op" && ppid[n] in control) continue
              print pid[n], ppid[n], state[n], name[n]
          }
        }'
}

# first_line FILE: its first line into $line, "" when there is none.
first_line() {
    line=
    [ -r "$1" ] && read -r line <"$1"
    return 0
}

status() {
    first_line "$RUN_POWER"
    power=$line
    first_line "$RUN_BOOTS"
    echo "power: $power (boot $line)"
    first_line "$RUN_CLOCK"
    echo "camera clock: $(date '+%Y-%m-%d %H:%M:%S') (${line:-+0} s from the true time)"
    echo "processes of the camera:"
    echo "    PID  PPID STATE NAME"
    camera_processes | sort -n | while read -r pid ppid state name; do
        printf '  %5s %5s %-5s %s\n' "$pid" "$ppid" "$state" "$name"
    done
    read -r l1 l2 l3 l4 <<LINES
$(facts_gpio led-a-first led-a-second led-b-first led-b-second)
LINES
    a1=$(level "$l1") a2=$(level "$l2") b1=$(level "$l3") b2=$(level "$l4")
    echo "LED pair A ($l1, $l2): ($a1, $a2)  pair B ($l3, $l4): ($b1, $b2)"
    case "$a1 $a2 $b1 $b2" in *unset*) echo "  unset: not written since power-on" ;; esac
    case $(level "$key_line") in
    "$key_pressed") echo "reset key ($key_line): pressed" ;;
    "$key_released") echo "reset key ($key_line): released" ;;
    *) echo "reset key ($key_line): level $(level "$key_line")" ;;
    esac
    # shellcheck disable=SC2046 # od's one number, without its blanks
    set -- $(od -An -tu1 -j "$wifi_enable_offset" -N1 "$RUN_SYSINFO" 2>/dev/null)
    first_line "$RUN_LINK"
    # No link file: nothing simulates the radio (a real camera's own).
    echo "wifi_enable: ${1:-?}  link: ${line:-not simulated, the camera has a radio of its own}"
    flags=
    for flag in $(facts_flags); do
        [ -e "$flag" ] && flags="$flags $flag" || flags="$flags (no ${flag#/tmp/})"
    done
    echo "flag files:$flags"
    echo "NAND (/mnt/nand):"
    # One stat for all the files: "SIZE DAY TIME.NS ZONE PATH".
    stat -c '%s %y %n' /mnt/nand/* /mnt/nand/.[!.]* 2>/dev/null | while read -r size day time _ file; do
        [ -f "$file" ] || continue
        printf '  %-24s %7d B  %s\n' "${file##*/}" "$size" "$day ${time%.*}"
    done
    if [ -s /mnt/nand/watchdog.log ]; then
        echo "watchdog.log (last 5 lines):"
        tail -n 5 /mnt/nand/watchdog.log | sed 's/^/  /'
    else
        echo "watchdog.log: empty or absent"
    fi
}

command=${1:-help}
[ $# -gt 0 ] && shift
# The reset key's line, from the table: read only by the commands that need it.
case $command in status | press | release | hold) key_line=$(facts_gpio reset-key) ;; esac
case $command in
help) usage ;;
status)
    words 0 status "$@"
    status
    ;;
kill)
    words 1 "kill NAME" "$@"
    listed kill "$1" || refuse "kill: '$1' is not a program of the camera"
    pids=$(pids_named "$1")
    [ -n "$pids" ] || {
        echo "no process named $1"
        exit 1
    }
    # shellcheck disable=SC2086 # one pid a word
    kill -9 $pids && echo "killed $1:" $pids
    ;;
press)
    words 0 press "$@"
    write_file "$gpio/$key_line" "$key_pressed" && event key-pressed && echo "key $key_line pressed (level $key_pressed)"
    ;;
release)
    words 0 release "$@"
    write_file "$gpio/$key_line" "$key_released" && event key-released "" && echo "key $key_line released (level $key_released)"
    ;;
hold)
    words 1 "hold SECONDS" "$@"
    in_range hold "$1" || refuse "hold: SECONDS is a number from $(range_of hold), got '$1'"
    write_file "$gpio/$key_line" "$key_pressed"
    event key-pressed
    sleep "$1"
    write_file "$gpio/$key_line" "$key_released"
    event key-released "after $1 s"
    echo "key $key_line held for $1 s"
    ;;
wifi)
    words 1 "wifi on|off" "$@"
    on_off "$1" "wifi on|off"
    if [ "$1" = on ]; then byte='\001' value=1; else byte='\000' value=0; fi
    # shellcheck disable=SC2059 # the byte is the format
    printf "$byte" | dd of="$RUN_SYSINFO" bs=1 seek="$wifi_enable_offset" count=1 conv=notrunc 2>/dev/null &&
        event control wifi_enable "$value" && echo "wifi_enable $1"
    ;;
link)
    words 1 "link up|down" "$@"
    case $1 in
    up | down) write_file "$RUN_LINK" "$1" && event control link "$1" && echo "link $1" ;;
    *) refuse "usage: link up|down (got '$1')" ;;
    esac
    ;;
scan)
    words 1 "scan N" "$@"
    case $1 in *.*) refuse "scan: N is a whole number from $(range_of scan), got '$1'" ;; esac
    in_range scan "$1" || refuse "scan: N is a whole number from $(range_of scan), got '$1'"
    write_file "$RUN_SCAN_RESULT" "$1" && event control scan "$1" && echo "scan result $1"
    ;;
cgireboot)
    words 0 cgireboot "$@"
    # Recorded and answered before the file is there: the watchdog's next
    # pass reboots on it, and the reboot ends this job and its shell, which
    # on a loaded machine had not yet written what comes after.
    event control cgireboot "" && echo "/tmp/cgireboot created" && touch /tmp/cgireboot
    ;;
image)
    words 1 "image on|off" "$@"
    on_off "$1" "image on|off"
    # The same for the removal, which lets a held reboot request through.
    event control image "$1"
    if [ "$1" = on ]; then echo "/tmp/image created" && touch /tmp/image; else echo "/tmp/image removed" && rm -f /tmp/image; fi
    ;;
op)
    case ${1:-} in
    --help) [ $# -eq 1 ] && exec /usr/app/bin/camsim-op --help ;;
    --check) exec /usr/app/bin/camsim-op "$@" ;;
    esac
    # A refusal (a bare op among them) is the runner's own message, and runs nothing.
    /usr/app/bin/camsim-op --check "$@" || exit
    # The runner's output goes to a file, not a pipe: what it starts in the
    # background (hotspot.sh ...) inherits it and would hold a pipe open.
    # The runner also appends it to the console log as it comes.
    output=$(mktemp /tmp/camsim-op.XXXXXX)
    # Ops may overlap: the start and the end carry this shell's pid, unique
    # among the ops running, so that each end finds its own start.
    event op-start "$$" "$*"
    /usr/app/bin/camsim-op --console "$RUN_CONSOLE_LOG" "$@" >"$output" 2>&1
    status=$?
    event op-end "$$" "$status"
    # The answer is what the runner printed: the marked lines of its calls
    # and commands (camsim/core/shell_record.h) are the stream's, not the answer's.
    grep -v "^$(printf '\036')" "$output" || true
    rm -f "$output"
    exit "$status"
    ;;
reboot)
    words 0 reboot "$@"
    if [ "$(cat "$RUN_POWER" 2>/dev/null)" = off ]; then
        # Nothing of the camera runs: the reboot only powers it on.
        event control reboot "(the camera is off: it powers on)"
        echo "the camera was off: it powers on"
    else
        event control reboot ""
    fi
    reboot -f
    ;;
nostart)
    words 2 "nostart NAME on|off" "$@"
    listed nostart "$1" || refuse "nostart: '$1' is not a stand-in program of the watch table"
    on_off "$2" "nostart NAME on|off"
    if [ "$2" = on ]; then touch "$RUN_NOSTART/$1"; else rm -f "$RUN_NOSTART/$1"; fi
    event control nostart "$1 $2"
    if [ "$2" = on ]; then echo "$1 start blocked"; else echo "$1 start allowed"; fi
    ;;
fail)
    words 2 "fail FUNCTION on|off" "$@"
    listed fail "$1" || refuse "fail: '$1' is not a platform function"
    on_off "$2" "fail FUNCTION on|off"
    if [ "$2" = on ]; then touch "$RUN_PLATFORM_FAIL/$1"; else rm -f "$RUN_PLATFORM_FAIL/$1"; fi
    event control fail "$1 $2"
    if [ "$2" = on ]; then echo "$1 fails"; else echo "$1 works"; fi
    ;;
toolfail)
    [ $# -ge 2 ] || refuse "usage: toolfail TOOL [ARG...] on|off"
    tool=$1
    listed toolfail "$tool" || refuse "toolfail: '$tool' is not a tool of the camera's commands"
    shift
    # The last word turns it on or off; the words between are the calls' prefix.
    prefix=
    while [ $# -gt 1 ]; do
        prefix=${prefix:+$prefix }$1
        shift
    done
    on_off "$1" "toolfail TOOL [ARG...] on|off"
    list=$RUN_TOOLFAIL/$tool
    mkdir -p "$RUN_TOOLFAIL"
    others=$(grep -vxF -e "$prefix" "$list" 2>/dev/null) || true
    {
        [ -z "$others" ] || printf '%s\n' "$others"
        [ "$1" = off ] || printf '%s\n' "$prefix"
    } >"$list.new"
    if [ -s "$list.new" ]; then mv -f "$list.new" "$list"; else rm -f "$list.new" "$list"; fi
    event control toolfail "$tool${prefix:+ $prefix} $1"
    if [ "$1" = on ]; then echo "$tool${prefix:+ $prefix} fails"; else echo "$tool${prefix:+ $prefix} works"; fi
    ;;
clock)
    words 1 "clock HH:MM:SS|+SECONDS|-SECONDS" "$@"
    case $1 in
    [+-]*)
        case ${1#?} in '' | *[!0-9]*) refuse "clock: SECONDS is a whole number from $(range_of clock), got '$1'" ;; esac
        in_range clock "${1#+}" || refuse "clock: SECONDS is a whole number from $(range_of clock), got '$1'"
        delta=${1#+}
        ;;
    [01][0-9]:[0-5][0-9]:[0-5][0-9] | 2[0-3]:[0-5][0-9]:[0-5][0-9])
        # Both readings from the camera's clock: today there, at that time.
        delta=$(($(date -d "$1" +%s) - $(date +%s)))
        ;;
    *) refuse "clock: HH:MM:SS (00:00:00 to 23:59:59), +SECONDS or -SECONDS, got '$1'" ;;
    esac
    offset=$(($(clock_offset) + delta))
    if [ "$offset" -lt 0 ]; then text=$offset; else text=+$offset; fi
    if grep -qw camsim.board=1 /proc/cmdline 2>/dev/null; then
        # The board's clock for real; the offset file lets the records keep the true time.
        write_file "$RUN_CLOCK" "$text" && date -s "@$(($(date +%s) + delta))" >/dev/null || exit 1
    else
        # libfaketime in every program of the device reads the offset at each reading.
        [ -n "${FAKETIME_TIMESTAMP_FILE:-}" ] || {
            echo "clock: the camera's clock cannot be moved here: libfaketime is not installed (Debian package libfaketime)" >&2
            exit 1
        }
        write_file "$RUN_CLOCK" "$text" || exit 1
    fi
    event control clock "$1: camera clock $(date '+%Y-%m-%d %H:%M:%S'), $text s from the true time"
    echo "camera clock $(date '+%Y-%m-%d %H:%M:%S') ($text s from the true time)"
    ;;
reseed)
    words 0 reseed "$@"
    # The seed as a new run lays it out; the NAND's other files stay.
    seed="${0%/*}/../seed/nand"
    cp -R "$seed/." /mnt/nand/ && chmod 0755 /mnt/nand/connect_wpa2_aes.sh && sync || exit 1
    names=
    for file in "$seed"/*; do names="$names ${file##*/}"; done
    event control reseed ""
    echo "NAND reseeded:$names"
    ;;
pidof)
    words 1 "pidof NAME" "$@"
    pids_named "$1"
    ;;
run)
    [ $# -ge 1 ] || refuse "usage: run PROGRAM ARG..."
    # The shell's own "exec: not found" would name this script.
    program_found "$1" || {
        echo "run: no such program: $1"
        exit 127
    }
    exec "$@"
    ;;
*)
    refuse "unknown command '$command' (help lists them)"
    ;;
esac
