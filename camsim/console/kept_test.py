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

    def test_the_stream_one_line_an_entry(self):
        stream = [(12.3456, "sim", "boot 1"), (13.0, ">", "up 1 s")]
        self.assertEqual(self.kept(kept.keep_stream, self.top / "new", stream), (True, ""))
        self.assertEqual((self.top / "new" / "stream.log").read_text(), "12.346 sim boot 1\n13.000 > up 1 s\n")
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
