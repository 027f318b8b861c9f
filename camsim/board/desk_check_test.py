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
    "-qmp", f"unix:{DIR}/qmp.sock,server=on,wait=off", "-S",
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
            "a QMP socket on TCP": replaced(f"unix:{DIR}/qmp.sock,server=on,wait=off", "tcp:127.0.0.1:4444,server=on"),
            "a second QMP socket": ARGS + ["-qmp", "unix:/tmp/other.sock,server=on,wait=off"],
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


# The stopped emulator's own answers for the arguments above.
NETWORK = (
    "hub 0\r\n"
    " \\ p2p0: virtio-net-device.3: index=0,type=nic,model=virtio-net-device,macaddr=02:c0:ca:00:00:b0\r\n"
    " \\ ra0: virtio-net-device.2: index=0,type=nic,model=virtio-net-device,macaddr=02:c0:ca:00:00:a0\r\n"
    " \\ eth0: virtio-net-device.1: index=0,type=nic,model=virtio-net-device,macaddr=02:c0:ca:00:00:e0\r\n"
    "virtio-net-device.0: index=0,type=nic,model=virtio-net-device,macaddr=02:c0:ca:00:00:d0\r\n"
    " \\ mgmt: index=0,type=user,net=10.0.2.0,restrict=on\r\n"
)
USERNET = (
    "Hub -1 (mgmt):\r\n"
    "  Protocol[State]    FD  Source Address  Port   Dest. Address  Port RecvQ SendQ\r\n"
    "  TCP[HOST_FORWARD]   9       127.0.0.1 40000       10.0.2.15    22     0     0\r\n"
)
QMP = f"{DIR}/qmp.sock"
CHARDEVS = [
    {"label": "compat_monitor0", "filename": f"unix:{QMP},server=on"},
    {"label": "serial0", "filename": "file"},
]


class RunningCheckTest(unittest.TestCase):
    def test_the_desk_cameras_devices_pass(self):
        self.assertEqual(desk_check.network_problems(NETWORK), [])
        self.assertEqual(desk_check.usernet_problems(USERNET, PORT), [])
        self.assertEqual(desk_check.chardev_problems(CHARDEVS, QMP), [])

    def test_anything_else_is_refused(self):
        user_line = " \\ mgmt: index=0,type=user,net=10.0.2.0,restrict=on"
        forward = "  TCP[HOST_FORWARD]   9       127.0.0.1 40000       10.0.2.15    22     0     0"
        cases = {
            "the user network unrestricted": (desk_check.network_problems, NETWORK.replace("restrict=on", "restrict=off")),
            "a second user network": (desk_check.network_problems, NETWORK + "virtio-net-device.4: index=0,type=nic,"
                                      "model=virtio-net-device,macaddr=02:c0:ca:00:00:c0\r\n" + user_line + "\r\n"),
            "a user network without its NIC": (desk_check.network_problems, NETWORK + "user.1: index=0,type=user,net=10.0.3.0,restrict=on\r\n"),
            "no management NIC": (desk_check.network_problems, NETWORK.split("virtio-net-device.0")[0]),
            "a tap on the hub": (desk_check.network_problems, NETWORK + " \\ tap0: index=0,type=tap,ifname=tap0\r\n"),
            "a hub NIC missing": (desk_check.network_problems, NETWORK.replace(" \\ ra0", "ra0")),
            "a forward from every address": (lambda text: desk_check.usernet_problems(text, PORT), USERNET.replace("127.0.0.1", "  0.0.0.0")),
            "a second forward": (lambda text: desk_check.usernet_problems(text, PORT), USERNET + forward.replace(" 22 ", " 23 ") + "\r\n"),
            "a guest forward": (lambda text: desk_check.usernet_problems(text, PORT), USERNET + "  TCP[GUEST_FORWARD]  10  10.0.2.100 80  * 0  0 0\r\n"),
            "no forward": (lambda text: desk_check.usernet_problems(text, PORT), USERNET.replace(forward, "")),
            "a TCP serial port": (lambda devices: desk_check.chardev_problems(devices, QMP),
                                  CHARDEVS + [{"label": "serial1", "filename": "tcp:127.0.0.1:4444,server=on"}]),
            "a control pipe": (lambda devices: desk_check.chardev_problems(devices, QMP), CHARDEVS + [{"label": "ctl", "filename": "pipe"}]),
            "another monitor socket": (lambda devices: desk_check.chardev_problems(devices, QMP),
                                       CHARDEVS + [{"label": "mon", "filename": "unix:/tmp/other.sock,server=on"}]),
        }
        for name, (check, answer) in cases.items():
            with self.subTest(name):
                self.assertNotEqual(check(answer), [])


if __name__ == "__main__":
    unittest.main()
