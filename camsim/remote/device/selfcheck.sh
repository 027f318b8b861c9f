#!/bin/sh
# A remote camera session's guards, proven from inside the session's view
# before every boot: the agent starts nothing of the camera unless this
# passes.
#   - this is a camera set aside for the simulator's tests (the marker on
#     its NAND)
#   - this process lives in a mount namespace of its own, not the camera's
#   - /sim and /run/camsim are the session's, the run's builds of daemon,
#     buttond and camsim-op are the camera's /usr/app/bin ones
#   - reboot, poweroff and halt on PATH are the recording shim, first on PATH
#   - /proc/sys/vm/drop_caches is the agent's relay
session=/tmp/camsim
failures=0
fail() {
    echo "selfcheck: FAILED: $*"
    failures=$((failures + 1))
}
pass() {
    echo "selfcheck: ok: $*"
}
# "DEVICE INODE" of a path, empty when it is missing.
where() { stat -c '%d %i' "$1" 2>/dev/null; }

marker=/mnt/nand/camsim-test-camera
[ -e "$marker" ] && pass "the camera's marker $marker" || fail "no $marker: not a camera set aside for tests"

own=$(readlink /proc/self/ns/mnt 2>/dev/null)
init=$(readlink /proc/1/ns/mnt 2>/dev/null)
if [ -n "$own" ] && [ -n "$init" ] && [ "$own" != "$init" ]; then
    pass "a mount namespace of the session's own ($own, the camera's $init)"
else
    fail "the mount namespace is '$own', the camera's is '$init'"
fi

for pair in /sim=sim /run/camsim=run; do
    dir=${pair%%=*}
    ours=$session/${pair#*=}
    if [ -n "$(where "$dir")" ] && [ "$(where "$dir")" = "$(where "$ours")" ] && [ "$(where "$dir")" != "$(where /)" ]; then
        pass "$dir is the session's $ours"
    else
        fail "$dir is not the session's $ours"
    fi
done

for program in daemon buttond camsim-op; do
    if cmp -s "/usr/app/bin/$program" "/opt/camsim/bin/$program"; then
        pass "/usr/app/bin/$program is the run's build"
    else
        fail "/usr/app/bin/$program is not the run's build"
    fi
done
[ -r /usr/local/camsim/lib/camsim-shell-record.so ] && pass "the shell commands' recorder" ||
    fail "no /usr/local/camsim/lib/camsim-shell-record.so"

case $PATH in
/usr/local/camsim/bin:*) pass "the shims first on PATH" ;;
*) fail "PATH does not begin with the shims: $PATH" ;;
esac
shim=/opt/camsim/backend/power
for name in reboot poweroff halt; do
    found=$(command -v "$name")
    if [ "$found" != "/usr/local/camsim/bin/$name" ] || ! cmp -s "$found" "$shim"; then
        fail "$name on PATH is '$found', not the shim"
        continue
    fi
    # Run only once the file is known to be the shim: the probe must reach it.
    answer=$(CAMSIM_SHIM_PROBE=1 "$found" -f 2>&1)
    [ "$answer" = "camsim shim $name" ] && pass "$name on PATH is the shim" ||
        fail "$name -f did not reach the shim (answered '$answer')"
done

[ -p /proc/sys/vm/drop_caches ] && pass "drop_caches is relayed and recorded" || fail "/proc/sys/vm/drop_caches is not the agent's relay"

if [ "$failures" -ne 0 ]; then
    echo "selfcheck: $failures guard(s) missing: the camera is not started"
    exit 1
fi
echo "selfcheck: all guards in place"
