"""The records, the lines they show and the events they read as; lines
that are no record read as themselves; the command line the shell asks."""

import dataclasses
import io
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import vocabulary as v  # noqa: E402

HERE = Path(__file__).resolve().parent

# (class, fields, the line shown, the event): every class of the table.
RECORDS = [
    ("control", ("wifi_enable", "1"), "control wifi_enable 1", v.WifiEnable("1")),
    ("control", ("wifi_enable", "0"), "control wifi_enable 0", v.WifiEnable("0")),
    ("control", ("link", "down"), "control link down", v.Link("down")),
    ("control", ("cgireboot", ""), "control cgireboot", v.CgiReboot()),
    ("control", ("image", "on"), "control image on", v.Image(True)),
    ("control", ("image", "off"), "control image off", v.Image(False)),
    ("control", ("reboot", ""), "control reboot", v.ConsoleReboot()),
    ("control", ("reboot", "(the camera is off: it powers on)"), "control reboot (the camera is off: it powers on)",
     v.ConsoleReboot()),
    ("control", ("nostart", "streamcast 1"), "control nostart streamcast 1", v.Control(("nostart", "streamcast", "1"))),
    ("control", ("wifi_enable", ""), "control wifi_enable", v.Control(("wifi_enable",))),
    ("op-start", ("51", "ap_mode_open"), "control op #51 ap_mode_open", v.OpStarted("51", ("ap_mode_open",))),
    ("op-start", ("52", "key_snap sleep:2 key_snap"), "control op #52 key_snap sleep:2 key_snap",
     v.OpStarted("52", ("key_snap", "sleep:2", "key_snap"))),
    ("op-start", ("", "key_snap"), "control op key_snap", v.OpStarted(None, ("key_snap",))),
    ("op-end", ("52", "0"), "control op #52 ended, status 0", v.OpEnded("52", "0")),
    ("op-end", ("", "137"), "control op ended, status 137", v.OpEnded(None, "137")),
    ("link-monitor", ("next link test in about 4.0 s",), "link monitor: next link test in about 4.0 s",
     v.LinkMonitor("next link test in about 4.0 s")),
    ("boot", ("2",), "boot 2", v.BootStarts(2)),
    ("arming", ("133",), "startup daemon 133 arming", v.Arming(133)),
    ("start", ("streamcast", "126", ""), "start streamcast 126", v.Start("streamcast", 126, "")),
    ("start", ("mediahub.out", "130", "-c /etc"), "start mediahub.out 130 -c /etc", v.Start("mediahub.out", 130, "-c /etc")),
    ("exit", ("streamcast", "126", "signal", "9"), "exit streamcast 126 signal 9", v.Exit("streamcast", 126, "signal", 9)),
    ("exit", ("buttond", "132", "status", "1"), "exit buttond 132 status 1", v.Exit("buttond", 132, "status", 1)),
    ("nostart", ("peerlink", "140"), "nostart peerlink 140", v.NoStart("peerlink", 140)),
    ("power-request", ("reboot", "reboot -f", "sh<daemon"), "reboot reboot -f from sh<daemon",
     v.PowerRequest("reboot", "reboot -f", ("sh", "daemon"))),
    ("power-request", ("poweroff", "poweroff", "camsim-op"), "poweroff poweroff from camsim-op",
     v.PowerRequest("poweroff", "poweroff", ("camsim-op",))),
    ("power-request", ("reboot", "reboot -f", ""), "reboot reboot -f from ", v.PowerRequest("reboot", "reboot -f", ("",))),
    ("ended", ("reboot", "11 processes ended, /tmp cleared"), "reboot: 11 processes ended, /tmp cleared",
     v.ProcessesEnded("reboot")),
    ("ended", ("power off", "every process ends (init ends them)"), "power off: every process ends (init ends them)",
     v.ProcessesEnded("power off")),
    ("power-cut", ("the emulator ended by signal 9",), "power cut: the emulator ended by signal 9",
     v.PowerCut("the emulator ended by signal 9")),
    ("power-on", (), "power on", v.PowerOn()),
    ("device-ends", ("sandbox", "(quit), 5 processes ended"), "sandbox ends (quit), 5 processes ended", v.SandboxEnds()),
    ("device-ends", ("board", "(quit) while off"), "board ends (quit) while off", v.SandboxEnds()),
    ("key-pressed", (), "key pressed", v.KeyPressed()),
    ("key-released", ("after 5 s",), "key released after 5 s", v.KeyReleased()),
    ("key-released", ("",), "key released", v.KeyReleased()),
    ("link-test", ("up",), "iwpriv ra0 connStatus: link up", v.LinkTest("up")),
    ("script", ("chimer", "", "4"), "chimer 4", v.Script("chimer", "chimer 4")),
    ("script", ("hotspot.sh", "211", "start"), "hotspot.sh[211] start", v.Script("hotspot.sh", "hotspot.sh[211] start")),
    ("script", ("udhcpd", "", ""), "udhcpd", v.Script("udhcpd", "udhcpd")),
    ("script", ("connect_wpa2_aes.sh", "", "home"), "connect_wpa2_aes.sh home",
     v.Script("connect_wpa2_aes.sh", "connect_wpa2_aes.sh home")),
    ("toolfail", ("ifconfig ra0 up", "1"), "toolfail ifconfig ra0 up: status 1", v.ToolFail("ifconfig ra0 up", "1")),
    ("drop-caches", ("3", ""), "drop_caches 3", v.DropCaches("3", "")),
    ("drop-caches", ("3", "not recorded"), "drop_caches 3: not recorded", v.DropCaches("3", "not recorded")),
    ("note", ("selfcheck FAILED, see /sim/log/selfcheck: nothing is started",),
     "selfcheck FAILED, see /sim/log/selfcheck: nothing is started",
     v.Note("selfcheck FAILED, see /sim/log/selfcheck: nothing is started")),
    ("out", ("the pid of streamcast: 230",), "the pid of streamcast: 230", v.PidLookup("streamcast", 230)),
    ("out", ("the pid of peerlink: -1",), "the pid of peerlink: -1", v.PidLookup("peerlink", -1)),
    ("out", ("sync;sleep 1;restore",), "sync;sleep 1;restore", v.Restore()),
    ("out", ("wifi mode open start!",), "wifi mode open start!", v.Other("out", "wifi mode open start!")),
    ("plat", ("SystemCmd", "reboot -f", "..."), "SystemCmd reboot -f = ...", v.PlatformCommand("reboot -f")),
    ("plat", ("SystemCmd", "echo a = b", "..."), "SystemCmd echo a = b = ...", v.PlatformCommand("echo a = b")),
    ("plat", ("setGpioValue", "82 1", "0"), "setGpioValue 82 1 = 0", v.GpioWrite(82, "1", True)),
    ("plat", ("setGpioValue", "83 0", "-1"), "setGpioValue 83 0 = -1", v.GpioWrite(83, "0", False)),
    ("plat", ("GetSysInfo", "", "(null)"), "GetSysInfo = (null)", v.Other("plat", "GetSysInfo = (null)")),
    ("shell", ("daemon", "83", "echo 3 > /proc/sys/vm/drop_caches"), "daemon[83]: echo 3 > /proc/sys/vm/drop_caches",
     v.Shell("daemon", 83, "echo 3 > /proc/sys/vm/drop_caches")),
    ("shell", ("buttond", "90", "a[1]: b"), "buttond[90]: a[1]: b", v.Shell("buttond", 90, "a[1]: b")),
    ("log", ("streamcast, Fri Dec 18 15:15:44 UTC 2026",), "streamcast, Fri Dec 18 15:15:44 UTC 2026",
     v.Other("log", "streamcast, Fri Dec 18 15:15:44 UTC 2026")),
    ("gpio", ("82", "unset"), "82 unset", v.GpioLevel(82, "unset")),
    ("gpio", ("85", "1"), "85 1", v.GpioLevel(85, "1")),
    ("console", ("the camera is up; type help for the commands",), "the camera is up; type help for the commands",
     v.ConsoleSays("the camera is up; type help for the commands")),
    ("session-ends", ("end of input",), "session ends: end of input", v.SessionEnds("end of input")),
    ("command", ("status",), "status", v.Other("cmd", "status")),
    ("answer", ("up 1 s",), "up 1 s", v.Other(">", "up 1 s")),
    ("malformed", ("boot two",), "boot two", v.Other("sim", "boot two")),
]

