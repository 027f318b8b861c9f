#!/usr/bin/env bash
# The table of what each end-to-end case needs of a camera, made from the
# cases' CASE_NEEDS lines and the reasons of camsim/e2e/needs, in the top
# README.md between its two marker lines:
#
#     camsim/remote/needs_table.sh            prints the table
#     camsim/remote/needs_table.sh --check    status 1 when README.md's differs
#     camsim/remote/needs_table.sh --write    puts it into README.md
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
camsim=$(dirname "$here")
readme=$(dirname "$camsim")/README.md
# shellcheck source=camsim/e2e/needs.sh
source "$camsim/e2e/needs.sh"
readonly BEGIN="<!-- the cases' needs, made by camsim/remote/needs_table.sh -->"
readonly END="<!-- end of the cases' needs -->"
# shellcheck source=camsim/remote/remote.sh
source "$here/remote.sh"
readonly ANY_CAMERA=" ${REMOTE_PROVIDES[*]} " SWITCHED=" ${REMOTE_PROVIDES_SWITCHED[*]} " FEATURED=" ${REMOTE_PROVIDES_FEATURED[*]} "

table() {
    local file name needs need lacking switched featured uses reason
    echo "| need | a camera meets it | why one may not |"
    echo "|---|---|---|"
    while read -r need uses reason; do
        if [[ $ANY_CAMERA == *" $need "* ]]; then on=always
        elif [[ $SWITCHED == *" $need "* ]]; then on="with a labgrid power driver"
        elif [[ $FEATURED == *" $need "* ]]; then on="when its labgrid target has the feature \`$need\`"
        else on=never
        fi
        echo "| \`$need\` | $on | $reason |"
    done < <(needs_rows)
    echo
    echo "| case | needs | on your camera |"
    echo "|---|---|---|"
    for file in "$camsim"/e2e/cases/*.sh; do
        name=$(basename "$file" .sh)
        needs=$(case_needs "$file" | paste -sd' ')
        lacking='' switched=0 featured=''
        for need in $needs; do
            if [[ $SWITCHED == *" $need "* ]]; then switched=1
            elif [[ $FEATURED == *" $need "* ]]; then featured+="${featured:+, }\`$need\`"
            elif [[ $ANY_CAMERA != *" $need "* ]]; then lacking+="${lacking:+, }$need"
            fi
        done
        if [ -n "$lacking" ]; then on="skipped: $lacking"
        else
            on=runs
            [ $switched = 0 ] || on+=" with a labgrid power driver"
            if [ -n "$featured" ]; then
                [ $switched = 0 ] || on+=" and"
                on+=" when its labgrid target has the feature $featured"
            fi
        fi
        echo "| \`$name\` | ${needs:-none} | $on |"
    done
}

in_readme() { sed -n "\\|^$BEGIN\$|,\\|^$END\$|p" "$readme" | sed '1d;$d'; }

case ${1:-} in
"") table ;;
--check)
    diff <(in_readme) <(table) >/dev/null || {
        echo "FAIL: README.md's table of the cases' needs is not the cases' (camsim/remote/needs_table.sh --write)" >&2
        diff <(in_readme) <(table) >&2
        exit 1
    }
    echo "needs table: README.md holds every case's needs"
    ;;
--write)
    grep -q -x -F "$BEGIN" "$readme" && grep -q -x -F "$END" "$readme" || {
        echo "needs_table.sh: README.md has no marker lines" >&2
        exit 1
    }
    { sed "\\|^$BEGIN\$|q" "$readme"; table; sed -n "\\|^$END\$|,\$p" "$readme"; } >"$readme.new"
    mv -f "$readme.new" "$readme"
    ;;
*)
    echo "usage: camsim/remote/needs_table.sh [--check|--write]" >&2
    exit 2
    ;;
esac
