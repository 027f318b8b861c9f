#!/usr/bin/env python3
"""Proves, on the emulator itself, that the board has no way out, then lets it run.

    camsim/board/qemu_check.py QMP_SOCKET

The launcher starts the emulator stopped (-S) with a QMP socket in the run
directory. This asks the emulator for its network and character devices:
every network backend must be a port of the board's own hub and every NIC
must sit on one; the character devices must be the control pipe, the serial
console's file and this very socket (the launcher checked their paths). Then it lets the CPU run ("cont"). Anything
else: it says what, and exits 1 with the emulator still stopped (the
launcher then ends it).
"""

import json
import re
import socket
import sys
import time


def connect(path: str) -> socket.socket:
    deadline = time.monotonic() + 20
    while True:
        try:
            client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            client.connect(path)
            return client
        except OSError:
            client.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


class Qmp:
    def __init__(self, path: str):
        self.sock = connect(path)
        self.stream = self.sock.makefile("rwb")
        self.read()  # the greeting
        self.command("qmp_capabilities")

    def read(self) -> dict:
        line = self.stream.readline()
        if not line:
            raise RuntimeError("the emulator closed its QMP socket")
        return json.loads(line)

    def command(self, name: str, **arguments):
        message = {"execute": name}
        if arguments:
            message["arguments"] = arguments
        self.stream.write(json.dumps(message).encode() + b"\n")
        self.stream.flush()
        while True:
            reply = self.read()
            if "event" in reply:
                continue
            if "error" in reply:
                raise RuntimeError(f"{name}: {reply['error']}")
            return reply["return"]


def network_problems(text: str) -> list:
    """'info network' lists each hub, then each of its ports with the device
    on its other side: " \\ PORT: PEER: index=N,type=KIND,...". Only hub 0 with
    the board's three NICs is allowed, and nothing outside a hub."""
    problems = []
    nics = 0
    for line in text.splitlines():
        if not line.strip():
            continue
        if line == "hub 0":
            continue
        match = re.match(r"^ \\ (eth0|ra0|p2p0): virtio-net-device\.\d: index=\d+,type=nic,model=virtio-net-device,macaddr=[0-9a-f:]{17}$", line)
        if match:
            nics += 1
            continue
        problems.append(f"network: '{line}'")
    if nics != 3:
        problems.append(f"{nics} NICs on the board's hub, not 3")
    return problems


def chardev_problems(chardevs: list, qmp_path: str) -> list:
    """The control pipe, the serial console's file and this QMP socket: their
    paths were checked by the launcher, their kinds are checked here."""
    allowed = {"ctl": "pipe", "serial0": "file"}
    problems = []
    for device in chardevs:
        label, target = device.get("label"), device.get("filename", "")
        if allowed.get(label) == target:
            continue
        if target.startswith(f"unix:{qmp_path},"):
            continue
        problems.append(f"character device {label}: {target}")
    return problems


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    qmp_path = sys.argv[1]
    qmp = Qmp(qmp_path)
    network = qmp.command("human-monitor-command", **{"command-line": "info network"})
    problems = network_problems(network)
    problems += chardev_problems(qmp.command("query-chardev"), qmp_path)
    if problems:
        for problem in problems:
            print(f"board launch: refused: {problem}", file=sys.stderr)
        return 1
    qmp.command("cont")
    return 0


if __name__ == "__main__":
    sys.exit(main())
