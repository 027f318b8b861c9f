# shellcheck shell=bash
# Host side of the device sandbox, sourced by the console (sandbox/camera.sh)
# and the end-to-end tests. Everything here stays on the host's side of the
# sandbox: it prepares the run's directory, starts the launcher, reads the
# device's records and sends control lines to the device's pid 1. It never
# runs a program of the camera and never writes into the device's tree.
#
#   sim_prepare [--nostart NAME]... [--fail FUNCTION]...   makes $SIM_RUN
#   sim_start                                              boots it, waits for boot 1
#   sim_ctl WORD...                                        a control command, its output
#   sim_stop                                               ends the device, removes $SIM_RUN
#   sim_wait_for FILE REGEX SECONDS                        waits for a line
#
# Records of a run (sandbox/README.md): $SIM_RUN/sim/log/{console.log,
# stamped,events,power.log,chimer.log,hotspot.log,drop_caches,selfcheck.log},
# the platform's $SIM_RUN/sim/platform/{journal,gpio/*,sysinfo}, the NAND in
# $SIM_RUN/nand.

SIM_SANDBOX=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SIM_PROJECT=$(dirname "$SIM_SANDBOX")
SIM_BUILD=${CAMSIM_BUILD:-$SIM_PROJECT/build/host}
SIM_RUN=
SIM_LAUNCH_PID=
SIM_CTL_SEQ=0
SIM_CTL_TIMEOUT=${SIM_CTL_TIMEOUT:-120}

# Where the build puts each program the device needs.
sim_program_path() {
    case $1 in
    daemon) echo "$SIM_BUILD/watchdog/daemon" ;;
    buttond) echo "$SIM_BUILD/keyservice/$1" ;;
    camsim-init | camsim-standin | camsim-op) echo "$SIM_BUILD/sandbox/$1" ;;
    esac
}
SIM_PROGRAMS=(daemon buttond camsim-op camsim-init camsim-standin)

# Configures and builds the host build when a program is missing or stale.
sim_build() {
    if [ ! -f "$SIM_BUILD/CMakeCache.txt" ]; then
        cmake -S "$SIM_PROJECT" -B "$SIM_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || return 1
    fi
    cmake --build "$SIM_BUILD" -j "$(nproc)" --target "${SIM_PROGRAMS[@]}" >/dev/null || return 1
}

# shellcheck disable=SC2120 # options come from the tests
sim_prepare() {
    local program
    for program in "${SIM_PROGRAMS[@]}"; do
        [ -x "$(sim_program_path "$program")" ] || {
            echo "camsim: $(sim_program_path "$program") is not built (sandbox/camera.sh builds it)" >&2
            return 1
        }
    done
    SIM_RUN=$(mktemp -d "${TMPDIR:-/tmp}/camsim.XXXXXX") || return 1
    mkdir -p "$SIM_RUN"/{bin,nand,root} "$SIM_RUN"/sim/{log,state,net,platform/gpio,platform/fail,ctl/out,ctl/nostart}
    mkfifo -m 0600 "$SIM_RUN/sim/ctl/fifo"
    for program in "${SIM_PROGRAMS[@]}"; do
        cp "$(sim_program_path "$program")" "$SIM_RUN/bin/$program"
    done
    # Conditions from before the first boot: a program that cannot start,
    # a platform call that fails.
    while [ $# -gt 0 ]; do
        case $1 in
        --nostart) : >"$SIM_RUN/sim/ctl/nostart/$2" ;;
        --fail) : >"$SIM_RUN/sim/platform/fail/$2" ;;
        *)
            echo "sim_prepare: unknown option $1" >&2
            return 1
            ;;
        esac
        shift 2
    done
}

