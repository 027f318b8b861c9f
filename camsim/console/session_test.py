"""The session process, with a small shell script of the test's own in place
of the device's session (which is never started here)."""

import os
import select
import signal
import subprocess
import sys
import unittest
from pathlib import Path
from unittest import mock

sys.path.insert(0, str(Path(__file__).resolve().parent))

import session as session_module  # noqa: E402
from session import Session  # noqa: E402


def said(session):
    """Every line it says until its output ends."""
    lines = []
    while True:
        ready, _, _ = select.select([session.fileno()], [], [], 10)
        if not ready:
            raise AssertionError(f"no end of output; so far {lines}")
        more = session.read_lines()
        if more is None:
            return lines
        lines += more


# Says it has started once SIGINT ends it (a shell may take the signal
# itself between its commands).
SLEEPER = [sys.executable, "-c", "import signal, time; signal.signal(signal.SIGINT, signal.SIG_DFL);"
           " print('started', flush=True); time.sleep(30)"]


def first_lines(session):
    """The lines of its first reads that hold a whole line."""
    while True:
        lines = session.read_lines()
        if lines is None:
            raise AssertionError("its output ended before a whole line")
        if lines:
            return lines


class SessionProcess(unittest.TestCase):
    def started(self, command):
        session = Session(command)

        def closed():
            if session.running():
                session.kill()
            session.process.stdout.close()
            try:
                session.process.stdin.close()
            except BrokenPipeError:
                pass  # the line told after its end, still in the buffer

        self.addCleanup(closed)
        return session

    def test_lines_across_reads_then_stop_on_its_input(self):
        script = 'printf "building x\\nru"; sleep 0.2; printf "n /tmp/r\\n"; read word; echo "told $word"; exit 3'
        session = self.started(["sh", "-c", script])
        session.tell("stop")
        self.assertEqual(said(session), ["building x", "run /tmp/r", "told stop"])
        self.assertEqual(session.wait(), 3)
        self.assertFalse(session.running())
        session.tell("stop")  # an ended session's input is no error

    def test_a_session_of_its_own_interrupted_or_killed(self):
        for end, status in ((Session.interrupt, -signal.SIGINT), (Session.kill, -signal.SIGKILL)):
            with self.subTest(end=end.__name__):
                session = self.started(SLEEPER)
                self.assertEqual(first_lines(session), ["started"])
                self.assertEqual(os.getpgid(session.process.pid), session.process.pid)
                self.assertTrue(session.running())
                end(session)
                self.assertEqual(session.wait(10), status)
                self.assertEqual(said(session), [])

    def test_a_wait_that_times_out(self):
        session = self.started(["sh", "-c", "read word"])
        self.assertIsNone(session.wait(0.1))
        session.tell("stop")
        self.assertEqual(session.wait(10), 0)

    def test_the_devices_session_started_with_its_backend(self):
        with mock.patch.object(subprocess, "Popen") as popen, mock.patch.dict(os.environ, {"CAMSIM_BACKEND": ""}):
            os.environ.pop("CAMSIM_REMOTE", None)
            Session.of_device("board", False)
            Session.of_device("namespace", True)
            Session.of_device("remote", True, {"CAMSIM_REMOTE": "root@camera"})
        script = str(session_module.CAMSIM_DIR / "core/session.sh")
        self.assertEqual([(call.args[0], call.kwargs["env"]["CAMSIM_BACKEND"], call.kwargs["env"].get("CAMSIM_REMOTE"))
                          for call in popen.call_args_list],
                         [(["bash", script, "--no-build"], "board", None), (["bash", script], "namespace", None),
                          (["bash", script], "remote", "root@camera")])
        for call in popen.call_args_list:
            self.assertEqual((call.kwargs["start_new_session"], call.kwargs["cwd"]), (True, session_module.PROJECT))


if __name__ == "__main__":
    unittest.main()