# The program's own printed lines that only look like the product's words.
NEAR_MISSES = [
    ("out", ("the pid of streamcast: x",)),
    ("out", ("the pid of streamcast 230",)),
    ("out", ("the pid of : 230",)),
    ("out", ("sync;sleep 1;restore now",)),
    ("out", ("boot 2",)),
    ("plat", ("SystemCmd", "reboot -f", "0")),
    ("plat", ("setGpioValue", "82", "0")),
    ("plat", ("setGpioValue", "82 x", "0")),
    ("plat", ("getGpioValue", "82", "1")),
]

# Lines that are no record, each one character, field or word away from one.
MALFORMED = [
    "",
    "boot 1",
    "100.001 boot 1",
    "1\t100.001",
    "1\t100.001\tboot",
    "1\t100.001\tboot\t1\t2",
    "1\t100.001\tboot\tx",
    "1\t100.001\tboot\t",
    "1\t100.001\tbooted\t1",
    "1\t100.001\tBOOT\t1",
    "x\t100.001\tboot\t1",
    "-1\t100.001\tboot\t1",
    "1\t100\tboot\t1",
    "1\tnow\tboot\t1",
    "1\t100.001\texit\tstreamcast\t126\tsignal",
    "1\t100.001\texit\tstreamcast\tx1\tsignal\t9",
    "1\t100.001\tpower-on\t",
    "1\t100.001\tshell\tdaemon\t\treboot -f",
    "1\t100.001\tgpio\tx\tunset",
    "1\t100.001\tscript\tchimer\tx\t4",
    "\x1eplat\tGetSysInfo\t\t(null)",
]


