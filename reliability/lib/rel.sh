# Shared by the reliability runs (reliability/faults.sh, reliability/soak.sh):
# one device sandbox per run, built on camsim/core/host.sh. Everything the
# camera's programs do happens inside the sandbox; this side only prepares
# the run's directory, sends control lines and reads the records.
#
# A run prints what it sees as it goes and ends with one line per finding:
#     RESULT<TAB>area<TAB>what was tried<TAB>count<TAB>what held
# or, on a failed expectation, "FAILED [run]: ..." with the records, and a
# non-zero status.
# The tables and the run's paths below are read by the scripts that source this.
# shellcheck disable=SC2034

REL_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
REL_PROJECT=$(dirname "$REL_DIR")
# A build of our own, so the runs never race another build of the tree.
export CAMSIM_BUILD=${REL_BUILD:-$REL_PROJECT/build/reliability}
# shellcheck source=camsim/core/host.sh
source "$REL_PROJECT/camsim/core/host.sh"

REL_NAME=${REL_NAME:-run}
REL_PROGRAMS=("${CAMSIM_PROGRAMS[@]}" daily-check-driver)
# shellcheck source=camsim/core/facts.sh
source "$REL_PROJECT/camsim/core/facts.sh"
# Rows 2 to 7 of the watch table (row 1 reboots), and which of them log their restarts.
read -ra REL_ROWS <<<"$(facts_rows -reboot)"
read -ra REL_LOGGING_ROWS <<<"$(facts_rows log -reboot)"

console=
events=
journal=
nand=

rel_build() {
    if [ ! -f "$CAMSIM_BUILD/CMakeCache.txt" ]; then
        cmake -S "$REL_PROJECT" -B "$CAMSIM_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || return 1
    fi
    cmake --build "$CAMSIM_BUILD" -j "$(nproc)" --target "${CAMSIM_PROGRAMS[@]}" daily-check-driver >/dev/null
}

rel_note() { echo "[$REL_NAME] $*"; }

rel_dump() {
    [ -n "$CAMSIM_RUN" ] && [ -d "$CAMSIM_RUN" ] || return 0
    local file
    for file in sim/log/console.log sim/log/events sim/platform/journal nand/watchdog.log sim/rel/clock.log \
        sim/log/power.log launch.log; do
        [ -f "$CAMSIM_RUN/$file" ] || continue
        echo "----- $file (last 60 lines)"
        tail -n 60 "$CAMSIM_RUN/$file" | tr -d '\r'
    done
}

rel_fail() {
    echo "FAILED [$REL_NAME]: $*" >&2
    rel_dump >&2
    exit 1
}

# rel_result AREA TRIED COUNT HELD
rel_result() {
    printf 'RESULT\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4"
}

rel_finish() {
    local rc=$?
    camsim_stop
    exit $rc
}

