#!/usr/bin/env bash
# Runs an end-to-end case's command on a desk camera of its own
# (camsim/board/desk.sh run --env: its labgrid environment as CAMSIM_REMOTE):
#
#     camsim/remote/on_desk.sh bash camsim/e2e/run.sh CASE
#
# A case that needs more than any camera can meet (remote.sh) is handed to
# run.sh at once, which skips it, without a desk camera booted for nothing.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
camsim=$(dirname "$here")
[ $# -ge 1 ] || { echo "usage: camsim/remote/on_desk.sh COMMAND... CASE" >&2; exit 2; }
# shellcheck source=camsim/e2e/needs.sh
source "$camsim/e2e/needs.sh"
# shellcheck source=camsim/remote/remote.sh
source "$here/remote.sh"
# A desk camera's environment has a power driver and says its library records its calls.
met=" ${REMOTE_PROVIDES[*]} ${REMOTE_PROVIDES_SWITCHED[*]} ${REMOTE_PROVIDES_FEATURED[*]} "
case_file=$camsim/e2e/cases/${*: -1}.sh
if [ -f "$case_file" ]; then
    while read -r need; do
        [[ $met == *" $need "* ]] || exec "$@"
    done < <(case_needs "$case_file")
fi
exec "$camsim/board/desk.sh" run --env -- "$@"
