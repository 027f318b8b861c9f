"""The device's session: camsim/core/session.sh, a process in a session of
its own (so that the terminal's Ctrl-C reaches the console alone), which
says what it does one line at a time and takes "stop" on its standard input."""

import os
import signal
import subprocess

from controls import CAMSIM_DIR
from text import decoded

PROJECT = CAMSIM_DIR.parent


class Session:
    def __init__(self, command, environment=None, cwd=PROJECT):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=environment,
                                        start_new_session=True, cwd=cwd)
        self.partial = b""

    @classmethod
    def of_device(cls, backend, build, given=None):
        """GIVEN: what the console's flags add to the environment (a backend flag's value)."""
        environment = dict(os.environ, **(given or {}), CAMSIM_BACKEND=backend)
        command = ["bash", str(CAMSIM_DIR / "core/session.sh")] + ([] if build else ["--no-build"])
        return cls(command, environment)

    def fileno(self):
        return self.process.stdout.fileno()

    def read_lines(self):
        """The whole lines it said since the last read (one read, which
        select found ready); None once its output has ended."""
        data = os.read(self.fileno(), 4096)
        if not data:
            return None
        self.partial += data
        lines = []
        while b"\n" in self.partial:
            line, self.partial = self.partial.split(b"\n", 1)
            lines.append(decoded(line))
        return lines

    def tell(self, line):
        try:
            self.process.stdin.write(line.encode() + b"\n")
            self.process.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass

    def running(self):
        return self.process.poll() is None

    def interrupt(self):
        """SIGINT to its whole process group, which its shell does not report
        for the step it ends (SIGTERM would print "Terminated")."""
        try:
            os.killpg(self.process.pid, signal.SIGINT)
        except ProcessLookupError:
            pass

    def kill(self):
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()

    def wait(self, timeout=None):
        """Its exit status, or None when it has not ended within TIMEOUT seconds."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