class Records(unittest.TestCase):
    def test_each_record_shows_its_line_and_reads_as_its_event(self):
        for klass, fields, shown, event in RECORDS:
            with self.subTest(klass=klass, fields=fields):
                record = v.read("\t".join(["7", "100.250", klass, *fields]))
                self.assertEqual((record.seq, record.time, record.klass, record.fields), (7, 100.25, klass, fields))
                self.assertEqual((record.kind, record.text, v.text(record), record.event),
                                 (v.CLASSES[klass].kind, shown, shown, event))
                self.assertEqual(v.line(record), "\t".join(["7", "100.250", klass, *fields]))

    def test_every_class_and_event_is_in_the_table(self):
        self.assertEqual(set(v.CLASSES) - {klass for klass, *_ in RECORDS}, set())
        events = {value for value in vars(v).values() if dataclasses.is_dataclass(value)} - {v.Record}
        self.assertEqual(events - {type(event) for *_, event in RECORDS}, set())

    def test_a_printed_line_that_only_looks_like_the_products_words_is_itself(self):
        for klass, fields in NEAR_MISSES:
            with self.subTest(fields=fields):
                record = v.make(klass, *fields)
                self.assertEqual(record.event, v.Other(record.kind, record.text))

    def test_a_line_that_is_no_record_is_itself_and_never_raises(self):
        for line in MALFORMED:
            with self.subTest(line=line):
                record = v.read(line, now=5.5)
                self.assertEqual((record.klass, record.kind, record.text, record.event),
                                 ("malformed", "sim", line, v.Other("sim", line)))
                # Its own time where it has one, else the time it is read.
                self.assertEqual(record.time, 100.001 if "\t100.001" in line else 5.5)

    def test_a_record_written_here_has_no_tab_or_newline_inside_a_field(self):
        record = v.make("note", "a\tb\nc", seq=3, t=1.5)
        self.assertEqual(record.text, "a\tb\nc")
        self.assertEqual(v.line(record), "3\t1.500\tnote\ta b c")
        self.assertEqual(v.read(v.line(record)), v.make("note", "a b c", seq=3, t=1.5))
        with self.assertRaises(ValueError):
            v.make("boot", "x")

    def test_bytes_read_whole_lines_only_undecodable_as_escapes(self):
        data = b"1\t1.000\tout\t\xff\x1b\n2\t1.001\tboot\t1\n3\t1.0"
        self.assertEqual([(r.seq, r.text) for r in v.read_lines(data)], [(1, "\\xff\x1b"), (2, "boot 1")])

    def test_the_readme_names_every_class_in_its_table(self):
        readme = (HERE.parent / "README.md").read_text()
        table = readme.split("## The event vocabulary", 1)[1].split("\n## ", 1)[0]
        rows = [row.split("|")[1].strip() for row in table.splitlines() if row.startswith("| `")]
        self.assertEqual(sorted(set(v.CLASSES) - {row.strip("`") for row in rows}), [])
        events = {value.__name__ for value in vars(v).values() if dataclasses.is_dataclass(value)} - {"Record"}
        self.assertEqual(sorted(event for event in events if f"`{event}(" not in table), [])


EVENTS = "".join(line + "\n" for line in [
    "1\t100.001\tboot\t1",
    "2\t100.010\tstart\tstreamcast\t126\t",
    "3\t100.020\tstart\tboa\t127\t-c /etc",
    "4\t100.030\tbooted\t1",
    "5\t100.040\texit\tstreamcast\t126\tsignal\t9",
    "6\t100.050\tstart\tstreamcast\t140\t",
    "7\t100.060\texit\tboa\t127\tstatus\t0",
]) + "8\t100.070\tstart\tbo"


