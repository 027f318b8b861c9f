# shellcheck shell=bash
# The needs of the end-to-end cases (the table e2e/needs) and what a case
# declares of them (its CASE_NEEDS="..." line), read without running the
# case: e2e/run.sh skips a case whose needs the backend does not provide,
# needs_test.sh holds each case's declaration to what it uses.
E2E_NEEDS_TABLE=$(dirname "${BASH_SOURCE[0]}")/needs
# run.sh's status for a skipped case (ctest's SKIP_RETURN_CODE, read from here).
# shellcheck disable=SC2034 # read by run.sh and needs_test.sh
E2E_SKIP_STATUS=77

# Prints the table's rows as "NEED USES REASON", in its order.
needs_rows() {
    grep -v -E '^[[:space:]]*(#|$)' "$E2E_NEEDS_TABLE"
}

# need_reason NEED: its reason (nothing for no such need).
need_reason() {
    local need uses reason
    while read -r need uses reason; do
        [ "$need" = "$1" ] && echo "$reason"
    done < <(needs_rows)
}

# case_needs FILE: the case's CASE_NEEDS, one word a line.
case_needs() {
    local line
    line=$(grep -m1 -E '^CASE_NEEDS=' "$1") || return 0
    line=${line#CASE_NEEDS=}
    line=${line//\"/}
    # shellcheck disable=SC2086 # one need a word
    [ -z "$line" ] || printf '%s\n' $line
}

# use_pattern USE: an extended regex of the lines of a case that show USE.
use_pattern() {
    case $1 in
    --*) printf '%s\n' "case_options.*$1\\b" ;;
    op:*) printf '%s\n' "\\bop\\b.*\\b${1#op:}\\b" ;;
    *=*) printf '%s\n' "^[[:space:]]*$1\\b" ;;
    record:*) printf '%s\n' "\\\$\\{?${1#record:}\\b" ;;
    *) printf '%s\n' "(\\bctl|camsim_ctl)[[:space:]]+$1\\b|console_type \"?$1\\b|^$1( [^|]*)?\\|[0-9]+\\|" ;;
    esac
}

# case_uses FILE: the needs the case's text shows, in the table's order:
# the case and the cases' files it sources, without comment lines.
case_uses() {
    local dir text need uses use
    dir=$(dirname "$1")
    text=$(
        cat "$1"
        sed -n -E 's|^source "\$here/cases/([^"]+\.inc)"$|\1|p' "$1" | while read -r inc; do cat "$dir/$inc"; done
    )
    text=$(grep -v -E '^[[:space:]]*#' <<<"$text")
    while read -r need uses _; do
        for use in ${uses//,/ }; do
            if grep -q -E -- "$(use_pattern "$use")" <<<"$text"; then
                echo "$need"
                break
            fi
        done
    done < <(needs_rows)
}
