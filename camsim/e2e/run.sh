#!/usr/bin/env bash
# One end-to-end case in a device sandbox of its own:
#
#     camsim/e2e/run.sh CASE        (ctest -L e2e runs every case, in parallel)
#
# The case boots the simulated camera, acts on it as the web interface, the
# key or a crash would, and asserts on the real console output, the
# simulator's event log, the platform journal and the NAND's files. On a
# failure the records of the run are printed; the sandbox always ends and
# its directories go.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=camsim/core/host.sh
source "$here/../core/host.sh"

[ $# -eq 1 ] || {
    echo "usage: camsim/e2e/run.sh CASE" >&2
    exit 2
}
case_name=$1

# --- assertions

E2E_FAILED=0

dump_records() {
    [ -n "$CAMSIM_RUN" ] && [ -d "$CAMSIM_RUN" ] || return 0
    local file
    for file in sim/log/console.log sim/log/events sim/log/stamped sim/platform/journal "$CAMSIM_NAND_WATCHDOG_LOG" \
        sim/log/power.log sim/log/chimer.log sim/log/hotspot.log sim/log/selfcheck.log launch.log; do
        [ -f "$CAMSIM_RUN/$file" ] || continue
        echo "----- $file"
        tail -n 80 "$CAMSIM_RUN/$file"
    done
    camsim_backend_dump
}

fail() {
    echo "FAIL [$case_name]: $*" >&2
    E2E_FAILED=1
    dump_records >&2
    exit 1
}

note() { echo "[$case_name] $*"; }

console=
events=
journal=

# Seconds a reboot may take until the next boot is recorded, and one
# watchdog pass seen from outside (camsim/README.md, "The backend contract").
reboot_seconds=$CAMSIM_REBOOT_SECONDS
# shellcheck disable=SC2034 # read by the cases
pass_seconds=$CAMSIM_PASS_SECONDS

# slowed BASE MORE: an upper bound (or a lifetime) of BASE seconds, MORE
# seconds wider for each step of the device's slowness (CAMSIM_SLOWNESS).
# Lower bounds are never slowed: they prove the programs' own waits.
slowed() {
    awk -v b="$1" -v m="$2" -v s="$CAMSIM_SLOWNESS" 'BEGIN { printf "%g", b + m * (s - 1) }'
}

# expect FILE REGEX SECONDS WHAT: waits for a line; prints it.
expect() {
    camsim_wait_for "$1" "$2" "$3" || fail "$4: no line /$2/ in ${1#"$CAMSIM_RUN"/} within $3 s"
}

# expect_into VAR FILE REGEX SECONDS WHAT: the same, the line into VAR.
expect_into() {
    local found_
    found_=$(camsim_wait_for "$2" "$3" "$4") || fail "$5: no line /$3/ in ${2#"$CAMSIM_RUN"/} within $4 s"
    printf -v "$1" '%s' "$found_"
}

expect_none() {
    local line
    line=$(camsim_lines "$1" | grep -E -m1 -- "$2") &&
        fail "$3: unexpected line in ${1#"$CAMSIM_RUN"/}: $line"
    return 0
}

count() {
    local n
    n=$(camsim_lines "$1" | grep -E -c -- "$2") || true
    echo "${n:-0}"
}

# wait_count FILE REGEX N SECONDS WHAT: until N lines match.
wait_count() {
    local deadline=$((SECONDS + $4))
    while [ "$(count "$1" "$2")" -lt "$3" ]; do
        [ $SECONDS -lt $deadline ] || fail "$5: fewer than $3 lines /$2/ in ${1#"$CAMSIM_RUN"/} within $4 s"
        sleep 0.2
    done
}

expect_eq() {
    [ "$1" = "$2" ] || fail "$3: expected '$2', got '$1'"
}

# The event records' helpers: expect_event, count_events, event_time ...
# shellcheck source=camsim/e2e/records.sh
source "$here/records.sh"

