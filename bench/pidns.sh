#!/usr/bin/env bash
# pidns.sh COUNT NAME COMMAND [ARG...]
# Runs COMMAND in a new PID namespace (with its own /proc) that holds COUNT
# sleeping processes started first and then two processes called NAME (copies
# of sleep), so NAME is held by the last entries of /proc. The namespace and
# everything in it end when COMMAND ends. Needs root (unshare).
set -euo pipefail

if [ $# -lt 3 ]; then
    echo "usage: $0 COUNT NAME COMMAND [ARG...]" >&2
    exit 2
fi

if [ "${PIDNS_INSIDE:-}" != 1 ]; then
    scratch=$(mktemp -d /tmp/pidns.XXXXXX)
    trap 'rm -rf "$scratch"' EXIT
    status=0
    PIDNS_INSIDE=1 PIDNS_SCRATCH=$scratch \
        unshare --pid --fork --mount-proc --kill-child -- bash "$0" "$@" || status=$?
    exit "$status"
fi

# From here on this shell is process 1 of the namespace: when it exits the
# kernel kills every process left in it.
count=$1 name=$2
shift 2
cp /bin/sleep "$PIDNS_SCRATCH/$name"
for ((i = 0; i < count; i++)); do
    sleep 86400 &
done
for _ in 1 2; do
    "$PIDNS_SCRATCH/$name" 86400 &
done
# A forked child shows the shell's name until its exec; wait for the last one.
last=$!
until grep -q "($name)" "/proc/$last/stat" 2>/dev/null; do sleep 0.01; done
export PIDNS_TARGET_PID=$last
"$@"
