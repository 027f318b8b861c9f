#!/usr/bin/env bash
# The cases' needs (e2e/needs), no device:
#   needs_test.sh cases   each case declares in CASE_NEEDS exactly the needs
#                         its controls and options show, and every backend
#                         provides only needs of the table;
#   needs_test.sh skip    run.sh skips a case whose needs the backend lacks,
#                         naming each, before anything of a run is made.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=camsim/e2e/needs.sh
source "$here/needs.sh"
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}
known=" $(needs_rows | cut -d' ' -f1 | paste -sd' ') "
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

check_cases() {
    local file name declared used need
    # What the reader sees in a case's text: a line ~ the needs it shows.
    local text expected
    while IFS='~' read -r text expected; do
        printf '%s\n' "$text" >"$work/sample.sh"
        used=$(case_uses "$work/sample.sh" | paste -sd' ')
        [ "$used" = "$expected" ] || fail "'$text' shows '$used', not '$expected'"
    done <<'ROWS'
    ctl hold 1 >/dev/null~key
    ctl run true || fail "toolfail"~
case_options() { echo "--fail GetSysInfo"; }~fault
    CAMSIM_CTL_TIMEOUT=30 camsim_ctl op key_poweroff >/dev/null~powercut
    console_type "wifi on"~link
clock +60|0|^camera clock~clock
    # ctl reseed, in a comment~
ROWS
    for file in "$here"/cases/*.sh; do
        name=$(basename "$file" .sh)
        grep -q -E '^CASE_NEEDS=' "$file" || fail "$name: no CASE_NEEDS line"
        declared=$(case_needs "$file" | paste -sd' ')
        used=$(case_uses "$file" | paste -sd' ')
        [ "$declared" = "$used" ] || fail "$name: CASE_NEEDS=\"$declared\", its controls need \"$used\" (in e2e/needs' order)"
    done
    local script backend provides
    for script in "$here"/../*/backend.sh; do
        backend=$(basename "$(dirname "$script")")
        # shellcheck source=camsim/core/host.sh
        provides=$(CAMSIM_BACKEND=$backend && source "$here/../core/host.sh" >/dev/null 2>&1 && echo "${CAMSIM_PROVIDES[*]}")
        for need in $provides; do
            [[ $known == *" $need "* ]] || fail "$backend provides '$need', not a need of e2e/needs"
        done
    done
}

# A case with two needs (fault toolfail) under what a backend provides: the
# lines and the status run.sh gives. No build: a run that began would fail.
check_skip() {
    local provided lines rc out
    while IFS='|' read -r provided lines; do
        mkdir -p "$work/tmp"
        rc=0
        out=$(CAMSIM_E2E_PROVIDES=$provided CAMSIM_BUILD=$work/nobuild TMPDIR=$work/tmp \
            bash "$here/run.sh" toolfail_radio_start 2>"$work/err") || rc=$?
        local expected=
        for need in $lines; do
            expected+="SKIP [toolfail_radio_start]: needs $need: $(need_reason "$need")"$'\n'
        done
        [ "$out" = "${expected%$'\n'}" ] || fail "providing '$provided': printed '$out'"
        [ "$rc" = "$E2E_SKIP_STATUS" ] || fail "providing '$provided': status $rc, not $E2E_SKIP_STATUS"
        [ ! -s "$work/err" ] || fail "providing '$provided': $(cat "$work/err")"
        [ -z "$(ls -A "$work/tmp")" ] || fail "providing '$provided': a run was made: $(ls -A "$work/tmp")"
    done <<'ROWS'
|fault toolfail
fault|toolfail
key clock toolfail console|fault
ROWS
    [ -n "$(need_reason toolfail)" ] || fail "no reason for toolfail"
}

case ${1:-} in
cases) check_cases ;;
skip) check_skip ;;
*)
    echo "usage: needs_test.sh cases|skip" >&2
    exit 2
    ;;
esac
[ $failed = 0 ] && echo "needs: $1 hold"
exit $failed