# Starts the launcher in the background and waits until the device has
# booted (its pid 1 records "boot 1" after the self-check passed).
sim_start() {
    [ -n "$SIM_RUN" ] || sim_prepare || return 1
    "$SIM_SANDBOX/launch.sh" "$SIM_RUN" >>"$SIM_RUN/launch.log" 2>&1 </dev/null &
    SIM_LAUNCH_PID=$!
    local deadline=$((SECONDS + 30))
    while [ $SECONDS -lt $deadline ]; do
        grep -q ' boot 1$' "$SIM_RUN/sim/log/events" 2>/dev/null && return 0
        if ! kill -0 "$SIM_LAUNCH_PID" 2>/dev/null; then
            echo "camsim: the sandbox did not start:" >&2
            cat "$SIM_RUN/launch.log" "$SIM_RUN/sim/log/selfcheck.log" "$SIM_RUN/sim/log/events" 2>/dev/null | sed 's/^/  /' >&2
            SIM_LAUNCH_PID=
            return 1
        fi
        sleep 0.1
    done
    echo "camsim: no boot within 30 s" >&2
    return 1
}

# One control line to the device's pid 1; prints the command's output and
# returns its exit status (137 when a reboot ended it).
sim_ctl() {
    [ -n "$SIM_LAUNCH_PID" ] || {
        echo "camsim: no device running" >&2
        return 1
    }
    local word
    for word in "$@"; do
        case $word in
        "" | *[[:space:]]*)
            echo "camsim: control words are single words without blanks: '$word'" >&2
            return 2
            ;;
        esac
    done
    SIM_CTL_SEQ=$((SIM_CTL_SEQ + 1))
    local id="h$$-$BASHPID-$SIM_CTL_SEQ"
    local out="$SIM_RUN/sim/ctl/out/$id"
    # A FIFO opened for writing blocks while nobody reads it: bounded.
    if ! timeout 5 bash -c 'printf "%s\n" "$1" >"$2"' _ "$id $*" "$SIM_RUN/sim/ctl/fifo"; then
        echo "camsim: the device does not take control lines" >&2
        return 1
    fi
    local deadline=$((SECONDS + SIM_CTL_TIMEOUT))
    while [ ! -e "$out.rc" ]; do
        if [ $SECONDS -ge $deadline ] || ! kill -0 "$SIM_LAUNCH_PID" 2>/dev/null; then
            cat "$out.out" 2>/dev/null
            echo "camsim: no answer to '$*'" >&2
            return 1
        fi
        sleep 0.05
    done
    cat "$out.out" 2>/dev/null
    local rc
    rc=$(cat "$out.rc")
    rm -f "$out.out" "$out.rc"
    return "$rc"
}

# Ends every process of the device and removes the run's directory.
sim_stop() {
    if [ -n "$SIM_LAUNCH_PID" ]; then
        # A device that has ended already holds the FIFO no more: opening it
        # for writing would block, so only a running one is asked.
        if kill -0 "$SIM_LAUNCH_PID" 2>/dev/null; then
            timeout 2 bash -c 'printf "quit quit\n" >"$1"' _ "$SIM_RUN/sim/ctl/fifo" 2>/dev/null
        fi
        for _ in $(seq 50); do
            kill -0 "$SIM_LAUNCH_PID" 2>/dev/null || break
            sleep 0.1
        done
        # unshare's child is the device's pid 1 and dies with it
        # (--kill-child), taking every process of the device along.
        if kill -0 "$SIM_LAUNCH_PID" 2>/dev/null; then
            kill -KILL "$SIM_LAUNCH_PID" 2>/dev/null
        fi
        wait "$SIM_LAUNCH_PID" 2>/dev/null
        SIM_LAUNCH_PID=
    fi
    if [ -n "$SIM_RUN" ] && [ -d "$SIM_RUN" ]; then
        rm -rf --one-file-system -- "$SIM_RUN"
    fi
    SIM_RUN=
}

# The lines of a record file without carriage returns: the key service ends
# its console lines in "\n\r", so the next line would start with one.
sim_lines() {
    [ -f "$1" ] && tr -d '\r' <"$1"
}

# Waits up to SECONDS (a decimal) for a line of FILE matching the extended
# REGEX; prints the first such line.
sim_wait_for() {
    local file=$1 regex=$2 seconds=$3
    local deadline
    deadline=$(awk -v now="$EPOCHREALTIME" -v s="$seconds" 'BEGIN { printf "%.3f", now + s }')
    while :; do
        sim_lines "$file" | grep -E -m1 -- "$regex" && return 0
        awk -v now="$EPOCHREALTIME" -v d="$deadline" 'BEGIN { exit !(now < d) }' || return 1
        sleep 0.05
    done
}
