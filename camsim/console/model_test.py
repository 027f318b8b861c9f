"""What the stream shows, in order, for a session's entries: the lines the
model adds (arming, restarts, separators with causes, indicator pairs) and
the summary at the end."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import vocabulary as v  # noqa: E402
from model import Model  # noqa: E402


def shown(entries, model=None):
    """The lines shown for records (t, class, field...), numbered in their order."""
    model = model or Model()
    lines = []
    for seq, (t, klass, *fields) in enumerate(entries, 1):
        lines += [(round(line.t, 3), line.kind, line.text) for line in model.feed(v.make(klass, *fields, seq=seq, t=t))]
    return lines


def boot(t, number, daemon):
    return [(t, "boot", str(number)), (t + 0.01, "arming", str(daemon))]


class Watchdog(unittest.TestCase):
    def test_armed_only_while_it_lives_and_in_its_own_boot(self):
        entries = boot(100.0, 1, 10) + [
            (104.99, "control", "reboot", ""),
            (105.0, "power-request", "reboot", "reboot -f", "sh"),
            (105.01, "ended", "reboot", "11 processes ended, /tmp cleared"),
        ] + boot(105.1, 2, 20) + [
            (108.0, "exit", "daemon", "20", "signal", "9"),
            (140.0, "key-pressed"),
        ]
        self.assertEqual(shown(entries), [
            (100.0, "sim", "boot 1"),
            (100.0, "led", "A (unset, unset)  B (unset, unset)   (unset: not written since power-on)"),
            (100.01, "watch", "watchdog (daemon 10) arming: it records the pids in 20 s, then supervises"),
            (105.0, "=====", "reboot -f from the console: its reboot command (boot 1 ends after 5.0 s)"),
            (105.01, "sim", "reboot: 11 processes ended, /tmp cleared"),
            (105.1, "sim", "boot 2"),
            (105.11, "watch", "watchdog (daemon 20) arming: it records the pids in 20 s, then supervises"),
            (108.0, "sim", "exit daemon 20 signal 9"),
            (108.0, "watch", "the watchdog (daemon 20) died before it armed, killed by signal 9: it will supervise nothing"),
            (140.0, "sim", "key pressed"),
        ])

    def test_armed_restarts_and_the_reboot_of_row_one(self):
        entries = boot(100.0, 1, 10) + [
            (125.0, "exit", "streamcast", "7", "signal", "9"),
            (125.2, "log", "streamcast, Fri Dec 18 15:15:44 UTC 2026"),
            (125.3, "start", "streamcast", "30", ""),
            (128.3, "out", "the pid of streamcast: 30"),
            (129.0, "out", "the pid of peerlink: -1"),
            (130.0, "exit", "mediahub.out", "6", "signal", "9"),
            (130.5, "power-request", "reboot", "reboot -f", "sh<daemon"),
            (130.6, "exit", "daemon", "10", "signal", "9"),
        ]
        lines = shown(entries)
        self.assertEqual(lines[3:], [
            (120.01, "watch", "watchdog armed: supervising every 0.5 s"),
            (125.0, "sim", "exit streamcast 7 signal 9"),
            (125.2, "log", "streamcast, Fri Dec 18 15:15:44 UTC 2026"),
            (125.3, "sim", "start streamcast 30"),
            (128.3, "out", "the pid of streamcast: 30"),
            (128.3, "watch", "streamcast restarted, pid 30"),
            (129.0, "out", "the pid of peerlink: -1"),
            (129.0, "watch", "peerlink restarted but not running"),
            (130.0, "sim", "exit mediahub.out 6 signal 9"),
            (130.5, "=====", "reboot -f from daemon: row 1 mediahub.out gone (boot 1 ends after 30.5 s)"),
            (130.6, "sim", "exit daemon 10 signal 9"),
            (130.6, "watch", "the watchdog (daemon 10) died, killed by signal 9: nothing restarts the programs now"),
        ])

    def test_a_reboot_request_held_back_by_the_image_file(self):
        entries = boot(100.0, 1, 10) + [
            (110.0, "control", "cgireboot", ""),
            (121.0, "control", "image", "on"),
            (122.0, "control", "cgireboot", ""),
            (125.0, "control", "image", "off"),
            (125.4, "power-request", "reboot", "reboot -f", "sh<daemon"),
        ]
        self.assertEqual([line for line in shown(entries) if line[1] in ("watch", "=====")][1:], [
            (110.0, "watch", "reboot request waits for the watchdog to arm (in 10.0 s)"),
            (120.01, "watch", "watchdog armed: supervising every 0.5 s"),
            (121.0, "watch", "reboot request held back by /tmp/image: the watchdog reboots on its first pass after the file goes"),
            (122.0, "watch", "reboot request held back by /tmp/image: the watchdog reboots on its first pass after the file goes"),
            (125.0, "watch", "reboot request: the watchdog reboots on its next pass"),
            (125.4, "=====", "reboot -f from daemon: the web interface's request (/tmp/cgireboot) (boot 1 ends after 25.4 s)"),
        ])


def gpio_writes(t, *writes):
    """Platform calls setting lines, each "line level" or "line level = result"."""
    return [(t, "plat", "setGpioValue", *(write.split(" = ") if " = " in write else (write, "0"))) for write in writes]


class IndicatorPairs(unittest.TestCase):
    def leds(self, entries):
        return [line for line in shown(entries) if line[1] == "led"]

    def test_every_pair_a_program_writes_is_shown_however_short(self):
        # A pair written line by line is one change; the next pair within the
        # same moment is the next change.
        entries = [(100.0, "boot", "1")] + gpio_writes(101.0, "84 1", "85 0") + gpio_writes(101.0, "84 0", "85 1")
        self.assertEqual(self.leds(entries), [
            (100.0, "led", "A (unset, unset)  B (unset, unset)   (unset: not written since power-on)"),
            (101.0, "led", "A (unset, unset)  B (1, 0)"),
            (101.0, "led", "A (unset, unset)  B (0, 1)"),
        ])

    def test_what_ends_a_first_line_written_alone(self):
        start = [(100.0, "boot", "1")] + gpio_writes(101.0, "82 1", "83 0")
        half = (101.2, "led", "A (0, 0)  B (unset, unset)")
        cases = [
            # Another platform call or event comes before the second line's write.
            ("another call", gpio_writes(101.2, "82 0") + [(101.2, "plat", "GetSysInfo", "", "the record")], [half]),
            # Events, output and read-back levels come from other records than the
            # calls: they leave it waiting (the board takes 0.2 s to the second write).
            ("lines between", gpio_writes(101.2, "82 0") + [(101.3, "out", "snap doing"), (101.3, "gpio", "82", "0"),
                                                             (101.35, "script", "chimer", "", "2")]
             + gpio_writes(101.4, "83 1"), [(101.4, "led", "A (0, 1)  B (unset, unset)")]),
            # No second write comes: it is shown once it has waited, at its time.
            ("nothing more", gpio_writes(101.2, "82 0") + [(102.5, "out", "later")], [half]),
            ("not yet", gpio_writes(101.2, "82 0") + [(102.1, "out", "later")], []),
            # A failed write and a level read back change nothing.
            ("failed write", gpio_writes(101.2, "82 0 = -1") + [(101.3, "gpio", "84", "1"), (103.0, "script", "chimer", "", "2")], []),
        ]
        for name, more, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.leds(start + more)[2:], expected)

    def test_power_on_and_cleared_files_unset_the_pairs(self):
        entries = ([(100.0, "boot", "1")] + gpio_writes(101.0, "82 0", "83 1", "84 1", "85 1")
                   + [(110.0, "power-request", "reboot", "reboot -f", "sh<buttond")]
                   + [(110.1, "gpio", str(line), "unset") for line in (82, 83, 84, 85)] + [(110.2, "boot", "2")])
        self.assertEqual(self.leds(entries), [
            (100.0, "led", "A (unset, unset)  B (unset, unset)   (unset: not written since power-on)"),
            (101.0, "led", "A (0, 1)  B (unset, unset)"),
            (101.0, "led", "A (0, 1)  B (1, 1)"),
            (110.1, "led", "A (unset, unset)  B (unset, unset)"),
        ])


class ShellCommands(unittest.TestCase):
    def test_each_command_once_with_its_program_and_the_platforms_as_its_call(self):
        model = Model()
        entries = boot(100.0, 1, 83) + [
            (121.0, "shell", "daemon", "83", "echo 3 > /proc/sys/vm/drop_caches"),
            (121.0, "shell", "daemon", "83", "killall -9 boa;echo boa, `date` >> /mnt/nand/watchdog.log"),
            (121.1, "shell", "daemon", "83", "ulimit -s 256;/usr/app/bin/boa -c /etc&"),
            # The platform's command runner hands its command to the shell too.
            (122.0, "plat", "SystemCmd", "reboot -f", "..."),
            (122.0, "shell", "daemon", "83", "reboot -f"),
            # The same command again, from the program itself.
            (123.0, "shell", "buttond", "90", "reboot -f"),
        ]
        self.assertEqual([line for line in shown(entries, model) if line[1] in ("shell", "plat")], [
            (121.0, "shell", "daemon[83]: echo 3 > /proc/sys/vm/drop_caches"),
            (121.0, "shell", "daemon[83]: killall -9 boa;echo boa, `date` >> /mnt/nand/watchdog.log"),
            (121.1, "shell", "daemon[83]: ulimit -s 256;/usr/app/bin/boa -c /etc&"),
            (122.0, "plat", "SystemCmd reboot -f = ..."),
            (123.0, "shell", "buttond[90]: reboot -f"),
        ])
        self.assertEqual([(mark.t, mark.label) for mark in model.marks if mark.lane == "shell"], [
            (121.0, "echo 3 > /proc/sys/vm/drop_caches"),
            (121.0, "killall -9 boa;echo boa, `date` >> /mnt/nand/watchdog.log"),
            (121.1, "ulimit -s 256;/usr/app/bin/boa -c /etc&"), (122.0, "reboot -f"), (123.0, "reboot -f")])


class DailyCheckCause(unittest.TestCase):
    def test_the_daily_checks_reboot_whether_its_command_line_comes_before_or_after(self):
        start = boot(100.0, 1, 83) + [(101.0, "op-start", "60", "daily_reboot_check:180")]
        command = [(104.99, "plat", "SystemCmd", "reboot -f", "...")]
        reboot = [(105.0, "power-request", "reboot", "reboot -f", "sh<camsim-op")]
        late = [(105.02, "plat", "SystemCmd", "reboot -f", "...")]
        expected = "reboot -f from camsim-op: the watchdog's daily reboot check (op daily_reboot_check:180) (boot 1 ends after 5.0 s)"
        for name, entries in (("before", start + command + reboot), ("stamped after", start + reboot + late)):
            with self.subTest(name):
                self.assertEqual([line[2] for line in shown(entries) if line[1] == "====="], [expected])
        # Another op's reboot is that op's.
        other = boot(100.0, 1, 83) + [(101.0, "op-start", "61", "key_net_reset")] + reboot
        self.assertEqual([line[2] for line in shown(other) if line[1] == "====="],
                         ["reboot -f from camsim-op: op key_net_reset (boot 1 ends after 5.0 s)"])


class Ops(unittest.TestCase):
    def test_overlapping_ops_end_by_their_ids_and_a_power_off_names_its_op(self):
        model = Model()
        entries = boot(100.0, 1, 10) + [
            (110.0, "op-start", "51", "ap_mode_open"),
            (111.0, "op-start", "52", "key_snap"),
            (111.5, "op-start", "53", "sleep:30"),
            (112.0, "op-end", "52", "0"),
            (115.0, "op-end", "51", "1"),
            (116.0, "op-start", "54", "key_poweroff"),
            (116.5, "op-end", "51", "0"),  # an end seen twice ends nothing more
            (117.0, "power-request", "poweroff", "poweroff", "sh<camsim-op"),
            (117.2, "ended", "power off", "9 processes ended, /tmp cleared"),
        ]
        lines = shown(entries, model)
        self.assertEqual([(span.label, span.start, span.end) for span in model.spans if span.lane == "op"], [
            ("op ap_mode_open (status 1)", 110.0, 115.0), ("op key_snap", 111.0, 112.0),
            ("op sleep:30", 111.5, 117.2), ("op key_poweroff", 116.0, 117.2)])
        self.assertIn((117.0, "=====", "poweroff from camsim-op: op key_poweroff (boot 1 ends after 17.0 s); "
                       "the camera stays off until reboot"), lines)

    def test_an_end_without_an_id_ends_the_oldest(self):
        model = Model()
        shown(boot(100.0, 1, 10) + [(110.0, "op-start", "", "ap_mode_open"), (111.0, "op-start", "", "key_snap"),
                                    (112.0, "op-end", "", "0")], model)
        self.assertEqual([(span.label, span.end) for span in model.spans if span.lane == "op"],
                         [("op ap_mode_open", 112.0), ("op key_snap", None)])


class Summary(unittest.TestCase):
    def test_boots_causes_restarts_resets_power_offs_time_on(self):
        model = Model()
        entries = boot(100.0, 1, 10) + [
            (125.0, "out", "the pid of streamcast: 30"),
            (126.0, "out", "the pid of buttond: 31"),
            (127.0, "out", "the pid of streamcast: 32"),
            (130.0, "key-pressed"),
            (134.5, "out", "sync;sleep 1;restore"),
            (134.6, "script", "chimer", "", "4"),
            (140.0, "power-request", "reboot", "reboot -f", "sh<buttond"),
            (140.1, "ended", "reboot", "11 processes ended, /tmp cleared"),
        ] + boot(140.2, 2, 40) + [
            (150.0, "op-start", "", "key_poweroff"),
            (150.1, "power-request", "poweroff", "poweroff", "sh<camsim-op<sh"),
            (150.2, "ended", "power off", "9 processes ended, /tmp cleared"),
            (160.0, "control", "reboot", ""),
            (160.01, "power-request", "reboot", "reboot -f", "sh"),
            (160.02, "ended", "reboot", "1 processes ended, /tmp cleared"),
        ] + boot(160.1, 3, 50)
        lines = shown(entries, model)
        self.assertIn((150.1, "=====", "poweroff from camsim-op: op key_poweroff (boot 2 ends after 9.9 s); "
                       "the camera stays off until reboot"), lines)
        self.assertIn((160.01, "=====", "reboot -f from the console: its reboot command (the camera was off: it powers on)"), lines)
        model.finish(170.1, "quit")
        # Each boot's length as its separator gave it.
        self.assertEqual(model.summary(), [
            "session of 1 min 10 s, ended by quit: camera on 59.9 s, 3 boot(s)",
            "  boot 1: 40.0 s, reboot -f from buttond: factory reset (the reset key held)",
            "  boot 2: 9.9 s, poweroff from camsim-op: op key_poweroff",
            "  boot 3: 10.0 s, on at the end",
            "  restarts by the watchdog: buttond 1, streamcast 2",
            "  factory resets: 1, power-offs: 1",
        ])

    def test_the_boards_records_of_resets_power_offs_power_on_and_a_cut(self):
        # The emulated board's agent records the end of every process itself,
        # its launcher the emulator's end and the power coming back.
        model = Model()
        entries = boot(100.0, 1, 10) + [
            (125.0, "exit", "mediahub.out", "6", "signal", "9"),
            (125.4, "power-request", "reboot", "reboot -f", "daemon"),
            (125.6, "ended", "reboot", "every process ends (the board resets)"),
        ] + boot(140.0, 2, 20) + [
            (150.0, "op-start", "", "key_poweroff"),
            (150.5, "power-request", "poweroff", "poweroff", "camsim-op"),
            (150.7, "ended", "power off", "every process ends (init ends them)"),
            (152.0, "note", "power off: the emulator ended"),
            (160.0, "power-on"),
        ] + boot(170.0, 3, 30) + [
            (180.0, "power-cut", "the emulator ended by signal 9"),
            (181.0, "device-ends", "board", "(quit) while off"),
        ]
        lines = shown(entries, model)
        self.assertEqual([line for line in lines if line[1] == "====="], [
            (125.4, "=====", "reboot -f from daemon: row 1 mediahub.out gone (boot 1 ends after 25.4 s)"),
            (150.5, "=====", "poweroff from camsim-op: op key_poweroff (boot 2 ends after 10.5 s); the camera stays off until reboot"),
            (160.0, "=====", "power on from the console: its reboot command (the camera was off)"),
            (180.0, "=====", "power cut: the emulator ended by signal 9 (boot 3 ends after 10.0 s); the camera stays off until reboot"),
        ])
        self.assertEqual([(span.start, span.end, span.label) for span in model.spans if span.lane == "power"], [
            (100.0, 125.6, "boot 1"), (140.0, 150.7, "boot 2"), (150.7, 170.0, "off"),
            (170.0, 180.0, "boot 3"), (180.0, 181.0, "off"),
        ])
        model.finish(182.0, "quit")
        self.assertEqual(model.summary(), [
            "session of 1 min 22 s, ended by quit: camera on 45.9 s, 3 boot(s)",
            "  boot 1: 25.4 s, reboot -f from daemon: row 1 mediahub.out gone",
            "  boot 2: 10.5 s, poweroff from camsim-op: op key_poweroff",
            "  boot 3: 10.0 s, power cut: the emulator ended by signal 9",
            "  restarts by the watchdog: none",
            "  factory resets: 0, power-offs: 1",
        ])


class FactoryResetCause(unittest.TestCase):
    """The separator says why the key service reset: a key held, or a key
    released after the service restarted with it pressed (its reference)."""

    def separators(self, events):
        entries = boot(100.0, 1, 10) + [(100.5, "start", "buttond", "11", "")] + events + [
            (150.0, "script", "chimer", "", "4"),
            (152.0, "power-request", "reboot", "reboot -f", "sh<buttond"),
        ]
        return [line[2] for line in shown(entries) if line[1] == "====="]

    def test_each_history_of_the_key_gives_its_cause(self):
        cases = (
            ("held through the reset", [(140.0, "key-pressed")],
             "reboot -f from buttond: factory reset (the reset key held) (boot 1 ends after 52.0 s)"),
            ("pressed and released before the restart", [
                (120.0, "key-pressed"), (121.0, "key-released", ""),
                (130.0, "exit", "buttond", "11", "signal", "9"), (131.0, "start", "buttond", "12", ""),
                (140.0, "key-pressed")],
             "reboot -f from buttond: factory reset (the reset key held) (boot 1 ends after 52.0 s)"),
            ("restarted while pressed, then released", [
                (120.0, "key-pressed"), (121.0, "exit", "buttond", "11", "signal", "9"),
                (122.0, "start", "buttond", "12", ""), (146.0, "key-released", "")],
             "reboot -f from buttond: factory reset: the reset key had been released 6.0 s before; "
             "buttond restarted while it was pressed and took the pressed level as its reference, "
             "so the released key counts as held (boot 1 ends after 52.0 s)"),
        )
        for name, events, separator in cases:
            with self.subTest(name):
                self.assertEqual(self.separators(events), [separator])


if __name__ == "__main__":
    unittest.main()
