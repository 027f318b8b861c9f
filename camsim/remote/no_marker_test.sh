#!/usr/bin/env bash
# A camera without the marker file (a desk camera made with --no-marker) is
# refused, by the launcher and by the console, with the one message, and
# nothing reaches it: its /tmp/camsim is never made.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
camsim=$(dirname "$here")
desk_sh=$camsim/board/desk.sh
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}
work=$(mktemp -d)
desk=$work/desk
# shellcheck disable=SC2317 # the EXIT trap runs it
finish() {
    "$desk_sh" off "$desk" >/dev/null 2>&1
    rm -rf --one-file-system -- "$work"
}
trap finish EXIT

"$desk_sh" create "$desk" --no-marker || exit 1
"$desk_sh" on "$desk" || exit 1
"$desk_sh" wait "$desk" "${CAMSIM_DESK_BOOT_SECONDS:-300}" || { echo "FAIL: the desk camera does not answer" >&2; exit 1; }
port=$(cat "$desk/port")
export CAMSIM_BACKEND=remote CAMSIM_REMOTE=root@127.0.0.1:$port
export CAMSIM_REMOTE_IDENTITY=$desk/id_ed25519 CAMSIM_REMOTE_KNOWN_HOSTS=$desk/known_hosts
refusal="camsim remote: refused: $CAMSIM_REMOTE has no /mnt/nand/camsim-test-camera"

camera_has_no_session_dir() {
    local answer
    answer=$(ssh -o BatchMode=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile="$CAMSIM_REMOTE_KNOWN_HOSTS" \
        -i "$CAMSIM_REMOTE_IDENTITY" -p "$port" root@127.0.0.1 \
        'if [ -e /tmp/camsim ]; then echo present; else echo absent; fi' </dev/null) ||
        { fail "$1: cannot ask the camera"; return; }
    [ "$answer" = absent ] || fail "$1: the camera's /tmp/camsim is $answer"
}

# The launcher itself, on a prepared run.
(
    # shellcheck source=camsim/core/host.sh
    source "$camsim/core/host.sh"
    TMPDIR=$work camsim_prepare || exit 3
    rc=0
    "$here/launch.sh" "$CAMSIM_RUN" >"$work/launch.out" 2>&1 || rc=$?
    rm -rf --one-file-system -- "$CAMSIM_RUN"
    exit $rc
)
rc=$?
[ $rc = 1 ] || fail "the launcher: status $rc, not 1: $(cat "$work/launch.out" 2>/dev/null)"
grep -q -F -- "$refusal" "$work/launch.out" || fail "the launcher: no refusal '$refusal' in: $(cat "$work/launch.out")"
camera_has_no_session_dir "the launcher"

# The console: the session does not start, and says why.
rc=0
TMPDIR=$work "$camsim/camera.sh" --no-build --remote "$CAMSIM_REMOTE" </dev/null >"$work/console.out" 2>&1 || rc=$?
[ $rc != 0 ] || fail "the console: status 0"
grep -q -F -- "$refusal" "$work/console.out" || fail "the console: no refusal in: $(tail -n 20 "$work/console.out")"
camera_has_no_session_dir "the console"

[ $failed = 0 ] && echo "no marker: refused, nothing copied"
exit $failed
