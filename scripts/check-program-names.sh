#!/usr/bin/env bash
# Fails if a built program other than buttond holds one of the watch table's
# names in its own name. The watchdog finds its programs by a substring of
# /proc/N/stat, which carries the command name, so such a program running on
# the device ("keyboard-tool" holds "boa") would be taken for a supervised
# one. The stand-ins of the other six rows are one program, camsim-standin,
# copied under those names inside the device only.
#
#     scripts/check-program-names.sh BUILD_DIR...
set -euo pipefail
# shellcheck source=camsim/core/facts.sh
source "$(dirname "$0")/../camsim/core/facts.sh"
# shellcheck disable=SC2119 # every row
read -ra supervised <<<"$(facts_rows)"
bad=0
[ $# -gt 0 ] || { echo "usage: $0 BUILD_DIR..." >&2; exit 2; }
for dir in "$@"; do
    # A directory that is not there would pass unchecked.
    [ -d "$dir" ] || { echo "$dir: no such build directory" >&2; bad=1; continue; }
    while IFS= read -r program; do
        name=${program##*/}
        for watched in "${supervised[@]}"; do
            [ "$name" = buttond ] && [ "$watched" = buttond ] && continue
            case $name in
            *"$watched"*)
                echo "$program: its name holds the supervised name '$watched'" >&2
                bad=1
                ;;
            esac
        done
    done < <(find "$dir" -type f -perm -u+x -not -path '*/CMakeFiles/*' -not -path '*/googletest/*' -not -name '*.so*')
done
exit $bad
