# End-to-end: the real daemon and buttond in device sandboxes (camsim/),
# every case in a sandbox of its own, all at once: each case on every
# backend, the namespace sandbox (label e2e), the emulated ARM board
# (label e2e-board, camsim/board/README.md) and a desk camera over SSH
# (label e2e-remote, camsim/remote/README.md: the cases a camera can run). Needs root, or a user namespace for a
# normal user (camsim/namespace/launch.sh says which is missing); the board needs
# neither.
set -euo pipefail
# python3: the console the console cases drive; busybox: the controls under the board's userland.
need_packages util-linux iproute2 net-tools psmisc procps python3 busybox libfaketime
cmake --preset host
cmake --build --preset host -j "$(nproc)"
# The board's kernel, BusyBox and strace from Debian's armhf archive, the
# armhf release programs, its root file system's packaged part, and
# camsim-remote in the same armhf build (camsim/remote/build.sh runs the board's).
camsim/remote/build.sh
# Each case starts with the watchdog's fixed 20-second start-up: run them
# side by side. A namespace case mostly sleeps; a board case keeps an
# emulated CPU busy for a good part of its run, so the cases at once follow
# the machine's cores (ctest -L e2e takes every label, e2e-board and
# e2e-remote too, and with them each same_stream test, one console script
# on two backends at once, which counts as two).
# camsim/board/README.md has the stage's times on two cores and on eleven,
# taken before the remote cases came: those add a desk camera (an emulated
# board) for each case a camera can run.
jobs=$(($(nproc) * 3 / 2))
[ "$jobs" -ge 2 ] || jobs=2
[ "$jobs" -le 16 ] || jobs=16
ctest --test-dir build/host -L e2e -j "$jobs" --output-on-failure --timeout 600
