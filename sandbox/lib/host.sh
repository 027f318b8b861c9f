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
#   sim_nand_cat NAME                                      a file of the NAND, from the device
#
# Records of a run (sandbox/README.md): $SIM_RUN/sim/log/{console.log,
# stamped,events,power.log,chimer.log,hotspot.log,drop_caches,selfcheck.log},
# the platform's $SIM_RUN/sim/platform/{journal,gpio/*,sysinfo}, the NAND in
# $SIM_RUN/nand.
#
# The backend is CAMSIM_BACKEND: "namespace" (the default, sandbox/launch.sh)
# or "board", the emulated ARM board (board/launch.sh, board/README.md),
# whose programs come from the armhf build in CAMSIM_BOARD_BUILD (default
# build/board, made by board/build.sh) and whose NAND is an image file, read
# through the device (sim_nand_cat).

SIM_SANDBOX=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SIM_PROJECT=$(dirname "$SIM_SANDBOX")
SIM_BACKEND=${CAMSIM_BACKEND:-namespace}
case $SIM_BACKEND in
namespace) SIM_BUILD=${CAMSIM_BUILD:-$SIM_PROJECT/build/host} ;;
board) SIM_BUILD=${CAMSIM_BOARD_BUILD:-$SIM_PROJECT/build/board} ;;
*)
    echo "camsim: CAMSIM_BACKEND is '$SIM_BACKEND': namespace or board" >&2
    # shellcheck disable=SC2317 # exit when run, not sourced
    return 1 2>/dev/null || exit 1
    ;;
esac
SIM_RUN=
SIM_LAUNCH_PID=
SIM_CTL_SEQ=0
SIM_CTL_TIMEOUT=${SIM_CTL_TIMEOUT:-120}

# Where the build puts each program the device needs.
sim_program_path() {
    local dir=$SIM_BUILD
    [ "$SIM_BACKEND" = board ] && dir=$SIM_BUILD/armhf
    case $1 in
    daemon) echo "$dir/watchdog/daemon" ;;
    buttond) echo "$dir/keyservice/$1" ;;
    camsim-init | camsim-standin | camsim-op) echo "$dir/sandbox/$1" ;;
    camsim-agent | camsim-date) echo "$dir/board/$1" ;;
    camsim-shell-record) echo "$dir/sandbox/$1.so" ;;
    esac
}
# camsim-shell-record: the shell commands' recorder, preloaded into the
# device's processes (sandbox/shell_record.h).
SIM_PROGRAMS=(daemon buttond camsim-op camsim-init camsim-standin camsim-shell-record)
# The board has BusyBox init for pid 1, and the simulator's agent beside it.
[ "$SIM_BACKEND" = board ] && SIM_PROGRAMS=(daemon buttond camsim-op camsim-standin camsim-agent camsim-date camsim-shell-record)
# Seconds from the launcher's start to the first boot: the emulated board
# boots its kernel first, slower still when many share the machine's cores.
SIM_BOOT_SECONDS=30
[ "$SIM_BACKEND" = board ] && SIM_BOOT_SECONDS=${CAMSIM_BOARD_BOOT_SECONDS:-240}

# One build directory serves several consoles, test runs and board/build.sh
# at once: a build holds its lock file alone, a run copying the programs
# out shares it, so no two builds write the same files and no run copies a
# half-written program.
sim_build_lock_file() { echo "$SIM_BUILD/.build.lock"; }

# sim_build_lock -x|-s: takes the lock (waits for it); sim_build_unlock drops it.
sim_build_lock() {
    mkdir -p "$SIM_BUILD" || return 1
    exec {SIM_BUILD_LOCK_FD}>>"$(sim_build_lock_file)" || return 1
    flock "$1" "$SIM_BUILD_LOCK_FD"
}
sim_build_unlock() {
    [ -n "${SIM_BUILD_LOCK_FD:-}" ] && exec {SIM_BUILD_LOCK_FD}>&-
    SIM_BUILD_LOCK_FD=
}

# True while another build holds the lock (a later sim_build waits for it).
sim_build_busy() {
    [ -f "$(sim_build_lock_file)" ] || return 1
    ! flock -n -s "$(sim_build_lock_file)" true
}

