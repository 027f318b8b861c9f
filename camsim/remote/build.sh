#!/usr/bin/env bash
# Builds what a session uploads to a camera: the board's armhf release build
# (camsim/board/build.sh, which also builds the host's camsim-event) and
# camsim-remote in that same build:
#
#     camsim/remote/build.sh [BUILD_DIR]      (default build/board)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
project=$(cd "$here/../.." && pwd)
build=$(realpath -m "${1:-$project/build/board}")
"$project/camsim/board/build.sh" "$build"
# The same lock as the board's build: no run copies a half-written program.
exec {lock}>>"$build/.build.lock"
if ! flock -n "$lock"; then
    echo "remote build: another build of $build runs: waiting for it" >&2
    flock "$lock"
fi
cmake --build "$build/armhf" -j "$(nproc)" --target camsim-remote >/dev/null
echo "remote build: camsim-remote in $build/armhf"
