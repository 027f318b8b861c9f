"""Reading the run's records and merging them into one stream in order:
by time, and within a millisecond by their numbers."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import records as recs  # noqa: E402
import vocabulary as v  # noqa: E402


def seen(entries):
    """(time, seq, kind, text, rank) of (record, rank) entries."""
    return [(record.time, record.seq, record.kind, record.text, rank) for record, rank in entries]


class MergeInOrder(unittest.TestCase):
    def test_held_back_then_by_time_and_number_the_console_last(self):
        merger = recs.Merger()
        # Read in this order: the events file first, then the stamped one;
        # numbered in the order they were written.
        for record, rank in [
            (v.make("start", "lanbeacon", 129, "", seq=4, t=10.373), recs.RANK_RECORD),
            (v.make("start", "buttond", 132, "", seq=6, t=10.380), recs.RANK_RECORD),
            (v.make("exit", "buttond", 132, "status", 1, seq=9, t=10.380), recs.RANK_RECORD),
            (v.make("command", "status", t=10.380), recs.RANK_CONSOLE),
            (v.make("out", "lanbeacon: running, pid 129", seq=5, t=10.373), recs.RANK_RECORD),
            (v.make("plat", "SysDrvInit", "10", "0", seq=7, t=10.380), recs.RANK_RECORD),
            (v.make("out", "buttond: exiting", seq=8, t=10.380), recs.RANK_RECORD),
        ]:
            merger.add(record, rank)
        self.assertEqual(merger.ready(10.500), [])  # held a moment for lines read late
        self.assertEqual([record.text for record in merger.ready(10.700)], [
            "start lanbeacon 129", "lanbeacon: running, pid 129", "start buttond 132", "SysDrvInit 10 = 0",
            "buttond: exiting", "exit buttond 132 status 1", "status"])

    def test_without_numbers_the_ranks_order_a_millisecond(self):
        # Lines read from a backend that does not stamp carry no number.
        merger = recs.Merger()
        merger.add(v.make("out", "buttond: exiting", t=10.380), recs.RANK_DEVICE)
        merger.add(v.make("exit", "buttond", 132, "status", 1, seq=9, t=10.380), recs.RANK_EXIT)
        merger.add(v.make("start", "buttond", 132, "", seq=6, t=10.380), recs.RANK_RECORD)
        self.assertEqual([record.text for record in merger.ready(11.0)],
                         ["start buttond 132", "buttond: exiting", "exit buttond 132 status 1"])

    def test_a_record_read_after_its_time_has_gone_never_goes_back(self):
        merger = recs.Merger()
        merger.add(v.make("boot", 2, seq=1, t=20.0))
        self.assertEqual([(r.time, r.text) for r in merger.ready(21.0)], [(20.0, "boot 2")])
        merger.add(v.make("out", "late", seq=2, t=19.5))
        merger.add(v.make("out", "next", seq=3, t=20.2))
        self.assertEqual(merger.ready(21.0), [v.make("out", "late", seq=2, t=20.0), v.make("out", "next", seq=3, t=20.2)])

    def test_everything_at_the_end(self):
        merger = recs.Merger()
        merger.add(v.make("note", "x", seq=1, t=5.0))
        self.assertEqual(merger.ready(5.0, everything=True), [v.make("note", "x", seq=1, t=5.0)])


class RecordsOfARun(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.run = Path(self.directory.name)
        for part in ("sim/log", "sim/platform/gpio", "nand"):
            (self.run / part).mkdir(parents=True)

    def tearDown(self):
        self.directory.cleanup()

    def append(self, part, data):
        with open(self.run / part, "ab") as record:
            record.write(data)

    def test_stamped_at_the_source(self):
        self.append("sim/log/stamped", b"")
        records = recs.Records(self.run)
        records.settle()
        self.assertTrue(records.stamped_at_source)
        self.append("sim/log/events", b"1\t100.001\tboot\t1\n2\t100.002\tstart\tstr")
        self.append("sim/log/stamped", b"3\t100.003\tout\tstreamcast: running\n4\t100.004\tgpio\t82\t1\n")
        self.assertEqual(seen(records.read(200.0)), [
            (100.001, 1, "sim", "boot 1", recs.RANK_RECORD),
            (100.003, 3, "out", "streamcast: running", recs.RANK_RECORD),
            (100.004, 4, "gpio", "82 1", recs.RANK_RECORD),
        ])
        # Half a line waits for its end; control bytes and bad UTF-8 pass as
        # text; a line that is no record is shown as it is, at its time or
        # else when it was read; an empty line is nothing.
        self.append("sim/log/events", b"eamcast\t126\t\n5\t100.005\tnote\tkey \x1b\xff\n"
                    b"6\t100.006\texit\tstreamcast\t126\tsignal\t9\n100.007 boot 2\n7\t100.008\tboot\n\n")
        self.append("sim/log/stamped", b"8\t100.009\tled\t82\n")
        self.assertEqual(seen(records.read(200.0)), [
            (100.002, 2, "sim", "start streamcast 126", recs.RANK_RECORD),
            (100.005, 5, "sim", "key \x1b\\xff", recs.RANK_RECORD),
            (100.006, 6, "sim", "exit streamcast 126 signal 9", recs.RANK_RECORD),
            (200.0, 0, "sim", "100.007 boot 2", recs.RANK_RECORD),
            (100.008, 7, "sim", "7\t100.008\tboot", recs.RANK_RECORD),
            (100.009, 8, "sim", "8\t100.009\tled\t82", recs.RANK_RECORD),
        ])

    def test_without_stamps_only_a_process_end_ranks_after_the_device_lines(self):
        records = recs.Records(self.run)
        records.settle()
        self.append("sim/log/events", b"1\t100.001\texit\tbuttond\t132\tstatus\t1\n2\t100.002\tnote\texit requested\n")
        self.assertEqual([entry for entry in seen(records.read(200.0)) if entry[2] == "sim"], [
            (100.001, 1, "sim", "exit buttond 132 status 1", recs.RANK_EXIT),
            (100.002, 2, "sim", "exit requested", recs.RANK_RECORD),
        ])

    def test_without_stamps_lines_take_the_time_they_are_read(self):
        records = recs.Records(self.run)
        records.settle()
        self.assertFalse(records.stamped_at_source)
        # The programs' calls and commands come marked between their lines,
        # their fields TAB apart; the calls record itself is not read.
        self.append("sim/log/console.log", b"wifi mode open start!\n\r\n\x1eplat\tGetSysInfo\t\t(null)\n"
                    b"\x1eshell\tbuttond\t9\tifconfig ra0 up\n\x1eshell\tbuttond\tx\tls\nthe pid of boa: 7\n")
        self.append("sim/platform/calls", b"GetSysInfo = (null)\n")
        self.append("nand/watchdog.log", b"boa, Fri\n")
        (self.run / "sim/platform/gpio/82").write_text("1\n")
        entries = records.read(300.0)
        self.assertEqual(seen(entries), [
            (300.0, 0, "out", "wifi mode open start!", recs.RANK_DEVICE),
            (300.0, 0, "plat", "GetSysInfo = (null)", recs.RANK_DEVICE),
            (300.0, 0, "shell", "buttond[9]: ifconfig ra0 up", recs.RANK_DEVICE),
            (300.0, 0, "sim", "\x1eshell\tbuttond\tx\tls", recs.RANK_DEVICE),
            (300.0, 0, "out", "the pid of boa: 7", recs.RANK_DEVICE),
            (300.0, 0, "log", "boa, Fri", recs.RANK_DEVICE),
            (300.0, 0, "gpio", "82 1", recs.RANK_DEVICE),
            (300.0, 0, "gpio", "83 unset", recs.RANK_DEVICE),
            (300.0, 0, "gpio", "84 unset", recs.RANK_DEVICE),
            (300.0, 0, "gpio", "85 unset", recs.RANK_DEVICE),
        ])
        self.assertEqual([record.event for record, _ in entries][1:3],
                         [v.Other("plat", "GetSysInfo = (null)"), v.Shell("buttond", 9, "ifconfig ra0 up")])
        (self.run / "sim/platform/gpio/82").unlink()
        self.assertEqual(seen(records.read(301.0)), [(301.0, 0, "gpio", "82 unset", recs.RANK_DEVICE)])

    def test_a_nand_images_watchdog_log_is_the_devices_copy(self):
        # Where the NAND is an image, the device copies watchdog.log out.
        records = recs.Records(self.run)
        records.settle()
        self.append("sim/log/nand-watchdog.log", b"boa, Fri\n")
        self.assertEqual([entry for entry in seen(records.read(300.0)) if entry[2] == "log"],
                         [(300.0, 0, "log", "boa, Fri", recs.RANK_DEVICE)])
        kept = self.run / "kept"
        recs.copy_records(self.run, kept)
        self.assertEqual((kept / "watchdog.log").read_bytes(), b"boa, Fri\n")

    def test_a_record_that_shrank_is_read_again(self):
        record = recs.LineFile(self.run / "sim/log/events")
        self.append("sim/log/events", b"1.000 a\n1.001 b\n")
        self.assertEqual(record.new_lines(), ["1.000 a", "1.001 b"])
        (self.run / "sim/log/events").write_bytes(b"2.000 c\n")
        self.assertEqual(record.new_lines(), ["2.000 c"])


if __name__ == "__main__":
    unittest.main()