# Configures and builds the host build when a program is missing or stale;
# for the board, everything it boots (board/build.sh, which takes the lock itself).
sim_build() {
    if [ "$SIM_BACKEND" = board ]; then
        "$SIM_PROJECT/board/build.sh" "$SIM_BUILD" >/dev/null || return 1
        return 0
    fi
    sim_build_lock -x || return 1
    local rc=0
    if [ ! -f "$SIM_BUILD/CMakeCache.txt" ]; then
        if [ "$SIM_BUILD" = "$SIM_PROJECT/build/host" ]; then
            (cd "$SIM_PROJECT" && cmake --preset host >/dev/null) || rc=1
        else
            cmake -S "$SIM_PROJECT" -B "$SIM_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || rc=1
        fi
    fi
    [ $rc = 0 ] && { cmake --build "$SIM_BUILD" -j "$(nproc)" --target "${SIM_PROGRAMS[@]}" >/dev/null || rc=1; }
    sim_build_unlock
    return $rc
}

# shellcheck disable=SC2120 # options come from the tests
sim_prepare() {
    sim_build_lock -s || return 1
    sim_prepare_locked "$@"
    local rc=$?
    sim_build_unlock
    return $rc
}

# shellcheck disable=SC2120 # options come from the tests
sim_prepare_locked() {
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
    if [ "$SIM_BACKEND" = board ]; then
        "$SIM_PROJECT/board/prepare.sh" "$SIM_RUN" "$SIM_BUILD" || return 1
    fi
}

# Starts the launcher in the background and waits until the device has
# booted (its pid 1 records "boot 1" after the self-check passed).
sim_start() {
    [ -n "$SIM_RUN" ] || sim_prepare || return 1
    local launcher=$SIM_SANDBOX/launch.sh
    [ "$SIM_BACKEND" = board ] && launcher=$SIM_PROJECT/board/launch.sh
    "$launcher" "$SIM_RUN" >>"$SIM_RUN/launch.log" 2>&1 </dev/null &
    SIM_LAUNCH_PID=$!
    local deadline=$((SECONDS + SIM_BOOT_SECONDS))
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
    echo "camsim: no boot within $SIM_BOOT_SECONDS s" >&2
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
        # The board also unmounts its NAND and powers off.
        local tenths=50
        [ "$SIM_BACKEND" = board ] && tenths=150
        for _ in $(seq "$tenths"); do
            kill -0 "$SIM_LAUNCH_PID" 2>/dev/null || break
            sleep 0.1
        done
        # unshare's child is the device's pid 1 and dies with it
        # (--kill-child), taking every process of the device along; the
        # board's emulator dies with its launcher (--pdeathsig).
        if kill -0 "$SIM_LAUNCH_PID" 2>/dev/null; then
            echo "camsim: the device did not end within $((tenths / 10)) s of quit: its launcher is killed" >&2
            kill -KILL "$SIM_LAUNCH_PID" 2>/dev/null
        fi
        wait "$SIM_LAUNCH_PID" 2>/dev/null
        SIM_LAUNCH_PID=
        [ "$SIM_BACKEND" = board ] && sim_end_emulator
    fi
    if [ -n "$SIM_RUN" ] && [ -d "$SIM_RUN" ]; then
        rm -rf --one-file-system -- "$SIM_RUN" ||
            echo "camsim: cannot remove $SIM_RUN" >&2
    fi
    SIM_RUN=
}

# The board's emulator serves the run's sim/ to the board (9p) until it is
# gone, and its end comes a moment after its launcher's (killed with it, or
# by the launcher's trap): the directory must not be removed while it can
# still write there. It is found by the run's own path on its command line.
sim_end_emulator() {
    local cmdline pid arguments
    for cmdline in /proc/[0-9]*/cmdline; do
        mapfile -d '' arguments 2>/dev/null <"$cmdline" || continue
        [[ " ${arguments[*]} " == *" $SIM_RUN/board/vmlinuz "* ]] || continue
        pid=${cmdline#/proc/}
        pid=${pid%/cmdline}
        kill -KILL "$pid" 2>/dev/null
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || continue 2
            sleep 0.1
        done
        echo "camsim: the emulator $pid does not end" >&2
    done
}

# A file of the device's /mnt/nand, read where it is: the namespace
# backend's NAND is the run's nand/ directory, the board's an image that
# only the board's kernel reads (its journal may not be replayed yet).
sim_nand_cat() {
    if [ "$SIM_BACKEND" = board ]; then
        sim_ctl run cat "/mnt/nand/$1"
    else
        cat "$SIM_RUN/nand/$1"
    fi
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
