#!/bin/bash
# First process of a fresh device sandbox (pid 1 of its new pid, mount,
# network, UTS and IPC namespaces; camsim/namespace/launch.sh starts it through
# unshare). Builds the device's root and lays everything out from inside it,
# then hands pid 1 over to camsim-init, which runs the self-check before it
# boots the camera.
#
# The device's root is an overlay of the host's / whose upper layer is a
# tmpfs: whatever the device writes lands in that tmpfs. Nothing is written
# into the device's tree before pivot_root: seen from the host, absolute
# symlinks in it (/usr/sbin/reboot -> /bin/systemctl) lead to the host's own
# files.
#
# Environment from the launcher: CAMSIM_RUN, the run's host directory
# (root/ empty, nand/, sim/, bin/ laid out by the launcher), CAMSIM_SRC,
# the simulator's core (the device scripts), and CAMSIM_BACKEND_SRC, this
# folder (the self-check).
set -euo pipefail

die() {
    echo "camsim enter: $*" >&2
    exit 1
}

[ "$$" = 1 ] || die "not pid 1 of a new pid namespace: start the device with camsim/namespace/launch.sh"
[ -n "${CAMSIM_RUN:-}" ] && [ -n "${CAMSIM_SRC:-}" ] && [ -n "${CAMSIM_BACKEND_SRC:-}" ] ||
    die "CAMSIM_RUN, CAMSIM_SRC and CAMSIM_BACKEND_SRC must be set"
case "$CAMSIM_RUN$CAMSIM_SRC$CAMSIM_BACKEND_SRC" in
*[[:space:]]*) die "the run and source paths must not contain blanks" ;;
esac
# The run's paths (RUN_EVENTS ...), read while the host's tree is still there.
# shellcheck source=camsim/core/paths.sh
source "$CAMSIM_SRC/paths.sh"
[ -d "$CAMSIM_RUN/root" ] && [ -z "$(ls -A "$CAMSIM_RUN/root")" ] || die "$CAMSIM_RUN/root is not an empty directory"
# A mount namespace of our own: nothing mounted here reaches the host. (The
# /proc seen here is still the host's: its pid 1 is the host's init.)
[ "$(readlink /proc/self/ns/mnt)" != "$(readlink /proc/1/ns/mnt 2>/dev/null || true)" ] ||
    die "still in the host's mount namespace"

mount --make-rprivate /

# --- the device's root: overlay of /, upper layer on a tmpfs
layer=$CAMSIM_RUN/root
mount -t tmpfs -o mode=0755 camsim-layer "$layer"
mkdir -p "$layer/upper/all" "$layer/work/all" "$layer/upper/part" "$layer/work/part" "$layer/root"
# overlay_parts FROM TO: the directory TO (on a tmpfs of ours) gets the
# entries of the host's FROM: links as they are, each directory as an
# overlay whose upper layer is on our tmpfs. The directories the device
# mounts or fills itself stay empty and its own; /usr is built the same
# way one level down, so /usr/app and /usr/local are the device's own.
overlay_parts() {
    local from=${1%/} to=$2 entry name key
    for entry in "$from"/* "$from"/.[!.]*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        name=${entry##*/}
        if [ -L "$entry" ]; then
            ln -s "$(readlink "$entry")" "$to/$name"
        elif [ -d "$entry" ]; then
            mkdir "$to/$name"
            case $entry in
            /proc | /sys | /dev | /run | /tmp | /mnt | /media | /lost+found | /opt | /usr/local) continue ;;
            /usr)
                mount -t tmpfs -o mode=0755 camsim-usr "$to/$name"
                overlay_parts /usr "$to/$name"
                continue
                ;;
            esac
            key=${entry//\//_}
            mkdir "$layer/upper/part/$key" "$layer/work/part/$key"
            mount -t overlay "camsim$key" \
                -o "lowerdir=$entry,upperdir=$layer/upper/part/$key,workdir=$layer/work/part/$key" "$to/$name" 2>/dev/null ||
                echo "camsim enter: $entry left empty (mounts under it cannot be overlaid here)" >&2
        fi
    done
}

if ! mount -t overlay camsim-root -o "lowerdir=/,upperdir=$layer/upper/all,workdir=$layer/work/all" "$layer/root" 2>/dev/null; then
    # In a user namespace the kernel will not overlay a tree with mounts
    # locked under it (/ with /proc, /sys ...), and the host's directories
    # belong to an owner the namespace does not map. The same root, made
    # of parts.
    mount -t tmpfs -o mode=0755 camsim-root "$layer/root"
    overlay_parts / "$layer/root"
fi
mkdir "$layer/root/.oldroot"
cd "$layer/root"
pivot_root . .oldroot
cd /
old=/.oldroot

# --- from here on every path is the device's own

# Fresh /proc for the new pid namespace (before the old root goes: a user
# namespace may mount proc only while a full one is visible).
mount -t proc -o nosuid,nodev,noexec proc /proc
mount -t sysfs -o nosuid,nodev,noexec,ro sysfs /sys

# /dev: a tmpfs with the few device nodes programs expect, bound from the host.
mount -t tmpfs -o mode=0755,nosuid camsim-dev /dev
for node in null zero full random urandom tty; do
    : >"/dev/$node"
    mount --bind "$old/dev/$node" "/dev/$node"
done
ln -s /proc/self/fd /dev/fd
ln -s /proc/self/fd/0 /dev/stdin
ln -s /proc/self/fd/1 /dev/stdout
ln -s /proc/self/fd/2 /dev/stderr
mkdir /dev/shm /dev/pts
mount -t tmpfs -o mode=1777,nosuid,nodev camsim-shm /dev/shm

