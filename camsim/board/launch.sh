#!/usr/bin/env bash
# Boots the emulated board of a prepared run and stays in the foreground
# until the board ends ("quit", or the launcher is ended):
#
#     camsim/board/launch.sh RUN_DIR
#
# RUN_DIR is laid out by camsim_prepare (camsim/core/host.sh) and
# camsim/board/prepare.sh: camsim/board/{vmlinuz,initramfs.cpio,nand.img}, sim/ (shared
# with the board as its /sim), sim/ctl/fifo (the control lines, carried into
# the board on a virtio serial port).
#
# The emulator has no way out: its three NICs sit on a hub of its own, with
# nothing else on it, and it gets no other network or character device.
# The argument list is checked before the emulator starts, and the running
# emulator (stopped before its first instruction) is asked for its devices
# before it may go on (camsim/board/qemu_check.py); either check failing, it does
# not run.
#
# "reboot -f" in the board resets it inside the same emulator. "poweroff"
# ends the emulator; so does a power cut (the emulator killed, by the
# power-cut runs). The board is then off: the launcher answers the control
# lines itself, "reboot" powers the board on again, from the same NAND image,
# "quit" ends the launcher.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

die() {
    echo "board launch: $*" >&2
    exit 1
}

[ $# -eq 1 ] || die "usage: camsim/board/launch.sh RUN_DIR"
run=$(realpath -e -- "$1") || die "no run directory $1"
board=$run/board
# shellcheck source=camsim/core/paths.sh
source "$here/../core/paths.sh"
for part in board/vmlinuz board/initramfs.cpio board/nand.img board/camsim-event "${RUN_CTL_FIFO#/}" "${RUN_STATE#/}" "${RUN_LOG#/}" "${RUN_CTL_OUT#/}"; do
    [ -e "$run/$part" ] || die "$run is not a prepared board run (no $part)"
done
[ -p "$run$RUN_CTL_FIFO" ] || die "$run$RUN_CTL_FIFO is not a FIFO"
case $run in *[[:space:],]*) die "the run directory's path must not hold blanks or commas" ;; esac
command -v qemu-system-arm >/dev/null || die "qemu-system-arm is missing (apt-get install qemu-system-arm)"

readonly MACS=(eth0=02:c0:ca:00:00:e0 ra0=02:c0:ca:00:00:a0 p2p0=02:c0:ca:00:00:b0)
qmp=$board/qmp.sock
kernel_line="console=ttyAMA0 rdinit=/sbin/init quiet mitigations=off panic=0 camsim.board=1${TZ:+ TZ=$TZ}"
# shellcheck disable=SC2054 # commas inside emulator option values
args=(
    -M virt -cpu cortex-a15 -smp 1 -m 256 -accel tcg,tb-size=64
    -nodefaults -no-user-config -display none -monitor none
    -kernel "$board/vmlinuz" -initrd "$board/initramfs.cpio" -append "$kernel_line"
    -serial "file:$board/serial.log"
    -qmp "unix:$qmp,server=on,wait=off" -S
    -drive "if=none,id=nand,format=raw,file=$board/nand.img"
    -device virtio-blk-device,drive=nand
    -fsdev "local,id=sim,path=$run/sim,security_model=none"
    -device virtio-9p-device,fsdev=sim,mount_tag=sim
    -device virtio-serial-device
    -chardev "pipe,id=ctl,path=$run$RUN_CTL_FIFO"
    -device virtserialport,chardev=ctl,name=camsim.ctl
)
for pair in "${MACS[@]}"; do
    args+=(-netdev "hubport,id=${pair%%=*},hubid=0" -device "virtio-net-device,netdev=${pair%%=*},mac=${pair#*=}")
done

