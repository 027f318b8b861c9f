"""The console's flags, and its checks of the outputs they ask for, made before anything boots."""

import os
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

sys.path.insert(0, str(Path(__file__).resolve().parent))

import flags  # noqa: E402


class Flags(unittest.TestCase):
    def test_flags_as_options(self):
        here = Path.cwd()
        default = {"backend": "namespace", "timeline": None, "records": None, "build": True, "environment": {}}
        remote = {"backend": "remote", "environment": {"CAMSIM_REMOTE": "root@127.0.0.1:2222"}}
        cases = (
            ([], {}),
            (["--board", "--no-build"], {"backend": "board", "build": False}),
            (["--remote", "root@127.0.0.1:2222"], remote),
            (["--remote=root@127.0.0.1:2222", "--no-build"], {**remote, "build": False}),
            (["--remote", "lab/env.yaml"], {"backend": "remote", "environment": {"CAMSIM_REMOTE": "lab/env.yaml"}}),
            (["--timeline", "a.svg", "--records=kept"], {"timeline": here / "a.svg", "records": here / "kept"}),
            (["-h"], {"help": True}),
            (["--help", "--version"], {"help": True, "version": True}),
        )
        with mock.patch.dict(os.environ, {"CAMSIM_BACKEND": ""}):
            for argv, changed in cases:
                with self.subTest(argv=argv):
                    self.assertEqual(flags.parse_flags(argv), {**default, **changed})

    def test_the_backend_from_the_environment_and_the_flag_over_it(self):
        with mock.patch.dict(os.environ, {"CAMSIM_BACKEND": "board"}):
            self.assertEqual(flags.parse_flags([])["backend"], "board")
        with mock.patch.dict(os.environ, {"CAMSIM_BACKEND": "qemu"}):
            self.assertEqual(flags.parse_flags(["--board"])["backend"], "board")
        # A backend whose flag takes a value may have it from its variable instead.
        with mock.patch.dict(os.environ, {"CAMSIM_BACKEND": "remote", "CAMSIM_REMOTE": "root@camera"}):
            self.assertEqual((flags.parse_flags([])["backend"], flags.parse_flags([])["environment"]), ("remote", {}))

    def test_refused_flags(self):
        cases = (
            (["--timeline"], {}, "--timeline needs a FILE"),
            (["--no-build", "--records"], {}, "--records needs a DIR"),
            (["--remote"], {}, "--remote needs a TARGET"),
            (["--remote="], {}, "--remote needs a TARGET, not an empty word"),
            (["--board=x"], {}, "unknown option '--board'"),
            ([], {"CAMSIM_BACKEND": "remote", "CAMSIM_REMOTE": ""}, "the remote backend needs --remote TARGET (or CAMSIM_REMOTE)"),
            (["--colour"], {}, "unknown option '--colour'"),
            (["-\x1b"], {}, "unknown option '-\\x1b'"),
            (["status"], {}, "no arguments are taken, got 'status' (commands come on standard input)"),
            ([], {"CAMSIM_BACKEND": "qemu"}, "unknown backend 'qemu' in CAMSIM_BACKEND (namespace or board or remote)"),
        )
        for argv, environment, message in cases:
            with self.subTest(argv=argv, environment=environment):
                with mock.patch.dict(os.environ, {"CAMSIM_BACKEND": "", **environment}):
                    with self.assertRaises(flags.Usage) as refused:
                        flags.parse_flags(argv)
                self.assertEqual(str(refused.exception), message)


class Help(unittest.TestCase):
    def test_each_backends_flag_and_line(self):
        self.assertIn("usage: camsim/camera.sh [--board] [--remote TARGET] [--timeline FILE.svg]", flags.USAGE)
        lines = flags.USAGE.splitlines()
        for flag, same in (("--board", "(the same as CAMSIM_BACKEND=board)"),
                           ("--remote TARGET", "(the same as CAMSIM_BACKEND=remote CAMSIM_REMOTE=TARGET)")):
            with self.subTest(flag=flag):
                at = next(n for n, line in enumerate(lines) if line.startswith(f"  {flag} "))
                self.assertEqual(lines[at + 1].strip(), same)
        self.assertLessEqual(max(len(line) for line in lines), 80)
        self.assertIn("CAMSIM_BACKEND (namespace or board or remote), CAMSIM_REMOTE, TMPDIR,", flags.EXAMPLE)


class Outputs(unittest.TestCase):
    def test_outputs_refused_before_the_boot(self):
        with tempfile.TemporaryDirectory() as scratch:
            top = Path(scratch)
            (top / "used").mkdir()
            (top / "used" / "stream.log").write_text("")
            (top / "empty").mkdir()
            cases = (
                ({"records": top / "new" / "deeper"}, None),
                ({"records": top / "empty"}, None),
                ({"records": top / "used"}, f"--records {top}/used: the directory is not empty (two sessions' records would mix)"),
                ({"records": top / "used" / "stream.log"}, f"--records {top}/used/stream.log: not a directory"),
                ({"timeline": top / "x.svg"}, None),
                ({"timeline": top / "used" / "stream.log"}, None),
                ({"timeline": top / "gone" / "x.svg"}, f"--timeline {top}/gone/x.svg: {top}/gone is not a writable directory"),
                ({"timeline": top / "empty"}, f"--timeline {top}/empty: a directory, not a file"),
            )
            for given, refusal in cases:
                with self.subTest(given=given):
                    options = {"records": None, "timeline": None, **given}
                    self.assertEqual(flags.unusable_output(options), refusal)
            self.assertFalse((top / "new").exists(), "a check makes no directory")


if __name__ == "__main__":
    unittest.main()