# A private /run: no socket of the host's init or message bus is reachable
# (systemctl reboot would otherwise ask the host's init to reboot the host).
mount -t tmpfs -o mode=0755,nosuid,nodev camsim-run /run
mount -t tmpfs -o mode=1777,nosuid,nodev camsim-tmp /tmp

# The run's directories: the NAND (kept across simulated reboots), the
# simulator's records and controls, the built programs, the core's device scripts and this backend's own.
mkdir -p /mnt/nand /sim "$RUN_BIN" "$RUN_SRC" "$RUN_BACKEND_SRC"
mount --bind "$old$CAMSIM_RUN/nand" /mnt/nand
mount --bind "$old$CAMSIM_RUN/sim" /sim
mount --bind -o ro "$old$CAMSIM_RUN/bin" "$RUN_BIN"
mount --bind -o ro "$old$CAMSIM_SRC" "$RUN_SRC"
mount --bind -o ro "$old$CAMSIM_BACKEND_SRC" "$RUN_BACKEND_SRC"

# The host's tree leaves the device.
umount -l "$old"
rmdir "$old"

src=$RUN_SRC
shims=$RUN_SHIMS

# --- shims, first on PATH and bound over the real programs as a second guard
mkdir -p "$shims"
for shim in power iwpriv udhcpd; do
    install -m 0755 "$src/device/shims/$shim" "$shims/$shim"
done
for name in reboot poweroff halt shutdown systemctl; do
    ln -sf power "$shims/$name"
done
# The tools a toolfail control can make fail (the controls file names them).
install -m 0755 "$src/device/shims/tool" "$shims/tool"
# shellcheck disable=SC2013 # the names are the words of one line
for name in $(sed -n 's/^names toolfail //p' "$src/device/controls"); do
    ln -sf tool "$shims/$name"
done
# Here /usr/sbin/reboot and its siblings are links to /bin/systemctl: a
# bind over the link lands on systemctl, one over a program on the program.
for real in /usr/sbin/reboot /usr/sbin/poweroff /usr/sbin/halt /usr/sbin/shutdown /usr/bin/systemctl; do
    [ -e "$real" ] || continue
    mount --bind -o ro "$shims/power" "$real"
done

# The kernel's cache control is a FIFO that camsim-init reads, so every
# write is recorded (sim/log/drop_caches, one line each) and is an event.
mkdir -p /run/camsim
mkfifo -m 0600 /run/camsim/drop_caches
: >"$RUN_DROP_CACHES"
mount --bind /run/camsim/drop_caches /proc/sys/vm/drop_caches

# --- network: eth0, ra0 and p2p0 as veth pairs whose far ends sit in a
# namespace of their own ("wire"), fixed hardware addresses, nothing routed
ip link set lo up
ip netns add wire
while read -r ifname mac; do
    ip link add "$ifname" address "$mac" type veth peer name "$ifname" netns wire
done <<'EOF'
eth0 02:c0:ca:00:00:e0
ra0  02:c0:ca:00:00:a0
p2p0 02:c0:ca:00:00:b0
EOF
hostname camera

# --- the camera's programs
mkdir -p /usr/app/bin
for program in daemon buttond camsim-op; do
    install -m 0755 "$RUN_BIN/$program" "/usr/app/bin/$program"
done
# shellcheck source=camsim/core/facts.sh
source "$src/facts.sh"
for program in $(facts_rows standin); do
    install -m 0755 "$RUN_BIN/camsim-standin" "/usr/app/bin/$program"
done
for program in chimer hotspot.sh; do
    install -m 0755 "$src/device/programs/$program" "/usr/app/bin/$program"
done

# --- the NAND: seeded once per run, then kept across reboots
if [ -z "$(ls -A /mnt/nand)" ]; then
    cp -R "$src/seed/nand/." /mnt/nand/
    chmod 0755 /mnt/nand/connect_wpa2_aes.sh
fi

# --- the simulated hardware: platform state, link, key released
mkdir -p "$RUN_GPIO" "$RUN_PLATFORM_FAIL" "$RUN_NET" "$RUN_STATE" "$RUN_NOSTART" "$RUN_CTL_OUT"
[ -e "$RUN_GPIO/66" ] || echo 1 >"$RUN_GPIO/66"
[ -e "$RUN_SYSINFO" ] || head -c 16384 /dev/zero >"$RUN_SYSINFO"
[ -e "$RUN_LINK" ] || echo up >"$RUN_LINK"

# --- the wall clock: libfaketime, preloaded into every program of the
# device, adds the offset in /sim/state/clock (the clock control writes it)
# to the wall clock, re-read at each reading; the monotonic clock stays, as
# it does when a real clock is set. The records' writers take the offset
# off again, so the stream keeps the true time.
echo +0 >"$RUN_CLOCK"
faketime=
for lib in /usr/lib/*/faketime/libfaketimeMT.so.1; do
    [ -e "$lib" ] && faketime=$lib
done

# --- the programs' own order: the platform stand-in writes each call, and
# the shell commands' recorder (preloaded beside libfaketime) each command
# handed to the shell, to the program's standard output, marked, between
# its printed lines (camsim/core/shell_record.h).
preload=$RUN_BIN/camsim-shell-record${faketime:+ $faketime}

export PATH=$shims:/usr/app/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
exec env -i PATH="$PATH" HOME=/root TERM=dumb LANG=C ${TZ:+TZ="$TZ"} LD_PRELOAD="$preload" \
    ${faketime:+FAKETIME_TIMESTAMP_FILE=$RUN_CLOCK FAKETIME_NO_CACHE=1 FAKETIME_DONT_FAKE_MONOTONIC=1} \
    PLATFORM_STATE_DIR="$RUN_PLATFORM" PLATFORM_CALLS_ON_STDOUT=1 "$RUN_BIN/camsim-init"
