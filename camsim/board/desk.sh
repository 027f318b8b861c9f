#!/usr/bin/env bash
# The emulated board as a camera on the desk: a camera's image, reached over
# SSH only (no share, no control port, nothing of the simulator on it):
#
#     camsim/board/desk.sh create DIR [--no-marker]   a desk camera in DIR (new or empty)
#     camsim/board/desk.sh on DIR                     powers it on (the emulator in the background)
#     camsim/board/desk.sh off DIR                    power cut: the emulator killed, waited for
#     camsim/board/desk.sh wait DIR SECONDS           until SSH answers (1 when not within)
#     camsim/board/desk.sh env DIR                    writes DIR/env.yaml (a labgrid environment)
#     camsim/board/desk.sh run [--env] [--no-marker] -- COMMAND...
#                               a desk camera in a temporary directory, on and
#                               answering, COMMAND run with CAMSIM_REMOTE naming it
#                               (--env: its labgrid environment), then off and
#                               removed; COMMAND's status
#
# DIR holds vmlinuz, initramfs.cpio (the camera's image, its SSH host key
# and root's authorized key in it), nand.img (kept across reboots and power
# cuts), id_ed25519 and .pub (the key root logs in with), known_hosts (the
# camera's host key for [127.0.0.1]:PORT, known before its first boot), port,
# serial.log, qemu.log, and qemu.pid and qmp.sock while it is on.
#
# The images come from camsim/board/build.sh (CAMSIM_BOARD_BUILD, default
# build/board). The emulator's only way in or out is the management NIC:
# QEMU's user network with restrict=on and one port forwarded from
# 127.0.0.1 (camsim/board/desk_check.py refuses anything else, in the
# arguments and then in the stopped emulator's own answers). "reboot -f"
# in the camera resets it in the same emulator; "poweroff" ends the emulator.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
self=$here/$(basename "$0")
project=$(cd "$here/../.." && pwd)
build=$(realpath -m "${CAMSIM_BOARD_BUILD:-$project/build/board}")
# shellcheck source=camsim/core/facts.sh
source "$here/../core/facts.sh"
# shellcheck source=camsim/board/nand_image.sh
source "$here/nand_image.sh"

readonly MARKER=camsim-test-camera
readonly BOOT_SECONDS=${CAMSIM_DESK_BOOT_SECONDS:-240}
readonly MGMT_MAC=02:c0:ca:00:00:d0
readonly HUB_MACS=(eth0=02:c0:ca:00:00:e0 ra0=02:c0:ca:00:00:a0 p2p0=02:c0:ca:00:00:b0)
readonly HOST_KEY=etc/dropbear/dropbear_ed25519_host_key

die() {
    echo "desk: $*" >&2
    exit 1
}
usage() {
    sed -n '5,14s/^# \{0,1\}//p' "$self" >&2
    exit 2
}

# desk_dir DIR: the desk camera's absolute path, checked to be one.
desk_dir() {
    local dir
    dir=$(realpath -e -- "$1" 2>/dev/null) || die "no desk camera $1"
    [ -f "$dir/port" ] && [ -f "$dir/initramfs.cpio" ] || die "$dir is not a desk camera (desk.sh create makes one)"
    echo "$dir"
}

# emulator_pid DIR: the running emulator of DIR (its qemu.pid, if that
# process is the emulator booting DIR's kernel), else nothing.
emulator_pid() {
    local pid arguments
    pid=$(cat "$1/qemu.pid" 2>/dev/null) || return 0
    [[ $pid =~ ^[0-9]+$ ]] || return 0
    mapfile -d '' arguments 2>/dev/null <"/proc/$pid/cmdline" || return 0
    [[ " ${arguments[*]} " == *" -kernel $1/vmlinuz "* ]] && echo "$pid"
    return 0
}

