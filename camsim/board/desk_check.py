#!/usr/bin/env python3
"""Refuses any emulator option that could give the desk camera a way out.

    camsim/board/desk_check.py DIR PORT -- EMULATOR_ARGUMENT...
    camsim/board/desk_check.py --running DIR PORT

The desk camera is the board's machine without the board's share and
control port, plus one management NIC on the emulator's user network:
restricted (restrict=on: nothing of the camera reaches beyond the emulator)
and reached only through one port forwarded from 127.0.0.1. Every other
network backend is a port of hub 0, which has nothing else on it; every
path lies in DIR. Anything else: it says what, and exits 1.

With --running it asks the emulator, started stopped (-S) with its QMP
socket at DIR/qmp.sock, for its devices: the hub's NICs, the management
NIC on the restricted user network, that network's one forward, the serial
console's file and the QMP socket itself. Then it lets the CPU run; on any
other answer the emulator stays stopped (the keeper ends it).
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qemu_check import Qmp  # noqa: E402

# Options without a value, and options whose value gives no way out.
FLAGS = {"-nodefaults", "-no-user-config", "-S"}
FREE = {"-M", "-cpu", "-smp", "-m", "-accel", "-append"}
HUB_NICS = ("eth0", "ra0", "p2p0")
MGMT = "mgmt"


def mgmt_netdev(port: int) -> str:
    """The one user network the desk camera may have."""
    return f"user,id={MGMT},restrict=on,hostfwd=tcp:127.0.0.1:{port}-:22"


def problems(args: list, desk_dir: str, port: int) -> list:
    """What in ARGS is not the desk camera's emulator, one line each."""
    exact = {
        "-kernel": f"{desk_dir}/vmlinuz",
        "-initrd": f"{desk_dir}/initramfs.cpio",
        "-serial": f"file:{desk_dir}/serial.log",
        "-drive": f"if=none,id=nand,format=raw,file={desk_dir}/nand.img",
        "-display": "none",
        "-monitor": "none",
        "-qmp": f"unix:{desk_dir}/qmp.sock,server=on,wait=off",
    }
    nics = "|".join(HUB_NICS + (MGMT,))
    devices = [
        re.compile(r"virtio-blk-device,drive=nand"),
        re.compile(rf"virtio-net-device,netdev=({nics}),mac=[0-9a-f]{{2}}(:[0-9a-f]{{2}}){{5}}"),
    ]
    hub_port = re.compile(rf"hubport,id=({'|'.join(HUB_NICS)}),hubid=0")
    found = []
    users = 0
    index = 0
    while index < len(args):
        option = args[index]
        if option in FLAGS:
            index += 1
            continue
        if index + 1 >= len(args):
            found.append(f"{option} without a value")
            break
        value = args[index + 1]
        index += 2
        if option in FREE:
            continue
        if option in exact:
            if value != exact[option]:
                found.append(f"{option} {value}")
        elif option == "-device":
            if not any(pattern.fullmatch(value) for pattern in devices):
                found.append(f"-device {value}")
        elif option == "-netdev":
            if value == mgmt_netdev(port):
                users += 1
            elif not hub_port.fullmatch(value):
                found.append(f"-netdev {value} (only ports of hub 0 and the restricted user network from 127.0.0.1:{port})")
        else:
            found.append(f"emulator option {option}")
    if users > 1:
        found.append(f"{users} user networks, not one")
    return found


def network_problems(text: str) -> list:
    """'info network': hub 0 with the three NICs as its ports, and the
    management NIC, its one peer the restricted user network."""
    nic = r"virtio-net-device\.\d: index=\d+,type=nic,model=virtio-net-device,macaddr=[0-9a-f:]{17}"
    hub_nic = re.compile(rf" \\ ({'|'.join(HUB_NICS)}): {nic}")
    user_peer = f" \\ {MGMT}: index=0,type=user,net=10.0.2.0,restrict=on"
    lines = [line for line in text.splitlines() if line.strip()]
    found = []
    nics = users = 0
    index = 0
    while index < len(lines):
        line = lines[index]
        index += 1
        if line == "hub 0":
            continue
        if hub_nic.fullmatch(line):
            nics += 1
        elif re.fullmatch(nic, line) and lines[index:index + 1] == [user_peer]:
            users += 1
            index += 1
        else:
            found.append(f"network: '{line}'")
    if nics != len(HUB_NICS):
        found.append(f"{nics} NICs on hub 0, not {len(HUB_NICS)}")
    if users != 1:
        found.append(f"{users} NICs on the restricted user network, not one")
    return found


def usernet_problems(text: str, port: int) -> list:
    """'info usernet': the user network's one host forward, 127.0.0.1:PORT
    to the camera's port 22, and nothing else open."""
    forward = re.compile(rf"\s*TCP\[HOST_FORWARD\]\s+\d+\s+127\.0\.0\.1\s+{port}\s+10\.0\.2\.15\s+22\s+\d+\s+\d+")
    found = []
    forwards = 0
    for line in text.splitlines():
        if not line.strip() or line.startswith(f"Hub -1 ({MGMT}):") or line.strip().startswith("Protocol[State]"):
            continue
        if forward.fullmatch(line):
            forwards += 1
            continue
        found.append(f"user network: '{line.strip()}'")
    if forwards != 1:
        found.append(f"{forwards} forwards from 127.0.0.1:{port}, not one")
    return found


def chardev_problems(chardevs: list, qmp_path: str) -> list:
    """The serial console's file (its path checked with the arguments) and
    this QMP socket."""
    found = []
    for device in chardevs:
        label, target = device.get("label"), device.get("filename", "")
        if (label, target) == ("serial0", "file") or target.startswith(f"unix:{qmp_path},"):
            continue
        found.append(f"character device {label}: {target}")
    return found


def check_running(desk_dir: str, port: int) -> list:
    qmp_path = f"{desk_dir}/qmp.sock"
    try:
        qmp = Qmp(qmp_path)
    except (OSError, RuntimeError) as error:
        return [f"no answer on {qmp_path} (the emulator ended?): {error}"]

    def monitor(command: str) -> str:
        return qmp.command("human-monitor-command", **{"command-line": command})

    found = network_problems(monitor("info network"))
    found += usernet_problems(monitor("info usernet"), port)
    found += chardev_problems(qmp.command("query-chardev"), qmp_path)
    if not found:
        qmp.command("cont")
    return found


def main() -> int:
    if len(sys.argv) == 4 and sys.argv[1] == "--running" and sys.argv[3].isdigit():
        found = check_running(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) >= 4 and sys.argv[3] == "--" and sys.argv[2].isdigit():
        found = problems(sys.argv[4:], sys.argv[1], int(sys.argv[2]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for problem in found:
        print(f"desk: refused: {problem}", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
