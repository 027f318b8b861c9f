"""Reading the run's records and merging them into one stream in time order."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import records as recs  # noqa: E402


class MergeInTimeOrder(unittest.TestCase):
    def test_held_back_then_in_time_order_events_first_within_a_millisecond(self):
        merger = recs.Merger()
        # Read in this order; written in time order.
        merger.add(10.374, "out", "lanbeacon: running, pid 129", recs.RANK_DEVICE)
        merger.add(10.373, "sim", "start lanbeacon 129", recs.RANK_EVENT)
        merger.add(10.380, "plat", "SysDrvInit 10", recs.RANK_DEVICE)
        merger.add(10.380, "sim", "start buttond 132", recs.RANK_EVENT)
        merger.add(10.380, "cmd", "status", recs.RANK_CONSOLE)
        merger.add(10.380, "sim", "exit buttond 132 status 1", recs.RANK_EXIT)
        self.assertEqual(merger.ready(10.500), [])  # held a moment for lines read late
        self.assertEqual([text for _, _, text in merger.ready(10.700)], [
            "start lanbeacon 129", "lanbeacon: running, pid 129", "start buttond 132", "SysDrvInit 10",
            "exit buttond 132 status 1", "status"])

    def test_a_line_read_after_its_time_has_gone_never_goes_back(self):
        merger = recs.Merger()
        merger.add(20.0, "sim", "boot 2", recs.RANK_EVENT)
        self.assertEqual(merger.ready(21.0), [(20.0, "sim", "boot 2")])
        merger.add(19.5, "out", "late", recs.RANK_DEVICE)
        merger.add(20.2, "out", "next", recs.RANK_DEVICE)
        self.assertEqual(merger.ready(21.0), [(20.0, "out", "late"), (20.2, "out", "next")])

    def test_everything_at_the_end(self):
        merger = recs.Merger()
        merger.add(5.0, "sim", "x", recs.RANK_EVENT)
        self.assertEqual(merger.ready(5.0, everything=True), [(5.0, "sim", "x")])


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
        self.append("sim/log/events", b"100.001 boot 1\n100.002 start str")
        self.append("sim/log/stamped", b"100.003 out streamcast: running\n100.004 gpio 82 1\n")
        self.assertEqual(records.read(200.0), [
            (100.001, "sim", "boot 1", recs.RANK_EVENT),
            (100.003, "out", "streamcast: running", recs.RANK_DEVICE),
            (100.004, "gpio", "82 1", recs.RANK_DEVICE),
        ])
        # Half a line waits for its end; control bytes and bad UTF-8 pass as text.
        self.append("sim/log/events", b"eamcast 126\n100.005 key \x1b\xff\n100.006 exit streamcast 126 signal 9\n")
        self.assertEqual(records.read(200.0), [
            (100.002, "sim", "start streamcast 126", recs.RANK_EVENT),
            (100.005, "sim", "key \x1b\\xff", recs.RANK_EVENT),
            (100.006, "sim", "exit streamcast 126 signal 9", recs.RANK_EXIT),
        ])

    def test_only_a_process_end_ranks_after_the_device_lines(self):
        self.append("sim/log/stamped", b"")
        records = recs.Records(self.run)
        records.settle()
        self.append("sim/log/events", b"100.001 exit buttond 132 status 1\n100.002 exit requested by a script\n")
        self.assertEqual(records.read(200.0), [
            (100.001, "sim", "exit buttond 132 status 1", recs.RANK_EXIT),
            (100.002, "sim", "exit requested by a script", recs.RANK_EVENT),
        ])

    def test_without_stamps_lines_take_the_time_they_are_read(self):
        records = recs.Records(self.run)
        records.settle()
        self.assertFalse(records.stamped_at_source)
        # The programs' calls and commands come marked between their lines;
        # the calls record itself is not read.
        self.append("sim/log/console.log", b"wifi mode open start!\n\r\n\x1eplat GetSysInfo = (null)\n"
                    b"\x1eshell buttond[9]: ifconfig ra0 up\nthe pid of boa: 7\n")
        self.append("sim/platform/calls", b"GetSysInfo = (null)\n")
        self.append("nand/watchdog.log", b"boa, Fri\n")
        (self.run / "sim/platform/gpio/82").write_text("1\n")
        self.assertEqual(records.read(300.0), [
            (300.0, "out", "wifi mode open start!", recs.RANK_DEVICE),
            (300.0, "plat", "GetSysInfo = (null)", recs.RANK_DEVICE),
            (300.0, "shell", "buttond[9]: ifconfig ra0 up", recs.RANK_DEVICE),
            (300.0, "out", "the pid of boa: 7", recs.RANK_DEVICE),
            (300.0, "log", "boa, Fri", recs.RANK_DEVICE),
            (300.0, "gpio", "82 1", recs.RANK_DEVICE),
            (300.0, "gpio", "83 unset", recs.RANK_DEVICE),
            (300.0, "gpio", "84 unset", recs.RANK_DEVICE),
            (300.0, "gpio", "85 unset", recs.RANK_DEVICE),
        ])
        (self.run / "sim/platform/gpio/82").unlink()
        self.assertEqual(records.read(301.0), [(301.0, "gpio", "82 unset", recs.RANK_DEVICE)])

    def test_a_nand_images_watchdog_log_is_the_devices_copy(self):
        # Where the NAND is an image, the device copies watchdog.log out.
        records = recs.Records(self.run)
        records.settle()
        self.append("sim/log/nand-watchdog.log", b"boa, Fri\n")
        self.assertEqual([entry for entry in records.read(300.0) if entry[1] == "log"],
                         [(300.0, "log", "boa, Fri", recs.RANK_DEVICE)])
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
