"""The stream's lines and the events they read as; the lines that only look
like one read as themselves."""

import dataclasses
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import vocabulary as v  # noqa: E402

EVENTS = [
    ("sim", "control wifi_enable 1", v.WifiEnable("1")),
    ("sim", "control wifi_enable 0", v.WifiEnable("0")),
    ("sim", "control link down", v.Link("down")),
    ("sim", "control cgireboot", v.CgiReboot()),
    ("sim", "control image on", v.Image(True)),
    ("sim", "control image off", v.Image(False)),
    ("sim", "control reboot", v.ConsoleReboot()),
    ("sim", "control reboot (the camera is off: it powers on)", v.ConsoleReboot()),
    ("sim", "control op #51 ap_mode_open", v.OpStarted("#51", ("ap_mode_open",))),
    ("sim", "control op #52 key_snap sleep:2 key_snap", v.OpStarted("#52", ("key_snap", "sleep:2", "key_snap"))),
    ("sim", "control op key_snap", v.OpStarted(None, ("key_snap",))),
    ("sim", "control op #52 ended, status 0", v.OpEnded("#52", "0")),
    ("sim", "control op ended, status 137", v.OpEnded(None, "137")),
    ("sim", "control nostart streamcast 1", v.Control(("nostart", "streamcast", "1"))),
    ("sim", "control line with a bad id ignored", v.Control(("line", "with", "a", "bad", "id", "ignored"))),
    ("sim", "link monitor: next link test in about 4.0 s", v.LinkMonitor("next link test in about 4.0 s")),
    ("sim", "boot 2", v.BootStarts(2)),
    ("sim", "startup daemon 133 arming", v.Arming(133)),
    ("sim", "start streamcast 126", v.Start("streamcast", 126, "")),
    ("sim", "start mediahub.out 130 -c /etc", v.Start("mediahub.out", 130, "-c /etc")),
    ("sim", "exit streamcast 126 signal 9", v.Exit("streamcast", 126, "signal", 9)),
    ("sim", "exit buttond 132 status 1", v.Exit("buttond", 132, "status", 1)),
    ("sim", "nostart peerlink 140", v.NoStart("peerlink", 140)),
    ("sim", "reboot reboot -f from sh<daemon", v.PowerRequest("reboot", "reboot -f", ("sh", "daemon"))),
    ("sim", "poweroff poweroff from camsim-op", v.PowerRequest("poweroff", "poweroff", ("camsim-op",))),
    ("sim", "reboot reboot -f from ", v.PowerRequest("reboot", "reboot -f", ("",))),
    ("sim", "reboot: 11 processes ended, /tmp cleared", v.ProcessesEnded("reboot")),
    ("sim", "power off: every process ends (init ends them)", v.ProcessesEnded("power off")),
    ("sim", "power cut: the emulator ended by signal 9", v.PowerCut("the emulator ended by signal 9")),
    ("sim", "power on", v.PowerOn()),
    ("sim", "sandbox ends (quit)", v.SandboxEnds()),
    ("sim", "board ends (quit) while off", v.SandboxEnds()),
    ("sim", "key pressed", v.KeyPressed()),
    ("sim", "key released after 5 s", v.KeyReleased()),
    ("sim", "iwpriv ra0 connStatus: link up", v.LinkTest("up")),
    ("sim", "chimer 4", v.Script("chimer", "chimer 4")),
    ("sim", "hotspot.sh start", v.Script("hotspot.sh", "hotspot.sh start")),
    ("sim", "udhcpd", v.Script("udhcpd", "udhcpd")),
    ("sim", "connect_wpa2_aes.sh home", v.Script("connect_wpa2_aes.sh", "connect_wpa2_aes.sh home")),
    ("sim", "session ends: end of input", v.SessionEnds("end of input")),
    ("out", "the pid of streamcast: 230", v.PidLookup("streamcast", 230)),
    ("out", "the pid of peerlink: -1", v.PidLookup("peerlink", -1)),
    ("out", "sync;sleep 1;restore", v.Restore()),
    ("plat", "SystemCmd reboot -f = ...", v.PlatformCommand("reboot -f")),
    ("plat", "SystemCmd echo a = b = ...", v.PlatformCommand("echo a = b")),
    ("plat", "setGpioValue 82 1 = 0", v.GpioWrite(82, "1", True)),
    ("plat", "setGpioValue 83 0 = -1", v.GpioWrite(83, "0", False)),
    ("shell", "daemon[83]: echo 3 > /proc/sys/vm/drop_caches", v.Shell("daemon", 83, "echo 3 > /proc/sys/vm/drop_caches")),
    ("shell", "buttond[90]: a[1]: b", v.Shell("buttond", 90, "a[1]: b")),
    ("gpio", "82 unset", v.GpioLevel(82, "unset")),
    ("gpio", "85 1", v.GpioLevel(85, "1")),
]