# Seconds from epoch time A to B, as a decimal.
seconds_between() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'
}

# expect_between VALUE MIN MAX WHAT (decimals)
expect_between() {
    awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }' ||
        fail "$4: $1 s is not within [$2, $3] s"
}

# The watchdog records the pids 20 s after its start (in boot N, default
# 1); act only once it has.
wait_armed() {
    local boot=${1:-1} left
    expect_event $((reboot_seconds + 20)) "boot $boot" boot n="$boot"
    expect_event 10 "the watchdog's start in boot $boot" --after "$RECORD_SEQ" arming
    left=$(awk -v s="$RECORD_TIME" -v n="$EPOCHREALTIME" 'BEGIN { l = s + 21.0 - n; printf "%.2f", (l > 0 ? l : 0) }')
    sleep "$left"
}

# The key service has read the key's reference level.
wait_key_service() {
    expect "$journal" '^GetSysInfo$' 20 "buttond's start-up" >/dev/null
    sleep 0.5
}

ctl() {
    camsim_ctl "$@" || fail "control command '$*' failed"
}

# A host path holding a file of the device's NAND as it is now (none when the
# device has no such file): the run's folder of the NAND's files itself, or a
# copy read through the device when the NAND is an image.
nand_file() {
    if [ -n "$CAMSIM_NAND_FILES" ]; then
        echo "$CAMSIM_RUN/$CAMSIM_NAND_FILES/$1"
        return 0
    fi
    local copy=$CAMSIM_RUN/nand-read/$1
    mkdir -p "${copy%/*}"
    rm -f "$copy"
    if camsim_nand_cat "$1" >"$copy.new" 2>/dev/null; then mv -f "$copy.new" "$copy"; else rm -f "$copy.new"; fi
    echo "$copy"
}

device_mac() {
    camsim_ctl run cat "/sys/class/net/$1/address" | tr 'a-f' 'A-F'
}

# --- the run

[ -f "$here/cases/$case_name.sh" ] || {
    echo "no case $case_name in $here/cases" >&2
    exit 2
}

# A case whose needs the backend does not meet is skipped before anything
# of the run is made (e2e/needs). CAMSIM_E2E_PROVIDES stands in for the
# backend's CAMSIM_PROVIDES in the skip's own test only (needs_test.sh).
# shellcheck source=camsim/e2e/needs.sh
source "$here/needs.sh"
provides=" ${CAMSIM_E2E_PROVIDES-${CAMSIM_PROVIDES[*]}} "
skipped=0
while read -r need; do
    [[ $provides == *" $need "* ]] && continue
    echo "SKIP [$case_name]: needs $need: $(need_reason "$need")"
    skipped=1
done < <(case_needs "$here/cases/$case_name.sh")
[ $skipped = 0 ] || exit "$E2E_SKIP_STATUS"

finish() {
    local rc=$?
    declare -F case_cleanup >/dev/null && case_cleanup
    camsim_stop
    [ $rc -eq 0 ] && [ "$E2E_FAILED" -eq 0 ] && echo "PASS [$case_name]"
    exit $rc
}
trap finish EXIT
trap 'exit 130' INT TERM

# shellcheck source=/dev/null
source "$here/cases/$case_name.sh"
# A case that drives the console boots its sandbox through it.
if [ "${CASE_USES_CONSOLE:-0}" = 1 ]; then
    run_case
    exit 0
fi
prepare_options=()
declare -F case_options >/dev/null && read -r -a prepare_options <<<"$(case_options)"
camsim_prepare "${prepare_options[@]}" || fail "cannot prepare the run directory"
# shellcheck disable=SC2034 # read by the cases
console=$CAMSIM_RUN$RUN_CONSOLE_LOG
events=$CAMSIM_RUN$RUN_EVENTS
journal=$CAMSIM_RUN$RUN_JOURNAL
camsim_start || fail "the sandbox did not boot"
run_case
