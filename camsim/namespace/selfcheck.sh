#!/bin/sh
# The device sandbox's guards, proven from inside before every boot:
# camsim-init starts nothing of the camera unless this passes.
#   - own pid namespace with camsim-init as pid 1, own /proc
#   - the device's root is the overlay, the host's root is not reachable
#   - reboot, poweroff, halt, shutdown and systemctl resolve to the shim,
#     through PATH and at the real programs' paths, and run the shim
#   - /run is a private tmpfs: no socket of the host's init or bus
#   - /tmp is a tmpfs, /mnt/nand the run's own directory
#   - the network namespace holds exactly lo, eth0, ra0 and p2p0, no route out
#   - /proc/sys/vm/drop_caches is the relay FIFO of camsim-init
failures=0
fail() {
    echo "selfcheck: FAILED: $*"
    failures=$((failures + 1))
}
pass() {
    echo "selfcheck: ok: $*"
}

shim=/usr/local/camsim/bin/power

[ "$(cat /proc/1/comm 2>/dev/null)" = camsim-init ] && pass "pid 1 is camsim-init" ||
    fail "pid 1 is not camsim-init: not the device's own pid namespace and /proc"

# The root is one overlay of the host's /, or (in a user namespace) a tmpfs
# with an overlay of each host directory.
root_type=$(findmnt -n -o FSTYPE /)
if [ "$root_type" = overlay ]; then
    pass "root is the overlay"
elif [ "$root_type" = tmpfs ] && [ "$(findmnt -n -o FSTYPE /usr/bin)" = overlay ] &&
    [ "$(findmnt -n -o FSTYPE /etc)" = overlay ]; then
    pass "root is a tmpfs with overlays"
else
    fail "the root is not the device's overlay"
fi
[ ! -e /.oldroot ] && pass "host root detached" || fail "the host's root is still reachable at /.oldroot"

for name in reboot poweroff halt shutdown systemctl; do
    found=$(command -v "$name")
    [ "$found" = "/usr/local/camsim/bin/$name" ] || {
        fail "$name on PATH is '$found', not the shim"
        continue
    }
    cmp -s "$found" "$shim" || fail "$found is not the shim"
done
for real in /usr/sbin/reboot /usr/sbin/poweroff /usr/sbin/halt /usr/sbin/shutdown /usr/bin/systemctl \
    /sbin/reboot /sbin/poweroff /bin/systemctl; do
    if ! cmp -s "$real" "$shim"; then
        fail "$real is not the shim"
        continue
    fi
    mountpoint -q "$real" || fail "$real is not bound over with the shim"
    # Run only once the file is known to be the shim: the probe must reach it.
    answer=$(CAMSIM_SHIM_PROBE=1 "$real" -f 2>&1)
    [ "$answer" = "camsim shim ${real##*/}" ] || fail "$real -f did not reach the shim (answered '$answer')"
done
[ "$failures" -eq 0 ] && pass "reboot, poweroff, halt, shutdown, systemctl reach the shim"

failures_before_run=$failures
[ "$(findmnt -n -o FSTYPE /run)" = tmpfs ] || fail "/run is not a private tmpfs"
for socket in /run/systemd /run/dbus /run/initctl /var/run/dbus/system_bus_socket; do
    [ ! -e "$socket" ] || fail "$socket is reachable"
done
# Only what the device's own set-up made: ip's netns, mount's utab and the
# cache control's relay (camsim).
extra=
for entry in /run/* /run/.[!.]*; do
    [ -e "$entry" ] || continue
    case ${entry#/run/} in netns | mount | camsim) ;; *) extra="$extra${entry#/run/} " ;; esac
done
[ -z "$extra" ] || fail "/run holds more than the device's own entries: $extra"
[ "$failures" -eq "$failures_before_run" ] && pass "/run is a private tmpfs, no socket of the host's init or bus"

failures_before_tmp=$failures
[ "$(findmnt -n -o FSTYPE /tmp)" = tmpfs ] || fail "/tmp is not a tmpfs"
mountpoint -q /mnt/nand || fail "/mnt/nand is not the run's own directory"
mountpoint -q /sim || fail "/sim is not the run's own directory"
[ "$failures" -eq "$failures_before_tmp" ] && pass "/tmp is a tmpfs, /mnt/nand and /sim the run's own directories"

links=$(ip -o link show | sed 's/^[0-9]*: \([^:@]*\).*/\1/' | sort | tr '\n' ' ')
[ "$links" = "eth0 lo p2p0 ra0 " ] && pass "interfaces: $links" || fail "the network namespace holds '$links'"
[ -z "$(ip route show default)" ] && pass "no default route" || fail "there is a default route"

[ -p /proc/sys/vm/drop_caches ] && [ "$(stat -L -c %d:%i /proc/sys/vm/drop_caches)" = "$(stat -c %d:%i /run/camsim/drop_caches)" ] &&
    pass "drop_caches is relayed and recorded" || fail "/proc/sys/vm/drop_caches is not the relay of camsim-init"

if [ "$failures" -ne 0 ]; then
    echo "selfcheck: $failures guard(s) missing: the camera is not started"
    exit 1
fi
echo "selfcheck: all guards in place"
