#!/usr/bin/env python3
"""Refuses any emulator option that could give the desk camera a way out.

    camsim/board/desk_check.py DIR PORT -- EMULATOR_ARGUMENT...

The desk camera is the board's machine without the board's share and
control port, plus one management NIC on the emulator's user network:
restricted (restrict=on: nothing of the camera reaches beyond the emulator)
and reached only through one port forwarded from 127.0.0.1. Every other
network backend is a port of hub 0, which has nothing else on it; every
path lies in DIR. Anything else: it says what, and exits 1.
"""

import re
import sys

# Options without a value, and options whose value gives no way out.
FLAGS = {"-nodefaults", "-no-user-config"}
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


def main() -> int:
    if len(sys.argv) < 4 or sys.argv[3] != "--" or not sys.argv[2].isdigit():
        print(__doc__, file=sys.stderr)
        return 2
    found = problems(sys.argv[4:], sys.argv[1], int(sys.argv[2]))
    for problem in found:
        print(f"desk: refused: {problem}", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
