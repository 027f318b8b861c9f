#!/usr/bin/env bash
# in_view.sh COPY ROOT COMMAND...: runs COMMAND in ROOT inside a private
# mount namespace in which COPY, a worker's copy of the tree (its build/host
# a copy of the host build), stands at ROOT, the path that build was
# configured for. Outside the namespace nothing changes. /tmp is a fresh
# tmpfs inside, so a mutant that writes somewhere else than its test asked
# leaves nothing on the machine (unless ROOT itself lies under /tmp).
set -euo pipefail
[ $# -ge 3 ] || {
    echo "usage: in_view.sh COPY ROOT COMMAND..." >&2
    exit 2
}
copy=$1
root=$2
shift 2

# shellcheck disable=SC2016  # expanded by the inner shell
inner='
set -eu
copy=$1 root=$2
shift 2
mount --bind "$copy" "$root"
case "$root/" in
/tmp/*) ;;
*) mount -t tmpfs -o mode=1777 mutation-tmp /tmp ;;
esac
cd "$root"
exec "$@"
'
if [ "$(id -u)" -eq 0 ]; then
    exec unshare --mount --propagation private -- bash -c "$inner" in_view "$copy" "$root" "$@"
fi
exec unshare --map-root-user --mount --propagation private -- bash -c "$inner" in_view "$copy" "$root" "$@"
