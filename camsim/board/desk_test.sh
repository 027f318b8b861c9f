#!/usr/bin/env bash
# The desk camera as the remote backend meets it (camsim/board/desk.sh): what
# each step shows, in order, compared with the expected trace. Every command
# on the camera runs inside the emulator, over SSH; here only the desk's own
# files and the emulator's sockets are looked at.
#
#     camsim/board/desk_test.sh     (builds the board first: camsim/board/build.sh,
#                                    into CAMSIM_BOARD_BUILD as desk.sh reads it)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
desk=$here/desk.sh
# shellcheck source=camsim/core/facts.sh
source "$here/../core/facts.sh"

# The camera's side, run by "desk.sh run" with CAMSIM_REMOTE set.
if [ "${1:-}" = --camera ]; then
    dir=$CAMSIM_DESK_DIR
    port=${CAMSIM_REMOTE##*:}
    camera() {
        ssh -F none -i "$CAMSIM_REMOTE_IDENTITY" -o IdentitiesOnly=yes -o UserKnownHostsFile="$CAMSIM_REMOTE_KNOWN_HOSTS" \
            -o StrictHostKeyChecking=yes -o BatchMode=yes -o ServerAliveInterval=2 -o ServerAliveCountMax=3 \
            -p "$port" "${CAMSIM_REMOTE%:*}" "$@" </dev/null
    }
    emulator() { cat "$dir/qemu.pid"; }
    camera 'echo "machine $(uname -m)"; [ -e /mnt/nand/camsim-test-camera ] && echo "marker there"
        echo "firmware $(ls /usr/app/bin | tr "\n" " ")"
        pidof daemon buttond >/dev/null || echo "neither daemon nor buttond runs"
        for path in /sim /opt/camsim /usr/local/camsim; do [ -e "$path" ] || echo "no $path"; done
        echo "NAND $(grep " /mnt/nand " /proc/mounts | cut -d" " -f3)"
        echo "interfaces $(ls /sys/class/net | tr "\n" " ")"
        echo "routes $(ip route | grep -c default) default"'
    # The emulator listens on 127.0.0.1:PORT alone; the camera reaches
    # nothing of this machine, neither its loopback nor its other addresses.
    pid=$(emulator)
    echo "emulator listens on $(ss -Hltnp | grep "pid=$pid," | awk '{ print $4 }' | tr '\n' ' ')" | sed "s/:$port /:PORT /"
    listener=$(python3 -c 'import socket; s = socket.socket(); s.bind(("0.0.0.0", 0)); print(s.getsockname()[1])')
    python3 -c 'import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("0.0.0.0", int(sys.argv[1]))); s.listen(); s.settimeout(20)
try:
    s.accept(); print("the camera reached this machine")
except OSError:
    pass' "$listener" &
    listening=$!
    address=$(ip -4 -o addr show scope global | awk '{ sub("/.*", "", $4); print $4; exit }')
    camera "for host in 10.0.2.2 ${address:-10.0.2.2} 10.0.2.3; do timeout 5 nc -w 3 \$host $listener </dev/null 2>/dev/null && echo \"reached \$host\"; done; echo 'reach test done'"
    kill "$listening" 2>/dev/null || true
    wait "$listening" 2>/dev/null || true
    # A reset: the same emulator, a new /tmp, the same NAND.
    camera 'touch /tmp/cgireboot; echo kept >/mnt/nand/desk-test; sync'
    camera 'reboot -f' 2>/dev/null || true
    "$desk" wait "$dir" 240 && echo "back after reboot -f"
    [ "$(emulator)" = "$pid" ] && echo "the same emulator"
    camera 'echo "tmp: $(ls /tmp | wc -l) files"; echo "NAND: $(cat /mnt/nand/desk-test)"'
    # A power cut, then on again: the NAND's journal replayed.
    camera 'echo cut >/mnt/nand/desk-test; sync'
    "$desk" off "$dir"
    [ -e "$dir/qemu.pid" ] || echo "off: no emulator"
    "$desk" wait "$dir" 5 2>/dev/null || echo "off: no answer"
    "$desk" on "$dir" && "$desk" wait "$dir" 240 && echo "on again"
    camera 'echo "NAND: $(cat /mnt/nand/desk-test)"'
    # poweroff in the camera ends the emulator.
    pid=$(emulator)
    camera 'poweroff' 2>/dev/null || true
    while [ -e "/proc/$pid" ]; do sleep 0.2; done
    while [ -e "$dir/qemu.pid" ]; do sleep 0.2; done
    echo "poweroff: the emulator ended"
    exit 0
fi

# The build's presets are the project's: it runs from there.
(cd "$here/../.." && camsim/board/build.sh ${CAMSIM_BOARD_BUILD:+"$CAMSIM_BOARD_BUILD"} >/dev/null)
standins=$(for name in $(facts_rows standin) daemon buttond chimer hotspot.sh; do echo "$name"; done | LC_ALL=C sort | tr '\n' ' ')
expected="machine armv7l
marker there
firmware $standins
neither daemon nor buttond runs
no /sim
no /opt/camsim
no /usr/local/camsim
NAND ext4
interfaces eth0 lo mgmt0 p2p0 ra0 
routes 0 default
emulator listens on 127.0.0.1:PORT 
reach test done
back after reboot -f
the same emulator
tmp: 0 files
NAND: kept
off: no emulator
off: no answer
on again
NAND: cut
poweroff: the emulator ended
no marker without it"
actual=$({
    "$desk" run -- "$0" --camera
    "$desk" run --no-marker -- sh -c 'ssh -F none -i "$CAMSIM_REMOTE_IDENTITY" -o UserKnownHostsFile="$CAMSIM_REMOTE_KNOWN_HOSTS" \
        -o StrictHostKeyChecking=yes -o BatchMode=yes -p "${CAMSIM_REMOTE##*:}" "${CAMSIM_REMOTE%:*}" \
        "[ -e /mnt/nand/camsim-test-camera ] || echo no marker without it" </dev/null'
})
if [ "$actual" != "$expected" ]; then
    diff <(echo "$expected") <(echo "$actual") || true
    echo "FAIL: the desk camera's trace differs (expected <, actual >)"
    exit 1
fi
echo "PASS: the desk camera"
