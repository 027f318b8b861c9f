#!/usr/bin/env python3
"""The desk camera's argument check: the emulator desk.sh starts passes,
anything that could reach out or reach in otherwise is refused."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desk_check  # noqa: E402

DIR = "/tmp/desk"
PORT = 40000
MGMT = "user,id=mgmt,restrict=on,hostfwd=tcp:127.0.0.1:40000-:22"
ARGS = [
    "-M", "virt", "-cpu", "cortex-a15", "-smp", "1", "-m", "256", "-accel", "tcg,tb-size=64",
    "-nodefaults", "-no-user-config", "-display", "none", "-monitor", "none",
    "-kernel", f"{DIR}/vmlinuz", "-initrd", f"{DIR}/initramfs.cpio",
    "-append", "console=ttyAMA0 rdinit=/sbin/init",
    "-serial", f"file:{DIR}/serial.log",
    "-drive", f"if=none,id=nand,format=raw,file={DIR}/nand.img",
    "-device", "virtio-blk-device,drive=nand",
    "-netdev", MGMT, "-device", "virtio-net-device,netdev=mgmt,mac=02:c0:ca:00:00:d0",
    "-netdev", "hubport,id=eth0,hubid=0", "-device", "virtio-net-device,netdev=eth0,mac=02:c0:ca:00:00:e0",
    "-netdev", "hubport,id=ra0,hubid=0", "-device", "virtio-net-device,netdev=ra0,mac=02:c0:ca:00:00:a0",
    "-netdev", "hubport,id=p2p0,hubid=0", "-device", "virtio-net-device,netdev=p2p0,mac=02:c0:ca:00:00:b0",
]


def replaced(old: str, new: str) -> list:
    return [new if arg == old else arg for arg in ARGS]


class DeskCheckTest(unittest.TestCase):
    def test_the_desk_cameras_emulator_passes(self):
        self.assertEqual(desk_check.problems(ARGS, DIR, PORT), [])

    def test_the_management_netdev_is_the_one_desk_sh_writes(self):
        self.assertEqual(desk_check.mgmt_netdev(PORT), MGMT)

    def test_anything_else_is_refused(self):
        cases = {
            "user network unrestricted": replaced(MGMT, "user,id=mgmt,hostfwd=tcp:127.0.0.1:40000-:22"),
            "restrict=off": replaced(MGMT, MGMT.replace("restrict=on", "restrict=off")),
            "forwarded from every address": replaced(MGMT, "user,id=mgmt,restrict=on,hostfwd=tcp::40000-:22"),
            "forwarded from another address": replaced(MGMT, MGMT.replace("127.0.0.1", "0.0.0.0")),
            "another port": replaced(MGMT, MGMT.replace("40000", "40001")),
            "a second forward": replaced(MGMT, MGMT + ",hostfwd=tcp:127.0.0.1:40001-:23"),
            "a guest forward": replaced(MGMT, MGMT + ",guestfwd=tcp:10.0.2.100:80-cmd:sh"),
            "a second user network": ARGS + ["-netdev", MGMT.replace("id=mgmt", "id=eth0")],
            "the same user network twice": ARGS + ["-netdev", MGMT],
            "a tap": ARGS + ["-netdev", "tap,id=t0,ifname=tap0"],
            "a socket backend": ARGS + ["-netdev", "socket,id=s0,connect=127.0.0.1:1234"],
            "a hub port on another hub": replaced("hubport,id=ra0,hubid=0", "hubport,id=ra0,hubid=1"),
            "-nic": ARGS + ["-nic", "user"],
            "-net": ARGS + ["-net", "user"],
            "a 9p share": ARGS + ["-fsdev", f"local,id=sim,path={DIR}/sim,security_model=none"],
            "-virtfs": ARGS + ["-virtfs", f"local,path={DIR},mount_tag=x,security_model=none"],
            "a control port": ARGS + ["-chardev", "pipe,id=ctl,path=/tmp/fifo"],
            "a QMP socket": ARGS + ["-qmp", "tcp:127.0.0.1:4444,server=on"],
            "a monitor": ARGS + ["-monitor", "stdio"],
            "a serial port on TCP": replaced(f"file:{DIR}/serial.log", "tcp:127.0.0.1:4444,server=on"),
            "a kernel outside the desk": replaced(f"{DIR}/vmlinuz", "/boot/vmlinuz"),
            "a disk outside the desk": replaced(f"if=none,id=nand,format=raw,file={DIR}/nand.img", "if=none,id=nand,format=raw,file=/dev/sda"),
            "a NIC of another model": replaced("virtio-net-device,netdev=mgmt,mac=02:c0:ca:00:00:d0", "e1000,netdev=mgmt"),
            "a serial device": ARGS + ["-device", "virtio-serial-device"],
            "an option without its value": ARGS + ["-kernel"],
        }
        for name, args in cases.items():
            with self.subTest(name):
                self.assertNotEqual(desk_check.problems(args, DIR, PORT), [])


if __name__ == "__main__":
    unittest.main()
