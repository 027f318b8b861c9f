"""The control protocol against a run directory of a test's own: the line
into the FIFO, the answer read once its status is there, then removed."""

import os
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from protocol import ControlLines, DeviceGone  # noqa: E402


class Protocol(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.run_dir = Path(scratch.name)
        (self.run_dir / "sim/ctl/out").mkdir(parents=True)
        os.mkfifo(self.run_dir / "sim/ctl/fifo")
        self.control = ControlLines(self.run_dir)

    def test_lines_with_their_ids_in_order(self):
        reader = os.open(self.run_dir / "sim/ctl/fifo", os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        first = self.control.send(["status"])
        second = self.control.send(["op", "--check", "readKey"])
        pid = os.getpid()
        self.assertEqual((first, second), (f"c{pid}-1", f"c{pid}-2"))
        self.assertEqual(os.read(reader, 4096).decode(), f"c{pid}-1 status\nc{pid}-2 op --check readKey\n")

    def test_no_reader_is_a_device_gone_at_once(self):
        with self.assertRaises(DeviceGone):
            self.control.send(["status"])

    def test_an_answer_once_its_status_is_written(self):
        out = self.run_dir / "sim/ctl/out"
        cases = (
            # (ID.out or None, ID.rc), answer
            ((b"up 12 s\r\nleds \xff\n", "0\n"), (0, ["up 12 s", "leds \\xff"])),
            ((None, "137"), (137, [])),
            ((b"", ""), (1, [])),
        )
        for number, ((text, rc), answer) in enumerate(cases):
            with self.subTest(rc=rc):
                ident = f"t-{number}"
                if text is not None:
                    (out / f"{ident}.out").write_bytes(text)
                self.assertIsNone(self.control.answer(ident), "no status yet: still running")
                (out / f"{ident}.rc").write_text(rc)
                self.assertEqual(self.control.answer(ident), answer)
                self.assertEqual(list(out.iterdir()), [], "an answer read is removed")

    def test_a_status_not_a_number_is_no_answer_yet(self):
        (self.run_dir / "sim/ctl/out/t.rc").write_text("1")
        (self.run_dir / "sim/ctl/out/u.rc").write_text("x")
        self.assertEqual(self.control.answer("t"), (1, []))
        self.assertIsNone(self.control.answer("u"))


if __name__ == "__main__":
    unittest.main()