# Prepares and boots a sandbox (camsim_prepare's options), with the runs'
# device-side scripts in /sim/rel and the daily-check driver beside the
# programs. Both go into the run's own host directory before the boot,
# as camsim_prepare lays out the rest of it.
rel_boot() {
    trap rel_finish EXIT
    trap 'exit 130' INT TERM
    camsim_prepare "$@" || rel_fail "cannot prepare the run directory"
    mkdir "$CAMSIM_RUN/sim/rel"
    cp "$REL_DIR"/device/*.sh "$CAMSIM_RUN/sim/rel/"
    # The daily-check driver is a host build's tool (libfaketime): only for a
    # device that runs this machine's programs.
    [ "$CAMSIM_RUNS_HOST_BUILDS" != 1 ] || cp "$CAMSIM_BUILD/reliability/daily-check-driver" "$CAMSIM_RUN/bin/"
    console=$CAMSIM_RUN$RUN_CONSOLE_LOG
    events=$CAMSIM_RUN$RUN_EVENTS
    journal=$CAMSIM_RUN$RUN_JOURNAL
    nand=$CAMSIM_RUN/nand
    camsim_start || rel_fail "the sandbox did not boot"
}

rel_count() {
    local n
    n=$(camsim_lines "$1" | grep -E -c -- "$2") || true
    echo "${n:-0}"
}

# rel_expect FILE REGEX SECONDS WHAT: waits for a line, prints it.
rel_expect() {
    camsim_wait_for "$1" "$2" "$3" || rel_fail "$4: no line /$2/ in ${1#"$CAMSIM_RUN"/} within $3 s"
}

# rel_wait_count FILE REGEX N SECONDS WHAT: until N lines match.
rel_wait_count() {
    local deadline=$((SECONDS + $4))
    while [ "$(rel_count "$1" "$2")" -lt "$3" ]; do
        [ $SECONDS -lt $deadline ] || rel_fail "$5: fewer than $3 lines /$2/ within $4 s"
        sleep 0.2
    done
}

rel_eq() {
    [ "$1" = "$2" ] || rel_fail "$3: expected '$2', got '$1'"
}

# The watchdog records the pids 20 s after its start (of boot N): its
# start in that boot, not an earlier boot's, comes after the boot's record,
# a moment later on a loaded machine.
rel_wait_armed() {
    local boot=${1:-1} left
    rel_expect_event 40 "boot $boot" boot n="$boot"
    rel_expect_event 10 "the watchdog's start in boot $boot" --after "$RECORD_SEQ" arming
    left=$(awk -v s="$RECORD_TIME" -v n="$EPOCHREALTIME" 'BEGIN { l = s + 21.0 - n; printf "%.2f", (l > 0 ? l : 0) }')
    sleep "$left"
}

rel_ctl() {
    camsim_ctl "$@" || rel_fail "control command '$*' failed"
}

# A device-side script of reliability/device.
rel_dev() {
    local script=$1
    shift
    camsim_ctl run /bin/sh "/sim/rel/$script" "$@"
}

rel_pid() {
    camsim_ctl pidof "$1" | head -n 1
}

# "<VmRSS kB> <anonymous kB but the stack> <stack kB> <descriptors>" of a device pid.
rel_stats() {
    rel_dev probe.sh proc "$1"
}

# What must stay flat: "<anonymous kB but the stack> <descriptors>". VmRSS
# also counts the program's and the C library's code pages, which grow as
# paths run for the first time (the first restart, the first printf), and
# the stack's resident pages depend on where address randomisation put it:
# both are only reported.
rel_flat() {
    local anon fds
    read -r _ anon _ fds <<<"$(rel_stats "$1")"
    echo "$anon $fds"
}

# The lookup's directory stream (opendir's 32 KiB buffer, kept by malloc
# after closedir) is filled as far as /proc's listing reaches, so anonymous
# memory may rise by up to that much with the number of processes at the
# time of a lookup; it cannot grow past it.
REL_DIR_BUFFER_KB=32

# rel_same_footprint BASE NOW WHAT: descriptors equal, anonymous memory
# within the directory buffer of the base.
rel_same_footprint() {
    local base_anon=${1% *} base_fds=${1#* } now_anon=${2% *} now_fds=${2#* }
    [ "$now_fds" = "$base_fds" ] || rel_fail "$3: $base_fds open descriptors at first, $now_fds now"
    [ "$now_anon" -le $((base_anon + REL_DIR_BUFFER_KB)) ] ||
        rel_fail "$3: anonymous memory $base_anon kB at first, $now_anon kB now"
}

rel_zombies() {
    rel_dev probe.sh zombies
}

# --- the events (sim/log/events), asked of their one reader, camsim_records:
# a QUERY is "[--after SEQ] CLASS [FIELD=VALUE | FIELD~REGEX]...", fields
# named as the reader's table names them (name, pid, args ...); a match is
# "SEQ TIME TEXT". Its status above 1 is a question it cannot answer.
rel_records_answered() {
    local rc=$1
    shift
    [ "$rc" -le 1 ] || rel_fail "the records' reader cannot answer '$*' (status $rc)"
}

# rel_expect_event SECONDS WHAT QUERY...: waits for a matching event; its SEQ,
# TIME and line go into RECORD_SEQ, RECORD_TIME and RECORD_LINE.
RECORD_SEQ='' RECORD_TIME='' RECORD_LINE=''
rel_expect_event() {
    local seconds=$1 what=$2 rc=0
    shift 2
    RECORD_LINE=$(camsim_records "$events" wait "$seconds" "$@") || rc=$?
    rel_records_answered "$rc" "$@"
    [ "$rc" = 0 ] || rel_fail "$what: no event '$*' within $seconds s"
    read -r RECORD_SEQ RECORD_TIME _ <<<"$RECORD_LINE"
}

# rel_count_events QUERY...: how many events match.
rel_count_events() {
    local rc=0
    camsim_records "$events" count "$@" || rc=$?
    rel_records_answered "$rc" "$@"
}

# rel_event first|last QUERY...: the line of the first (last) matching event;
# none: nothing.
rel_event() {
    local which=$1 rc=0
    shift
    camsim_records "$events" "$which" "$@" || rc=$?
    rel_records_answered "$rc" "$@"
}

# rel_last_seq QUERY...: the SEQ of the last matching event, 0 when none.
rel_last_seq() {
    local seq
    read -r seq _ <<<"$(rel_event last "$@")"
    echo "${seq:-0}"
}

# Epoch time of the first matching event (as the device stamped it).
rel_event_time() {
    local time
    read -r _ time _ <<<"$(rel_event first "$@")"
    echo "$time"
}
