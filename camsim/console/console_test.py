"""What the console answers before anything boots: its refusals, --help and --version."""

import contextlib
import io
import os
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

sys.path.insert(0, str(Path(__file__).resolve().parent))

import console  # noqa: E402
import vocabulary as v  # noqa: E402
from controls import read_controls, read_limits  # noqa: E402


def run_main(argv):
    out, err = io.StringIO(), io.StringIO()
    with mock.patch.object(console, "Console", side_effect=AssertionError("a session would start")), \
            contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = console.main(argv)
    return status, out.getvalue(), err.getvalue()


class BeforeTheBoot(unittest.TestCase):
    def test_refused_with_status_2_and_one_line_why(self):
        with tempfile.TemporaryDirectory() as scratch:
            (Path(scratch) / "used").mkdir()
            (Path(scratch) / "used" / "x").write_text("")
            cases = (
                (["--colour"], "camera.sh: unknown option '--colour' (--help lists the options)\n"),
                (["--records", f"{scratch}/used"],
                 f"camera.sh: --records {scratch}/used: the directory is not empty (two sessions' records would mix)\n"),
                (["--timeline", scratch], f"camera.sh: --timeline {scratch}: a directory, not a file\n"),
            )
            with mock.patch.dict(os.environ, {"CAMSIM_BACKEND": ""}):
                for argv, why in cases:
                    with self.subTest(argv=argv):
                        self.assertEqual(run_main(argv), (2, "", why))

    def test_help_and_version(self):
        status, out, err = run_main(["--help"])
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith(console.USAGE + "\n"))
        self.assertTrue(out.endswith(console.EXAMPLE))
        status, out, err = run_main(["--version"])
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out, r"^camera\.sh \(the camsim console\) \S+\n$")


class OwnLines(unittest.TestCase):
    def test_the_consoles_lines_are_records_of_its_own_classes_after_the_devices(self):
        session = console.Console({"records": None, "timeline": None}, read_limits(), read_controls())
        self.addCleanup(lambda: [os.close(fd) for fd in session.signal_pipe])
        session.say("sim", "the camera is up; type help for the commands", t=10.0)
        session.say("cmd", "status\tnow", t=10.0)
        session.say(">", "up 1 s", t=10.0)
        session.said("session-ends", "quit", t=10.0)
        session.merger.add(v.make("boot", 1, seq=3, t=10.0))
        self.assertEqual([(r.klass, r.kind, r.text, r.seq) for r in session.merger.ready(11.0, everything=True)], [
            ("boot", "sim", "boot 1", 3),
            ("console", "sim", "the camera is up; type help for the commands", 0),
            ("command", "cmd", "status\tnow", 0),
            ("answer", ">", "up 1 s", 0),
            ("session-ends", "sim", "session ends: quit", 0),
        ])


if __name__ == "__main__":
    unittest.main()
