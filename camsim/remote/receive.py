#!/usr/bin/env python3
"""The host's end of the camera's mirror stream: the frames of a session
(camsim-remote on the camera writes them on its standard output) read from
standard input and applied to the run's sim/ directory.

    camsim/remote/receive.py SIM_DIR

    W <size> <path>\\n<size bytes>            the file's whole content
    A <offset> <size> <path>\\n<size bytes>   bytes written at offset
    D <path>\\n                               the file is gone
    U\\n                                      the first scan after the start is in
    R reboot\\n | R poweroff\\n                the camera goes down now
    Q <status>\\n                             the session ends, nothing follows

A frame is checked whole, its bytes read, before anything of it is written;
a bad one ends the reader with status 2 and one line on standard error.
It prints nothing otherwise: its exit status says how the stream ended.
"""

import os
import re
import sys
import tempfile

# How the stream ended: the launcher (launch.sh) acts on these.
EXIT_QUIT = 0
EXIT_BAD_FRAME = 2
EXIT_REBOOT = 10
EXIT_POWEROFF = 11
EXIT_LOST = 12
EXIT_GOING_DOWN = {b"reboot": EXIT_REBOOT, b"poweroff": EXIT_POWEROFF}

MAX_PATH = 255
MAX_SIZE = 1 << 20
# A header's longest form: "A", two numbers of at most 20 digits, the path.
MAX_HEADER = 1 + 2 * 21 + 1 + MAX_PATH + 1
NUMBER = re.compile(rb"[0-9]{1,20}")
PATH = re.compile(rb"[A-Za-z0-9._/-]+")
MESSAGE = "camsim remote: bad frame from the camera: "


class BadFrame(Exception):
    pass


class Lost(Exception):
    """The stream ended inside a frame or between frames without R or Q."""


def shown(data):
    """A header's bytes as one printable line."""
    return "".join(chr(byte) if 32 <= byte < 127 and byte != 92 else f"\\x{byte:02x}" for byte in data)


def number(word, what):
    if not NUMBER.fullmatch(word):
        raise BadFrame(f"{what} '{shown(word)}' is not a decimal number")
    return int(word)


def size_of(word):
    size = number(word, "size")
    if size > MAX_SIZE:
        raise BadFrame(f"size {size} is over {MAX_SIZE} bytes")
    return size


def checked_path(word):
    """The path's words under SIM_DIR, or BadFrame."""
    if len(word) > MAX_PATH:
        raise BadFrame(f"a path of {len(word)} bytes (at most {MAX_PATH})")
    if not PATH.fullmatch(word):
        raise BadFrame(f"path '{shown(word)}' holds a byte other than A-Z a-z 0-9 . _ / -")
    parts = word.split(b"/")
    if any(part in (b"", b".", b"..") for part in parts):
        raise BadFrame(f"path '{shown(word)}' has an empty, '.' or '..' component")
    return word.decode("ascii")


class Mirror:
    """The run's sim/ directory, changed only below itself and only in its
    regular files: a link, a FIFO or a directory on a frame's path is refused,
    so nothing outside sim/ and no control FIFO is ever touched."""

    def __init__(self, top):
        self.top = os.path.realpath(top)

    def place(self, path, make):
        """The host path of PATH, its parents checked (and made when MAKE)."""
        here = self.top
        for part in path.split("/")[:-1]:
            here = os.path.join(here, part)
            if os.path.islink(here) or (os.path.lexists(here) and not os.path.isdir(here)):
                raise BadFrame(f"path '{path}': {part} is not a directory on the host")
            if make and not os.path.lexists(here):
                os.mkdir(here)
        full = os.path.join(self.top, path)
        if os.path.lexists(full) and (os.path.islink(full) or not os.path.isfile(full)):
            raise BadFrame(f"path '{path}' is not a regular file on the host")
        return full

    def whole(self, path, data):
        full = self.place(path, make=True)
        mode = os.stat(full).st_mode & 0o7777 if os.path.exists(full) else 0o644
        handle, temporary = tempfile.mkstemp(dir=os.path.dirname(full), prefix=".receive-")
        try:
            with os.fdopen(handle, "wb") as out:
                out.write(data)
            os.chmod(temporary, mode)
            os.rename(temporary, full)
        except BaseException:
            os.unlink(temporary)
            raise

    def append(self, path, offset, data):
        full = self.place(path, make=True)
        descriptor = os.open(full, os.O_WRONLY | os.O_CREAT | os.O_NOFOLLOW, 0o644)
        try:
            done = 0
            while done < len(data):
                done += os.pwrite(descriptor, data[done:], offset + done)
        finally:
            os.close(descriptor)

    def gone(self, path):
        full = self.place(path, make=False)
        try:
            os.unlink(full)
        except FileNotFoundError:
            pass


def body(stream, size):
    data = stream.read(size)
    if len(data) != size:
        raise Lost()
    return data


def receive(stream, mirror):
    """Applies frames until R, Q or the stream's end; the exit status."""
    while True:
        header = stream.readline(MAX_HEADER + 1)
        if not header:
            return EXIT_LOST
        if not header.endswith(b"\n"):
            if len(header) > MAX_HEADER:
                raise BadFrame(f"a header longer than {MAX_HEADER} bytes: '{shown(header[:64])}...'")
            raise Lost()
        words = header[:-1].split(b" ")
        kind, arguments = words[0], words[1:]
        if kind == b"W" and len(arguments) == 2:
            size, path = size_of(arguments[0]), checked_path(arguments[1])
            mirror.place(path, make=False)
            mirror.whole(path, body(stream, size))
        elif kind == b"A" and len(arguments) == 3:
            offset = number(arguments[0], "offset")
            size, path = size_of(arguments[1]), checked_path(arguments[2])
            mirror.place(path, make=False)
            mirror.append(path, offset, body(stream, size))
        elif kind == b"D" and len(arguments) == 1:
            mirror.gone(checked_path(arguments[0]))
        elif kind == b"U" and not arguments:
            pass
        elif kind == b"R" and len(arguments) == 1 and arguments[0] in EXIT_GOING_DOWN:
            return EXIT_GOING_DOWN[arguments[0]]
        elif kind == b"Q" and len(arguments) == 1:
            number(arguments[0], "status")
            return EXIT_QUIT
        else:
            raise BadFrame(f"'{shown(header[:-1][:80])}'")


def main(argv):
    if len(argv) != 2 or not os.path.isdir(argv[1]):
        print("usage: camsim/remote/receive.py SIM_DIR (an existing directory)", file=sys.stderr)
        return EXIT_BAD_FRAME
    try:
        return receive(sys.stdin.buffer, Mirror(argv[1]))
    except BadFrame as refused:
        print(MESSAGE + str(refused), file=sys.stderr)
        return EXIT_BAD_FRAME
    except Lost:
        return EXIT_LOST


if __name__ == "__main__":
    sys.exit(main(sys.argv))