class CommandLine(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.path = Path(scratch.name) / "events"
        self.path.write_text(EVENTS)

    def append(self, text):
        with self.path.open("a") as events:
            events.write(text)

    def ask(self, *words):
        out = io.StringIO()
        status = v.answer(v.question([str(self.path), *words]), out)
        return status, out.getvalue()

    def test_actions_and_filters(self):
        cases = [
            (("count", "start"), "3\n"),
            (("count", "exit", "how=signal"), "1\n"),
            (("count", "malformed"), "1\n"),
            (("first", "start"), "2 100.010 start streamcast 126\n"),
            (("last", "start"), "6 100.050 start streamcast 140\n"),
            (("all", "start", "name=streamcast"), "2 100.010 start streamcast 126\n6 100.050 start streamcast 140\n"),
            (("all", "start", "args~^-c"), "3 100.020 start boa 127 -c /etc\n"),
            (("all", "start", "name~cast", "pid=140"), "6 100.050 start streamcast 140\n"),
            (("all", "--after", "2", "start", "name=streamcast"), "6 100.050 start streamcast 140\n"),
            (("all", "--after", "6", "start"), ""),
            (("first", "exit", "name=stream"), ""),
            (("count", "power-on"), "0\n"),
            (("all", "exit", "n~0|9"), "5 100.040 exit streamcast 126 signal 9\n7 100.060 exit boa 127 status 0\n"),
            (("wait", "0", "exit", "name=boa"), "7 100.060 exit boa 127 status 0\n"),
        ]
        for words, printed in cases:
            with self.subTest(words=words):
                self.assertEqual(self.ask(*words), (0, printed))

    def test_a_wait_sees_a_record_written_later_and_fails_after_its_time(self):
        self.assertEqual(self.ask("wait", "0.1", "--after", "7", "exit"), (1, ""))
        writer = threading.Timer(0.2, self.append, ["a\t150\t\n"])
        writer.start()
        self.addCleanup(writer.join)
        # Half a record waits for its end.
        self.assertEqual(self.ask("wait", "30", "start", "name=boa", "pid=150"), (0, "8 100.070 start boa 150\n"))

    def test_a_file_not_there_yet_is_empty(self):
        self.path.unlink()
        self.assertEqual(self.ask("count", "boot"), (0, "0\n"))
        self.assertEqual(self.ask("all", "boot"), (0, ""))
        self.assertEqual(self.ask("wait", "0", "boot"), (1, ""))

    def test_refusals_one_line_status_2(self):
        cases = [
            ((), "usage: vocabulary.py FILE"),
            (("count",), "usage: vocabulary.py FILE"),
            (("tally", "start"), "no action 'tally' (count, first, last, all, wait SECONDS)"),
            (("wait", "start"), "wait takes seconds, not 'start'"),
            (("wait", "5"), "usage: vocabulary.py FILE"),
            (("count", "--after", "x", "start"), "--after takes a sequence number"),
            (("count", "--after", "3"), "usage: vocabulary.py FILE"),
            (("count", "started"), "no class 'started' (the classes: control op-start"),
            (("count", "start", "comm=boa"), "class start has no field 'comm' (its fields: name pid args)"),
            (("count", "power-on", "name=boa"), "class power-on has no field 'name' (its fields: none)"),
            (("count", "start", "boa"), "a filter is FIELD=VALUE or FIELD~REGEX, not 'boa'"),
            (("count", "start", "=boa"), "a filter is FIELD=VALUE or FIELD~REGEX, not '=boa'"),
            (("count", "start", "name~("), "not a regular expression: '('"),
        ]
        for words, message in cases:
            with self.subTest(words=words):
                run = subprocess.run([sys.executable, "-B", str(HERE / "vocabulary.py"), str(self.path), *words],
                                     capture_output=True, text=True)
                self.assertEqual((run.returncode, run.stdout), (2, ""))
                self.assertTrue(run.stderr.startswith(f"vocabulary.py: {message}"), run.stderr)
                self.assertEqual(run.stderr.count("\n"), 1, run.stderr)

    def test_the_command_line_prints_as_the_function_answers_a_copy_alone_too(self):
        alone = self.path.parent / "copy" / "vocabulary.py"
        alone.parent.mkdir()
        alone.write_bytes((HERE / "vocabulary.py").read_bytes())
        for program in (HERE / "vocabulary.py", alone):
            with self.subTest(program=program):
                run = subprocess.run([sys.executable, "-B", "-I", str(program), str(self.path), "last", "exit"],
                                     capture_output=True, text=True, cwd=alone.parent)
                self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "7 100.060 exit boa 127 status 0\n", ""))


if __name__ == "__main__":
    unittest.main()