# The emulator's arguments for DIR and PORT: the board's machine and
# devices without the share and the control port, the management NIC.
emulator_args() {
    local dir=$1 port=$2 pair
    # shellcheck disable=SC2054 # commas inside emulator option values
    args=(
        -M virt -cpu cortex-a15 -smp 1 -m 256 -accel tcg,tb-size=64
        -nodefaults -no-user-config -display none -monitor none
        -kernel "$dir/vmlinuz" -initrd "$dir/initramfs.cpio"
        -append "console=ttyAMA0 rdinit=/sbin/init quiet mitigations=off panic=0"
        -serial "file:$dir/serial.log"
        -qmp "unix:$dir/qmp.sock,server=on,wait=off" -S
        -drive "if=none,id=nand,format=raw,file=$dir/nand.img"
        -device virtio-blk-device,drive=nand
        -netdev "user,id=mgmt,restrict=on,hostfwd=tcp:127.0.0.1:$port-:22"
        -device "virtio-net-device,netdev=mgmt,mac=$MGMT_MAC"
    )
    for pair in "${HUB_MACS[@]}"; do
        args+=(-netdev "hubport,id=${pair%%=*},hubid=0" -device "virtio-net-device,netdev=${pair%%=*},mac=${pair#*=}")
    done
}

ssh_options() {
    local dir=$1
    options=(-F none -i "$dir/id_ed25519" -o IdentitiesOnly=yes -o UserKnownHostsFile="$dir/known_hosts"
        -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes -o BatchMode=yes -o ConnectTimeout=5
        -p "$(cat "$dir/port")")
}

# A TCP port on 127.0.0.1 that nothing listens on now.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Runs a tool of the camera's dropbear on this machine, under qemu-user, with
# the image's own libraries (only the key tools, which touch nothing but
# the files they are given).
dropbear_tool() {
    local tool=$1
    shift
    qemu-arm -L "$build/root" -E LD_LIBRARY_PATH="$build/desk-root/lib" "$build/desk-root/usr/bin/$tool" "$@"
}

cmd_create() {
    local marker=1 dir port keys program piece entry option
    [ $# -ge 1 ] || usage
    dir=$1
    shift
    for option in "$@"; do
        case $option in
        --no-marker) marker=0 ;;
        *) usage ;;
        esac
    done
    if [ -e "$dir" ]; then
        [ -d "$dir" ] && [ -z "$(ls -A "$dir")" ] || die "$dir exists and is not an empty directory"
    fi
    for piece in vmlinuz root desk-root/usr/sbin/dropbear armhf/watchdog/daemon armhf/keyservice/buttond armhf/camsim/core/camsim-standin; do
        [ -e "$build/$piece" ] || die "$build has no $piece (camsim/board/build.sh makes it)"
    done
    command -v qemu-system-arm >/dev/null || die "qemu-system-arm is missing (apt-get install qemu-system-arm)"
    command -v qemu-arm >/dev/null || die "qemu-arm is missing (apt-get install qemu-user)"
    command -v ssh-keygen >/dev/null || die "ssh-keygen is missing (apt-get install openssh-client)"
    mkdir -p "$dir"
    dir=$(realpath -e -- "$dir")
    case $dir in *[[:space:],:]*) die "the desk camera's path must not hold blanks, commas or colons" ;; esac

    cp "$build/vmlinuz" "$dir/vmlinuz"
    port=$(free_port)
    echo "$port" >"$dir/port"
    ssh-keygen -q -t ed25519 -N '' -C "root@desk-camera" -f "$dir/id_ed25519"
    # The host key, made here so known_hosts holds it before the first boot;
    # dropbear reads its own format, converted from OpenSSH's by its tool.
    keys=$dir/.host-key
    rm -rf "$keys"
    mkdir -m 700 "$keys"
    ssh-keygen -q -t ed25519 -N '' -C camera -f "$keys/openssh"
    dropbear_tool dropbearconvert openssh dropbear "$keys/openssh" "$keys/dropbear" >/dev/null 2>"$keys/log" ||
        die "dropbearconvert cannot convert the host key: $(cat "$keys/log")"
    echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$keys/openssh.pub")" >"$dir/known_hosts"

    if [ "$marker" = 1 ]; then nand_image "$dir/nand.img" "$MARKER"; else nand_image "$dir/nand.img"; fi

    {
        echo "tree / $build/root"
        echo "tree / $here/desk-rootfs"
        echo "tree / $build/desk-root"
        for entry in proc sys dev tmp run mnt mnt/nand bin sbin usr/bin usr/sbin usr/app/bin var var/log etc/dropbear; do
            echo "dir $entry 755"
        done
        echo "dir tmp 1777"
        echo "dir root 700"
        echo "dir root/.ssh 700"
        echo "slink var/run ../run"
        echo "slink bin/sh busybox"
        echo "slink sbin/init ../bin/busybox"
        echo "nod dev/console 600 c 5 1"
        echo "nod dev/null 666 c 1 3"
        echo "file root/.ssh/authorized_keys $dir/id_ed25519.pub 600"
        echo "file $HOST_KEY $keys/dropbear 600"
        # The camera's firmware: the build's daemon and buttond as its own
        # copies, the stand-ins under the watch table's names, chimer and
        # hotspot.sh.
        echo "file usr/app/bin/daemon $build/armhf/watchdog/daemon 755"
        echo "file usr/app/bin/buttond $build/armhf/keyservice/buttond 755"
        for program in $(facts_rows standin); do
            echo "file usr/app/bin/$program $build/armhf/camsim/core/camsim-standin 755"
        done
        for program in chimer hotspot.sh; do
            echo "file usr/app/bin/$program $here/../core/device/programs/$program 755"
        done
    } | python3 "$here/mkcpio.py" "$dir/initramfs.cpio"
    rm -rf "$keys"
}