# Refuses any argument that could give the emulator a way out: only the
# options above, network backends only as ports of hub 0, every path inside
# the run directory.
check_arguments() {
    local option value
    while [ $# -gt 0 ]; do
        option=$1 value=${2:-}
        case $option in
        -nodefaults | -no-user-config | -S) shift; continue ;;
        -M | -cpu | -smp | -m | -accel | -display | -monitor | -append) ;;
        -kernel | -initrd) [[ $value == "$board"/* ]] || die "refused: $option $value is outside the run" ;;
        -serial) [[ $value == "file:$board"/* ]] || die "refused: -serial $value" ;;
        -qmp) [ "$value" = "unix:$qmp,server=on,wait=off" ] || die "refused: -qmp $value" ;;
        -drive) [[ $value == "if=none,id=nand,format=raw,file=$board/nand.img" ]] || die "refused: -drive $value" ;;
        -fsdev) [ "$value" = "local,id=sim,path=$run/sim,security_model=none" ] || die "refused: -fsdev $value" ;;
        -chardev) [ "$value" = "pipe,id=ctl,path=$run$RUN_CTL_FIFO" ] || die "refused: -chardev $value" ;;
        -netdev) [[ $value =~ ^hubport,id=(eth0|ra0|p2p0),hubid=0$ ]] || die "refused: -netdev $value (only ports of the board's hub)" ;;
        -device)
            case $value in
            virtio-blk-device,drive=nand | virtio-9p-device,fsdev=sim,mount_tag=sim | virtio-serial-device | \
                virtserialport,chardev=ctl,name=camsim.ctl) ;;
            virtio-net-device,netdev=*) [[ $value =~ ^virtio-net-device,netdev=(eth0|ra0|p2p0),mac=[0-9a-f:]{17}$ ]] ||
                die "refused: -device $value" ;;
            *) die "refused: -device $value" ;;
            esac
            ;;
        *) die "refused: emulator option $option" ;;
        esac
        [ "$option" = -monitor ] && [ "$value" != none ] && die "refused: -monitor $value"
        [ "$option" = -display ] && [ "$value" != none ] && die "refused: -display $value"
        shift 2
    done
}
check_arguments "${args[@]}"

# A record of the run's events while the board is off (camsim/core/events.h):
# CLASS FIELD..., numbered on from the run's files.
record() { "$board/camsim-event" --root "$run" "$@"; }
write_whole() { printf '%s\n' "$2" >"$1.new" && mv -f "$1.new" "$1"; }

qemu_pid=
end_emulator() {
    [ -n "$qemu_pid" ] && kill -KILL "$qemu_pid" 2>/dev/null
    qemu_pid=
}
trap 'end_emulator; exit 143' TERM INT HUP
trap end_emulator EXIT

# Starts the emulator stopped, has it checked, lets it run.
power_on() {
    rm -f "$qmp" "$board/qemu.pid"
    # The emulator lives no longer than this launcher.
    setpriv --pdeathsig SIGKILL qemu-system-arm "${args[@]}" </dev/null >>"$board/qemu.log" 2>&1 &
    qemu_pid=$!
    if ! python3 "$here/qemu_check.py" "$qmp" >>"$board/qemu.log" 2>&1; then
        end_emulator
        cat "$board/qemu.log" >&2
        die "the emulator was not started: it failed the check of its devices"
    fi
    echo "$qemu_pid" >"$board/qemu.pid"
}

# Jobs the board never finished: ended by the power-off, as a reset ends them.
close_jobs() {
    local out
    for out in "$run$RUN_CTL_OUT"/*.out; do
        [ -e "$out" ] && [ ! -e "${out%.out}.rc" ] && write_whole "${out%.out}.rc" 137
    done
    return 0
}

# The board is off: the control lines are answered here until "reboot"
# powers it on again or "quit" ends the run.
serve_while_off() {
    local id words
    while read -r id words <&3; do
        [[ $id =~ ^[A-Za-z0-9_-][A-Za-z0-9._-]*$ ]] || continue
        case $words in
        quit)
            write_whole "$run$RUN_CTL_OUT/$id.rc" 0
            write_whole "$run$RUN_POWER" gone
            record device-ends board "(quit) while off"
            exit 0
            ;;
        reboot)
            write_whole "$run$RUN_CTL_OUT/$id.rc" 0
            record power-on
            return 0
            ;;
        status)
            {
                echo "power: off (boot $(cat "$run$RUN_BOOTS" 2>/dev/null))"
                echo "the board is off: no process runs, and its NAND is read once it is on again (reboot)"
            } >"$run$RUN_CTL_OUT/$id.out"
            write_whole "$run$RUN_CTL_OUT/$id.rc" 0
            ;;
        *)
            echo "the board is off: only reboot (power on), status and quit" >"$run$RUN_CTL_OUT/$id.out"
            write_whole "$run$RUN_CTL_OUT/$id.rc" 1
            ;;
        esac
    done
}

exec 3<>"$run$RUN_CTL_FIFO"
while :; do
    power_on
    status=0
    wait "$qemu_pid" || status=$?
    qemu_pid=
    rm -f "$board/qemu.pid"
    state=$(cat "$run$RUN_POWER" 2>/dev/null || true)
    case $state in
    gone) exit 0 ;;
    off) record ended "power off" "the emulator ended" ;;
    *)
        # Neither the board nor the launcher ended it: the power was cut.
        write_whole "$run$RUN_POWER" off
        if [ "$status" -gt 128 ]; then
            record power-cut "the emulator ended by signal $((status - 128))"
        else
            record power-cut "the emulator ended with status $status"
        fi
        ;;
    esac
    close_jobs
    serve_while_off
done
