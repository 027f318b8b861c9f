"""The control protocol to the device, through the run directory."""

import os
import time

import paths
from text import decoded


class DeviceGone(Exception):
    pass


class ControlLines:
    """The control protocol: "ID WORD..." into sim/ctl/fifo, the answer in
    sim/ctl/out/ID.out and, once the command has ended, ID.rc."""

    def __init__(self, run):
        self.fifo = paths.host(run, "CTL_FIFO")
        self.out = paths.host(run, "CTL_OUT")
        self.sequence = 0

    def send(self, words):
        self.sequence += 1
        ident = f"c{os.getpid()}-{self.sequence}"
        line = (ident + " " + " ".join(words) + "\n").encode()
        try:
            # Without a reader (the device has ended) this fails at once instead of blocking.
            fd = os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as error:
            raise DeviceGone(str(error)) from None
        try:
            deadline = time.monotonic() + 5
            while True:
                try:
                    os.write(fd, line)
                    return ident
                except BlockingIOError:
                    if time.monotonic() > deadline:
                        raise DeviceGone("the control FIFO stays full") from None
                    time.sleep(0.01)
        finally:
            os.close(fd)

    def answer(self, ident):
        """(status, output lines) once the command has ended, else None."""
        rc = self.out / f"{ident}.rc"
        out = self.out / f"{ident}.out"
        try:
            status = int(rc.read_text().strip() or "1")
        except (OSError, ValueError):
            return None
        try:
            text = decoded(out.read_bytes())
        except OSError:
            text = ""
        for path in (rc, out):
            path.unlink(missing_ok=True)
        return status, [line.replace("\r", "") for line in text.splitlines()]
