#!/bin/sh
# The emulated board's guards, proven from inside before every boot: the
# agent starts nothing of the camera unless this passes.
#   - this is the board's kernel (its marker on the command line, 32-bit ARM)
#     with BusyBox init as pid 1
#   - reboot, poweroff and halt on PATH are the recording shim
#   - the network holds exactly lo, eth0, ra0 and p2p0, with their fixed
#     addresses and no route
#   - /sim is the run's 9p share, /mnt/nand the ext4 of the run's NAND image,
#     /tmp a tmpfs
#   - /proc/sys/vm/drop_caches is the agent's relay
failures=0
fail() {
    echo "selfcheck: FAILED: $*"
    failures=$((failures + 1))
}
pass() {
    echo "selfcheck: ok: $*"
}

case " $(cat /proc/cmdline) " in
*" camsim.board=1 "*) pass "the board's kernel command line" ;;
*) fail "no board marker on the kernel command line: not the emulated board" ;;
esac
[ "$(uname -m)" = armv7l ] && pass "machine armv7l" || fail "machine is $(uname -m)"
[ "$(readlink /proc/1/exe)" = /bin/busybox ] && pass "pid 1 is BusyBox init" || fail "pid 1 is $(readlink /proc/1/exe)"

shim=/usr/local/camsim/bin/power
for name in reboot poweroff halt; do
    found=$(command -v "$name")
    if [ "$found" != "/usr/local/camsim/bin/$name" ] || ! cmp -s "$found" "$shim"; then
        fail "$name on PATH is '$found', not the shim"
        continue
    fi
    # Run only once the file is known to be the shim: the probe must reach it.
    answer=$(CAMSIM_SHIM_PROBE=1 "$found" -f 2>&1)
    [ "$answer" = "camsim shim $name" ] || fail "$name -f did not reach the shim (answered '$answer')"
done

links=$(ls /sys/class/net | sort | tr '\n' ' ')
[ "$links" = "eth0 lo p2p0 ra0 " ] && pass "interfaces: $links" || fail "the board holds the interfaces '$links'"
for pair in eth0=02:c0:ca:00:00:e0 ra0=02:c0:ca:00:00:a0 p2p0=02:c0:ca:00:00:b0; do
    ifname=${pair%%=*}
    [ "$(cat "/sys/class/net/$ifname/address" 2>/dev/null)" = "${pair#*=}" ] || fail "$ifname has not the address ${pair#*=}"
done
[ -z "$(ip route show)" ] && pass "no route" || fail "there are routes: $(ip route show | tr '\n' ';')"

mounted() { awk -v m="$1" '$2 == m { print $1 " " $3 }' /proc/mounts; }
[ "$(mounted /sim)" = "sim 9p" ] && pass "/sim is the run's share" || fail "/sim is '$(mounted /sim)'"
[ "$(mounted /mnt/nand)" = "/dev/vda ext4" ] && pass "/mnt/nand is the NAND image" || fail "/mnt/nand is '$(mounted /mnt/nand)'"
[ "$(mounted /tmp)" = "tmpfs tmpfs" ] && pass "/tmp is a tmpfs" || fail "/tmp is not a tmpfs"
[ -p /proc/sys/vm/drop_caches ] && pass "drop_caches is relayed and recorded" || fail "/proc/sys/vm/drop_caches is not the agent's relay"

if [ "$failures" -ne 0 ]; then
    echo "selfcheck: $failures guard(s) missing: the camera is not started"
    exit 1
fi
echo "selfcheck: all guards in place"
