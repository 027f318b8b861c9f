# shellcheck shell=bash
# The simulator's host side, sourced by the console (camsim/camera.sh), the
# end-to-end cases, the reliability scripts and the benchmarks. Everything
# here stays on the host's side of the device: it prepares the run's
# directory, starts the backend's launcher, reads the device's records and
# sends control lines to the device. It never runs a program of the camera
# and never writes into the device's tree.
#
#   camsim_prepare [--nostart NAME]... [--fail FUNCTION]...   makes $CAMSIM_RUN
#   camsim_start                                              boots it, waits for boot 1
#   camsim_ctl WORD...                                        a control command, its output
#   camsim_stop                                               ends the device, removes $CAMSIM_RUN
#   camsim_wait_for FILE REGEX SECONDS                        waits for a line
#   camsim_records FILE ACTION [--after SEQ] CLASS [FILTER]...  the records' reader
#   camsim_nand_cat NAME                                      a file of the NAND, from the device
#
# Records of a run (camsim/README.md): $CAMSIM_RUN/sim/log/{console.log,
# stamped,events,power.log,chimer.log,hotspot.log,drop_caches,selfcheck.log},
# the platform's $CAMSIM_RUN/sim/platform/{journal,gpio/*,sysinfo}; their
# paths are read from camsim/core/run_paths ($CAMSIM_RUN$RUN_EVENTS ...).
#
# The backend is CAMSIM_BACKEND (default namespace): the folder of that name
# beside core/, whose backend.sh fulfils the contract in camsim/README.md.
# Nothing here knows which backend it runs.

CAMSIM_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CAMSIM_PROJECT=$(dirname "$CAMSIM_DIR")
# The run's paths, RUN_EVENTS ...: the host sees one under /sim at
# "$CAMSIM_RUN$RUN_EVENTS".
# shellcheck source=camsim/core/paths.sh
source "$CAMSIM_DIR/core/paths.sh"

