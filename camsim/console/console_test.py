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


if __name__ == "__main__":
    unittest.main()
