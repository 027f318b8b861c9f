# End-to-end: the real daemon and buttond in device sandboxes (sandbox/),
# every case in a sandbox of its own, all at once. Needs root, or a user
# namespace for a normal user (sandbox/launch.sh says which is missing).
set -euo pipefail
# python3: the console the console cases drive; busybox: the controls under the board's userland.
need_packages util-linux iproute2 net-tools psmisc procps python3 busybox
cmake --preset host
cmake --build --preset host -j "$(nproc)"
# Each case starts with the watchdog's fixed 20-second start-up: run them
# side by side.
ctest --test-dir build/host -L e2e -j 16 --output-on-failure --timeout 300