cmd_on() {
    local dir pid keeper
    [ $# -eq 1 ] || usage
    dir=$(desk_dir "$1")
    pid=$(emulator_pid "$dir")
    [ -z "$pid" ] || die "$dir is on already (emulator $pid)"
    rm -f "$dir/qemu.pid"
    emulator_args "$dir" "$(cat "$dir/port")"
    python3 "$here/desk_check.py" "$dir" "$(cat "$dir/port")" -- "${args[@]}" || die "the emulator was not started"
    # The emulator's keeper, in a session of its own so the caller's
    # terminal and its signals do not reach it, nor its output the caller's
    # pipes (a labgrid power driver reads them to their end).
    setsid "$self" _keep "$dir" </dev/null >>"$dir/qemu.log" 2>&1 &
    keeper=$!
    while [ -z "$(emulator_pid "$dir")" ]; do
        kill -0 "$keeper" 2>/dev/null || die "the emulator did not start: $(tail -n 5 "$dir/qemu.log")"
        sleep 0.05
    done
}

# The keeper: starts the emulator stopped, has its devices checked, lets
# it run and names it in qemu.pid while it runs.
cmd_keep() {
    local dir=$1 pid status=0 port
    port=$(cat "$dir/port")
    emulator_args "$dir" "$port"
    python3 "$here/desk_check.py" "$dir" "$port" -- "${args[@]}" || exit 1
    rm -f "$dir/qmp.sock"
    qemu-system-arm "${args[@]}" &
    pid=$!
    if ! python3 "$here/desk_check.py" --running "$dir" "$port"; then
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null || true
        rm -f "$dir/qmp.sock"
        echo "desk: the emulator was not started: it failed the check of its devices"
        exit 1
    fi
    echo "$pid" >"$dir/qemu.pid.new"
    mv -f "$dir/qemu.pid.new" "$dir/qemu.pid"
    wait "$pid" || status=$?
    [ "$(cat "$dir/qemu.pid" 2>/dev/null)" = "$pid" ] && rm -f "$dir/qemu.pid" "$dir/qmp.sock"
    echo "desk: $(date -u +%FT%TZ) the emulator $pid ended with status $status"
}

cmd_off() {
    local dir pid
    [ $# -eq 1 ] || usage
    dir=$(desk_dir "$1")
    pid=$(emulator_pid "$dir")
    if [ -z "$pid" ]; then
        rm -f "$dir/qemu.pid"
        return 0
    fi
    kill -KILL "$pid" 2>/dev/null || true
    while [ -e "/proc/$pid" ] && [ -n "$(emulator_pid "$dir")" ]; do
        sleep 0.05
    done
    # The keeper takes its pid file away; gone itself, this does.
    for _ in $(seq 100); do
        [ -e "$dir/qemu.pid" ] || return 0
        sleep 0.05
    done
    rm -f "$dir/qemu.pid"
}

cmd_wait() {
    local dir seconds deadline options
    [ $# -eq 2 ] && [[ $2 =~ ^[0-9]+$ ]] || usage
    dir=$(desk_dir "$1")
    seconds=$2
    deadline=$((SECONDS + seconds))
    ssh_options "$dir"
    while :; do
        [ -n "$(emulator_pid "$dir")" ] || { echo "desk: $dir is off" >&2; return 1; }
        ssh "${options[@]}" root@127.0.0.1 true </dev/null 2>"$dir/wait.log" && { rm -f "$dir/wait.log"; return 0; }
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "desk: no SSH answer from $dir within $seconds s: $(tail -n 1 "$dir/wait.log")" >&2
            return 1
        fi
        sleep 1
    done
}

cmd_env() {
    local dir
    [ $# -eq 1 ] || usage
    dir=$(desk_dir "$1")
    cat >"$dir/env.yaml.new" <<EOF
# The desk camera in $dir (camsim/board/desk.sh). Its platform library
# is the stand-in, which records each call (the needs of camsim/e2e/needs
# it meets beyond every camera's, as the target's features).
targets:
  main:
    features:
      - calls
    resources:
      NetworkService:
        address: 127.0.0.1
        port: $(cat "$dir/port")
        username: root
    drivers:
      SSHDriver:
        keyfile: $dir/id_ed25519
      ExternalPowerDriver:
        cmd_on: $self on $dir
        cmd_off: $self off $dir
EOF
    mv -f "$dir/env.yaml.new" "$dir/env.yaml"
}

desk=
command_pid=
end_desk() {
    [ -n "$command_pid" ] && kill -TERM "$command_pid" 2>/dev/null
    command_pid=
    if [ -n "$desk" ]; then
        cmd_off "$desk" || true
        rm -rf "$desk"
        desk=
    fi
}

cmd_run() {
    local env=0 create=() status=0 remote
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        case $1 in
        --env) env=1 ;;
        --no-marker) create+=(--no-marker) ;;
        *) usage ;;
        esac
        shift
    done
    [ $# -ge 2 ] || usage
    shift
    trap end_desk EXIT
    trap 'end_desk; exit 143' TERM
    trap 'end_desk; exit 130' INT
    trap 'end_desk; exit 129' HUP
    desk=$(mktemp -d "${TMPDIR:-/tmp}/camsim-desk.XXXXXX")
    cmd_create "$desk" "${create[@]}"
    cmd_on "$desk"
    if ! cmd_wait "$desk" "$BOOT_SECONDS"; then
        tail -n 20 "$desk/serial.log" >&2
        die "the desk camera did not answer within $BOOT_SECONDS s (the end of its console above)"
    fi
    remote=root@127.0.0.1:$(cat "$desk/port")
    if [ "$env" = 1 ]; then
        cmd_env "$desk"
        remote=$desk/env.yaml
    fi
    # In the background, so a signal to this script reaches its trap at
    # once (it ends the command too); its input stays this script's.
    CAMSIM_REMOTE=$remote CAMSIM_REMOTE_IDENTITY=$desk/id_ed25519 CAMSIM_REMOTE_KNOWN_HOSTS=$desk/known_hosts \
        CAMSIM_DESK_DIR=$desk "$@" <&0 &
    command_pid=$!
    wait "$command_pid" || status=$?
    command_pid=
    end_desk
    return "$status"
}

[ $# -ge 1 ] || usage
command=$1
shift
case $command in
create) cmd_create "$@" ;;
on) cmd_on "$@" ;;
off) cmd_off "$@" ;;
wait) cmd_wait "$@" ;;
env) cmd_env "$@" ;;
run) cmd_run "$@" ;;
_keep) [ $# -eq 1 ] || usage; cmd_keep "$@" ;;
*) usage ;;
esac