# The backends: every folder of the simulator with a backend.sh, the
# default first.
camsim_backends() {
    local file name list=namespace
    for file in "$CAMSIM_DIR"/*/backend.sh; do
        name=$(basename "$(dirname "$file")")
        [ "$name" = namespace ] || list="$list $name"
    done
    echo "$list"
}

CAMSIM_BACKEND=${CAMSIM_BACKEND:-namespace}
case " $(camsim_backends) " in
*" $CAMSIM_BACKEND "*) ;;
*)
    echo "camsim: CAMSIM_BACKEND is '$CAMSIM_BACKEND': one of $(camsim_backends)" >&2
    # shellcheck disable=SC2317 # exit when run, not sourced
    return 1 2>/dev/null || exit 1
    ;;
esac
CAMSIM_BACKEND_DIR=$CAMSIM_DIR/$CAMSIM_BACKEND
# shellcheck source=camsim/namespace/backend.sh
source "$CAMSIM_BACKEND_DIR/backend.sh"
CAMSIM_RUN=
CAMSIM_LAUNCH_PID=
CAMSIM_CTL_SEQ=0
CAMSIM_CTL_TIMEOUT=${CAMSIM_CTL_TIMEOUT:-120}

# One build directory serves several consoles, test runs and camsim/board/build.sh
# at once: a build holds its lock file alone, a run copying the programs
# out shares it, so no two builds write the same files and no run copies a
# half-written program.
camsim_build_lock_file() { echo "$CAMSIM_BUILD_DIR/.build.lock"; }

# camsim_build_lock -x|-s: takes the lock (waits for it); camsim_build_unlock drops it.
camsim_build_lock() {
    mkdir -p "$CAMSIM_BUILD_DIR" || return 1
    exec {CAMSIM_BUILD_LOCK_FD}>>"$(camsim_build_lock_file)" || return 1
    flock "$1" "$CAMSIM_BUILD_LOCK_FD"
}
camsim_build_unlock() {
    [ -n "${CAMSIM_BUILD_LOCK_FD:-}" ] && exec {CAMSIM_BUILD_LOCK_FD}>&-
    CAMSIM_BUILD_LOCK_FD=
}

# True while another build holds the lock (a later camsim_build waits for it).
camsim_build_busy() {
    [ -f "$(camsim_build_lock_file)" ] || return 1
    ! flock -n -s "$(camsim_build_lock_file)" true
}

# Builds what the backend boots when it is missing or stale.
camsim_build() {
    camsim_backend_build
}

# shellcheck disable=SC2120 # options come from the tests
camsim_prepare() {
    camsim_build_lock -s || return 1
    camsim_prepare_locked "$@"
    local rc=$?
    camsim_build_unlock
    return $rc
}

# shellcheck disable=SC2120 # options come from the tests
camsim_prepare_locked() {
    local program
    for program in "${CAMSIM_PROGRAMS[@]}"; do
        [ -x "$(camsim_program_path "$program")" ] || {
            echo "camsim: $(camsim_program_path "$program") is not built (camsim/camera.sh builds it)" >&2
            return 1
        }
    done
    CAMSIM_RUN=$(mktemp -d "${TMPDIR:-/tmp}/camsim.XXXXXX") || return 1
    mkdir -p "$CAMSIM_RUN"/{bin,nand,root} "$CAMSIM_RUN"{"$RUN_LOG","$RUN_STATE","$RUN_NET","$RUN_GPIO","$RUN_PLATFORM_FAIL","$RUN_CTL_OUT","$RUN_NOSTART"}
    mkfifo -m 0600 "$CAMSIM_RUN$RUN_CTL_FIFO"
    for program in "${CAMSIM_PROGRAMS[@]}"; do
        cp "$(camsim_program_path "$program")" "$CAMSIM_RUN/bin/$program"
    done
    # Conditions from before the first boot: a program that cannot start,
    # a platform call that fails.
    while [ $# -gt 0 ]; do
        case $1 in
        --nostart) : >"$CAMSIM_RUN$RUN_NOSTART/$2" ;;
        --fail) : >"$CAMSIM_RUN$RUN_PLATFORM_FAIL/$2" ;;
        *)
            echo "camsim_prepare: unknown option $1" >&2
            return 1
            ;;
        esac
        shift 2
    done
    camsim_backend_prepare
}

# Starts the launcher in the background and waits until the device has
# booted (its pid 1 records "boot 1" after the self-check passed).
camsim_start() {
    [ -n "$CAMSIM_RUN" ] || camsim_prepare || return 1
    "$CAMSIM_BACKEND_DIR/launch.sh" "$CAMSIM_RUN" >>"$CAMSIM_RUN/launch.log" 2>&1 </dev/null &
    CAMSIM_LAUNCH_PID=$!
    local deadline=$((SECONDS + CAMSIM_BOOT_SECONDS))
    local rc
    while [ $SECONDS -lt $deadline ]; do
        # A second at a time, so that a launcher that ends is seen within one.
        # In a subshell: a function's redirection holds in this shell while it
        # runs, and would swallow what a trap that ends the caller says.
        rc=0
        (camsim_records "$CAMSIM_RUN$RUN_EVENTS" wait 1 boot n=1) >/dev/null || rc=$?
        [ $rc = 0 ] && return 0
        [ $rc = 1 ] || {
            echo "camsim: the records' reader failed (status $rc)" >&2
            return 1
        }
        if ! kill -0 "$CAMSIM_LAUNCH_PID" 2>/dev/null; then
            echo "camsim: the device did not start:" >&2
            cat "$CAMSIM_RUN/launch.log" "$CAMSIM_RUN$RUN_SELFCHECK_LOG" "$CAMSIM_RUN$RUN_EVENTS" 2>/dev/null | sed 's/^/  /' >&2
            CAMSIM_LAUNCH_PID=
            return 1
        fi
    done
    echo "camsim: no boot within $CAMSIM_BOOT_SECONDS s" >&2
    return 1
}

# One control line to the device's pid 1; prints the command's output and
# returns its exit status (137 when a reboot ended it).
camsim_ctl() {
    [ -n "$CAMSIM_LAUNCH_PID" ] || {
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
    CAMSIM_CTL_SEQ=$((CAMSIM_CTL_SEQ + 1))
    local id="h$$-$BASHPID-$CAMSIM_CTL_SEQ"
    local out="$CAMSIM_RUN$RUN_CTL_OUT/$id"
    # A FIFO opened for writing blocks while nobody reads it: bounded.
    if ! timeout 5 bash -c 'printf "%s\n" "$1" >"$2"' _ "$id $*" "$CAMSIM_RUN$RUN_CTL_FIFO"; then
        echo "camsim: the device does not take control lines" >&2
        return 1
    fi
    local deadline=$((SECONDS + CAMSIM_CTL_TIMEOUT))
    while [ ! -e "$out.rc" ]; do
        if [ $SECONDS -ge $deadline ] || ! kill -0 "$CAMSIM_LAUNCH_PID" 2>/dev/null; then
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
camsim_stop() {
    if [ -n "$CAMSIM_LAUNCH_PID" ]; then
        # A device that has ended already holds the FIFO no more: opening it
        # for writing would block, so only a running one is asked.
        if kill -0 "$CAMSIM_LAUNCH_PID" 2>/dev/null; then
            timeout 2 bash -c 'printf "quit quit\n" >"$1"' _ "$CAMSIM_RUN$RUN_CTL_FIFO" 2>/dev/null
        fi
        local tenths=$((CAMSIM_STOP_SECONDS * 10))
        for _ in $(seq "$tenths"); do
            kill -0 "$CAMSIM_LAUNCH_PID" 2>/dev/null || break
            sleep 0.1
        done
        # The backend's launcher takes every process of the device along when it
        # is killed.
        if kill -0 "$CAMSIM_LAUNCH_PID" 2>/dev/null; then
            echo "camsim: the device did not end within $((tenths / 10)) s of quit: its launcher is killed" >&2
            kill -KILL "$CAMSIM_LAUNCH_PID" 2>/dev/null
        fi
        wait "$CAMSIM_LAUNCH_PID" 2>/dev/null
        CAMSIM_LAUNCH_PID=
        camsim_backend_ended
    fi
    if [ -n "$CAMSIM_RUN" ] && [ -d "$CAMSIM_RUN" ]; then
        rm -rf --one-file-system -- "$CAMSIM_RUN" ||
            echo "camsim: cannot remove $CAMSIM_RUN" >&2
    fi
    CAMSIM_RUN=
}

# A file of the device's /mnt/nand, read where it is.
camsim_nand_cat() {
    camsim_backend_nand_cat "$1"
}

# The lines of a record file without carriage returns: the key service ends
# its console lines in "\n\r", so the next line would start with one.
camsim_lines() {
    [ -f "$1" ] && tr -d '\r' <"$1"
}

# The one reader of the event records (SEQ<TAB>TIME<TAB>CLASS<TAB>FIELDS),
# one process per question: ACTION count, first, last, all or "wait
# SECONDS"; FILTER FIELD=VALUE or FIELD~REGEX on one field of CLASS; each
# match printed as "SEQ TIME TEXT" (camsim/console/vocabulary.py). Status 1:
# nothing within the wait; 2: a question it cannot answer.
camsim_records() {
    "${CAMSIM_PYTHON:-python3}" -B "$CAMSIM_DIR/console/vocabulary.py" "$@"
}

# Waits up to SECONDS (a decimal) for a line of FILE matching the extended
# REGEX; prints the first such line.
camsim_wait_for() {
    local file=$1 regex=$2 seconds=$3
    local deadline
    deadline=$(awk -v now="$EPOCHREALTIME" -v s="$seconds" 'BEGIN { printf "%.3f", now + s }')
    while :; do
        camsim_lines "$file" | grep -E -m1 -- "$regex" && return 0
        awk -v now="$EPOCHREALTIME" -v d="$deadline" 'BEGIN { exit !(now < d) }' || return 1
        sleep 0.05
    done
}
