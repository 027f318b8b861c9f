"""What a session keeps at its end: written, or one line on standard error
saying why not."""

import contextlib
import io
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import kept  # noqa: E402
import timeline  # noqa: E402
import vocabulary as v  # noqa: E402
from model import Model  # noqa: E402


class Shown:
    def __init__(self):
        self.lines = []

    def show(self, _t, kind, text):
        self.lines.append((kind, text))


class Kept(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.top = Path(scratch.name)
        (self.top / "file").write_text("")

    def kept(self, keep, *arguments):
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            written = keep(*arguments)
        return written, err.getvalue()

    def test_the_stream_one_record_a_line_read_back_the_same(self):
        stream = [v.make("boot", 1, seq=1, t=12.3456), v.make("command", "status", t=12.5),
                  v.make("answer", "up 1 s", t=13.0), v.read("1\t13.100\tboot\tx"),
                  v.make("out", "tab\there", seq=2, t=13.2), v.make("session-ends", "quit", t=14.0)]
        self.assertEqual(self.kept(kept.keep_stream, self.top / "new", stream), (True, ""))
        written = (self.top / "new" / "stream.log").read_text()
        self.assertEqual(written, "1\t12.346\tboot\t1\n0\t12.500\tcommand\tstatus\n0\t13.000\tanswer\tup 1 s\n"
                         "1\t13.100\tmalformed\t1 13.100 boot x\n2\t13.200\tout\ttab here\n0\t14.000\tsession-ends\tquit\n")
        back = [v.read(line) for line in written.splitlines()]
        self.assertEqual([(r.klass, r.kind, r.text, r.event) for r in back],
                         [("boot", "sim", "boot 1", v.BootStarts(1)), ("command", "cmd", "status", v.Other("cmd", "status")),
                          ("answer", ">", "up 1 s", v.Other(">", "up 1 s")),
                          ("malformed", "sim", "1 13.100 boot x", v.Other("sim", "1 13.100 boot x")),
                          ("out", "out", "tab here", v.Other("out", "tab here")),
                          ("session-ends", "sim", "session ends: quit", v.SessionEnds("quit"))])
        written, err = self.kept(kept.keep_stream, self.top / "file", stream)
        self.assertFalse(written)
        self.assertRegex(err, rf"^camera\.sh: cannot write the stream into {self.top}/file: .+\n$")

    def test_the_picture_and_its_line(self):
        shown = Shown()
        path = self.top / "x.svg"
        self.assertEqual(self.kept(kept.keep_timeline, path, Model(), shown), (True, ""))
        self.assertEqual(path.read_text(), timeline.render(Model()))
        written, err = self.kept(kept.keep_timeline, self.top / "file" / "x.svg", Model(), shown)
        self.assertFalse(written)
        self.assertRegex(err, rf"^camera\.sh: cannot write the timeline {self.top}/file/x\.svg: .+\n$")
        self.assertEqual(shown.lines, [("sim", f"timeline: {path}")])

    def test_the_records(self):
        run = self.top / "run"
        (run / "sim/log").mkdir(parents=True)
        (run / "sim/log/events").write_text("boot 1\n")
        self.assertEqual(self.kept(kept.keep_records, run, self.top / "kept"), (True, ""))
        self.assertEqual((self.top / "kept" / "events").read_text(), "boot 1\n")
        written, err = self.kept(kept.keep_records, run, self.top / "file")
        self.assertFalse(written)
        self.assertRegex(err, r"^camera\.sh: cannot copy the records: .+\n$")


if __name__ == "__main__":
    unittest.main()
