#!/usr/bin/env python3
"""The emulator check's verdicts on the emulator's own answers: the board's
devices pass, anything that could reach out is refused."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_check  # noqa: E402

BOARD = (
    "hub 0\r\n"
    " \\ p2p0: virtio-net-device.2: index=0,type=nic,model=virtio-net-device,macaddr=02:c0:ca:00:00:b0\r\n"
    " \\ ra0: virtio-net-device.1: index=0,type=nic,model=virtio-net-device,macaddr=02:c0:ca:00:00:a0\r\n"
    " \\ eth0: virtio-net-device.0: index=0,type=nic,model=virtio-net-device,macaddr=02:c0:ca:00:00:e0\r\n"
)
QMP = "/run/x/board/qmp.sock"
CHARDEVS = [
    {"label": "ctl", "filename": "pipe"},
    {"label": "serial0", "filename": "file"},
    {"label": "compat_monitor0", "filename": f"unix:{QMP},server=on"},
]


class NetworkTest(unittest.TestCase):
    def test_the_boards_hub_passes(self):
        self.assertEqual(qemu_check.network_problems(BOARD), [])

    def test_anything_else_is_refused(self):
        cases = {
            "user networking beside the hub": BOARD + "user.0: index=0,type=user,net=10.0.2.0,restrict=off\r\n",
            "a tap on the hub": BOARD + " \\ tap0: index=0,type=tap,ifname=tap0\r\n",
            "a socket backend": BOARD + "s0: index=0,type=socket,connect=127.0.0.1:1234\r\n",
            "a NIC of another model": BOARD.replace("virtio-net-device,macaddr=02:c0:ca:00:00:e0", "e1000,macaddr=02:c0:ca:00:00:e0"),
            "a second hub": BOARD + "hub 1\r\n",
            "a NIC missing": "\r\n".join(BOARD.split("\r\n")[:3]) + "\r\n",
            "nothing at all": "",
        }
        for name, text in cases.items():
            with self.subTest(name):
                self.assertNotEqual(qemu_check.network_problems(text), [])


class ChardevTest(unittest.TestCase):
    def test_the_boards_devices_pass(self):
        self.assertEqual(qemu_check.chardev_problems(CHARDEVS, QMP), [])

    def test_anything_else_is_refused(self):
        cases = {
            "a TCP serial port": CHARDEVS + [{"label": "serial1", "filename": "tcp:127.0.0.1:4444,server=on"}],
            "the control pipe as a socket": [{"label": "ctl", "filename": "udp:10.0.0.1:1"}] + CHARDEVS[1:],
            "another monitor socket": CHARDEVS + [{"label": "mon", "filename": "unix:/tmp/other.sock,server=on"}],
            "a console on stdio": CHARDEVS + [{"label": "serial0", "filename": "stdio"}],
        }
        for name, devices in cases.items():
            with self.subTest(name):
                self.assertNotEqual(qemu_check.chardev_problems(devices, QMP), [])


if __name__ == "__main__":
    unittest.main()