# Each is one character, word or kind away from an event.
NEAR_MISSES = [
    ("sim", "control"),
    ("sim", "controls wifi_enable 1"),
    ("sim", "link monitor:"),
    ("sim", "boot"),
    ("sim", "boot 2 again"),
    ("sim", "reboot 2"),
    ("sim", "startup daemon x arming"),
    ("sim", "startup daemon 133 armed"),
    ("sim", "start streamcast"),
    ("sim", "start streamcast x1"),
    ("sim", "started streamcast 126"),
    ("sim", "exit streamcast 126 signal"),
    ("sim", "exit streamcast 126 killed 9"),
    ("sim", "exit streamcast 126 status 1 more"),
    ("sim", "nostart peerlink"),
    ("sim", "reboot reboot -f"),
    ("sim", "reboot reboot -f from sh daemon"),
    ("sim", "power off reboot from sh"),
    ("sim", "reboot: 11 processes left"),
    ("sim", "power cut"),
    ("sim", "power on now"),
    ("sim", "power"),
    ("sim", "the sandbox ends"),
    ("sim", "key pressed twice"),
    ("sim", "key release"),
    ("sim", "iwpriv ra0 connStatus: link"),
    ("sim", "iwpriv ra1 connStatus: link up"),
    ("sim", "chimer4"),
    ("sim", "hotspot.shx"),
    ("sim", "session ends:"),
    ("sim", "the pid of streamcast: 230"),
    ("out", "the pid of streamcast: x"),
    ("out", "the pid of streamcast 230"),
    ("out", "sync;sleep 1;restore now"),
    ("out", "boot 2"),
    ("out", "control link down"),
    ("plat", "SystemCmd reboot -f = 0"),
    ("plat", "SystemCmd reboot -f"),
    ("plat", "setGpioValue 82 1"),
    ("plat", "setGpioValue 82 x = 0"),
    ("plat", "getGpioValue 82 = 1"),
    ("sim", "setGpioValue 82 1 = 0"),
    ("shell", "echo 3 > /proc/sys/vm/drop_caches"),
    ("shell", "daemon[x]: reboot -f"),
    ("shell", "daemon[83] reboot -f"),
    ("gpio", "82"),
    ("gpio", "x unset"),
    ("log", "streamcast, Fri Dec 18 15:15:44 UTC 2026"),
    ("cmd", "reboot"),
]


class Parse(unittest.TestCase):
    def test_each_line_reads_as_its_event(self):
        for kind, text, event in EVENTS:
            with self.subTest(kind=kind, text=text):
                self.assertEqual(v.parse(kind, text), event)

    def test_a_line_that_only_looks_like_an_event_is_itself(self):
        for kind, text in NEAR_MISSES:
            with self.subTest(kind=kind, text=text):
                self.assertEqual(v.parse(kind, text), v.Other(kind, text))

    def test_the_table_reads_every_event(self):
        events = {value for value in vars(v).values() if dataclasses.is_dataclass(value)} - {v.Other}
        self.assertEqual(events - {type(event) for _, _, event in EVENTS}, set())
        # And the vocabulary's table (camsim/README.md) names each.
        readme = (Path(__file__).resolve().parent.parent / "README.md").read_text()
        table = readme.split("## The event vocabulary", 1)[1].split("\n## ", 1)[0]
        self.assertEqual({event for event in events if f"`{event.__name__}(" not in table}, set())


if __name__ == "__main__":
    unittest.main()
