"""receive.py, the host's end of the mirror stream: frames fed in order to
the real program, the directory compared with what the frames say; a bad
frame refused with its status and one line, nothing written for it."""

import os
import stat
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import receive  # noqa: E402


def tree(top):
    """Every entry below TOP: a file's bytes, a FIFO, a link's target, a directory."""
    found = {}
    for folder, directories, files in os.walk(top):
        for name in directories + files:
            full = os.path.join(folder, name)
            relative = os.path.relpath(full, top)
            mode = os.lstat(full).st_mode
            if stat.S_ISLNK(mode):
                found[relative] = ("link", os.readlink(full))
            elif stat.S_ISDIR(mode):
                found[relative] = ("dir",)
            elif stat.S_ISFIFO(mode):
                found[relative] = ("fifo",)
            else:
                found[relative] = ("file", Path(full).read_bytes())
        directories[:] = [name for name in directories if not os.path.islink(os.path.join(folder, name))]
    return found


class Receive(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.fresh()

    def fresh(self):
        """A new run's sim/ beside the earlier ones, for each case of a table."""
        self.top = Path(tempfile.mkdtemp(dir=self.scratch.name))
        self.sim = self.top / "sim"
        self.outside = self.top / "outside"
        # The run's sim/ as uploaded: records, a control FIFO, and a link that
        # leads out of it.
        (self.sim / "log").mkdir(parents=True)
        (self.sim / "ctl").mkdir()
        (self.sim / "log" / "events").write_bytes(b"a\n")
        (self.sim / "log" / "gone").write_bytes(b"old")
        os.mkfifo(self.sim / "ctl" / "fifo")
        self.outside.mkdir()
        (self.sim / "away").symlink_to(self.outside)

    def tearDown(self):
        self.scratch.cleanup()

    def feed(self, stream):
        return subprocess.run([sys.executable, "-B", str(HERE / "receive.py"), str(self.sim)],
                              input=stream, capture_output=True, timeout=60)

    def uploaded(self):
        return {
            "log": ("dir",), "ctl": ("dir",), "away": ("link", str(self.outside)),
            "log/events": ("file", b"a\n"), "log/gone": ("file", b"old"), "ctl/fifo": ("fifo",),
        }

    SESSION = (b"W 5 log/console.log\nhello"
               b"A 2 3 log/events\nbc\n"
               b"W 0 state/new/deep/empty\n"
               b"A 0 4 ctl/out/h1.out\nab\x00\n"
               b"D log/gone\n"
               b"D log/never-there\n"
               b"U\n"
               b"W 4 log/console.log\nbye\xff")

    def expected_after_session(self):
        expected = {**self.uploaded(), "log/events": ("file", b"a\nbc\n"), "log/console.log": ("file", b"bye\xff"),
                    "state": ("dir",), "state/new": ("dir",), "state/new/deep": ("dir",),
                    "state/new/deep/empty": ("file", b""),
                    "ctl/out": ("dir",), "ctl/out/h1.out": ("file", b"ab\x00\n")}
        del expected["log/gone"]
        return expected

    def test_frames_in_order_and_how_the_stream_ends(self):
        # Nothing after R or Q is read: the frame that follows writes nothing.
        after = b"W 1 later\nx"
        for end, status in ((b"Q 0\n" + after, receive.EXIT_QUIT),
                            (b"Q 3\n" + after, receive.EXIT_QUIT),
                            (b"R reboot\n" + after, receive.EXIT_REBOOT),
                            (b"R poweroff\n" + after, receive.EXIT_POWEROFF),
                            (b"", receive.EXIT_LOST),
                            (b"W 10 log/cut\nabc", receive.EXIT_LOST),
                            (b"A 0 2 log/cut", receive.EXIT_LOST)):
            with self.subTest(end=end):
                self.fresh()
                done = self.feed(self.SESSION + end)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (status, b"", b""))
                self.assertEqual(tree(self.sim), self.expected_after_session())
                self.assertEqual(tree(self.outside), {})

    def test_largest_frame_and_a_file_in_several_appends(self):
        whole = bytes(range(256)) * 4096
        stream = b"W %d big\n" % len(whole) + whole
        stream += b"A %d 3 big\nend" % len(whole)
        stream += b"W 1 mode\nx" + b"W 2 mode\nyz" + b"Q 0\n"
        (self.sim / "mode").write_bytes(b"")
        os.chmod(self.sim / "mode", 0o600)
        done = self.feed(stream)
        self.assertEqual(done.returncode, receive.EXIT_QUIT, done.stderr)
        self.assertEqual((self.sim / "big").read_bytes(), whole + b"end")
        # A whole file's new content keeps the file's mode.
        self.assertEqual(((self.sim / "mode").read_bytes(), stat.S_IMODE(os.stat(self.sim / "mode").st_mode)),
                         (b"yz", 0o600))
        self.assertFalse([name for name in os.listdir(self.sim) if name.startswith(".receive-")])

    def test_a_bad_frame_is_refused_and_writes_nothing(self):
        first = b"W 2 log/first\nok"
        long_path = b"d/" * 127 + b"xx"
        cases = (
            (b"W 1 /etc/passwd\nx", "path '/etc/passwd' has an empty, '.' or '..' component"),
            (b"W 1 log/../x\nx", "path 'log/../x' has an empty, '.' or '..' component"),
            (b"W 1 ./x\nx", "path './x' has an empty, '.' or '..' component"),
            (b"D log//first\n", "path 'log//first' has an empty, '.' or '..' component"),
            (b"W 1 log/\nx", "path 'log/' has an empty, '.' or '..' component"),
            (b"W 1 log/a$b\nx", "path 'log/a$b' holds a byte other than A-Z a-z 0-9 . _ / -"),
            (b"W 1 log/\xe9\nx", "path 'log/\\xe9' holds a byte other than A-Z a-z 0-9 . _ / -"),
            (b"W 1 log/a b\nx", "'W 1 log/a b'"),
            (b"W 1 " + long_path + b"\nx", "a path of 256 bytes (at most 255)"),
            (b"W 1048577 log/big\n", "size 1048577 is over 1048576 bytes"),
            (b"W -1 log/x\n", "size '-1' is not a decimal number"),
            (b"A 0x10 1 log/x\nx", "offset '0x10' is not a decimal number"),
            (b"A 1 log/x\nx", "'A 1 log/x'"),
            (b"W 1 ctl/fifo\nx", "path 'ctl/fifo' is not a regular file on the host"),
            (b"D ctl/fifo\n", "path 'ctl/fifo' is not a regular file on the host"),
            (b"A 0 1 log\nx", "path 'log' is not a regular file on the host"),
            (b"W 1 away/x\nx", "path 'away/x': away is not a directory on the host"),
            (b"W 1 log/events/x\nx", "path 'log/events/x': events is not a directory on the host"),
            (b"X 1\n", "'X 1'"),
            (b"\n", "''"),
            (b"R halt\n", "'R halt'"),
            (b"Q\n", "'Q'"),
            (b"Q done\n", "status 'done' is not a decimal number"),
            (b"U now\n", "'U now'"),
            (b"W " + b"1" * 600, "a header longer than 300 bytes: 'W " + "1" * 62 + "...'"),
        )
        for frame, why in cases:
            with self.subTest(frame=frame[:40]):
                self.fresh()
                done = self.feed(first + frame + b"W 1 log/later\nx" + b"Q 0\n")
                self.assertEqual((done.returncode, done.stdout), (receive.EXIT_BAD_FRAME, b""))
                self.assertEqual(done.stderr.decode(), receive.MESSAGE + why + "\n")
                self.assertEqual(tree(self.sim), {**self.uploaded(), "log/first": ("file", b"ok")})
                self.assertEqual(tree(self.outside), {})

    def test_usage(self):
        done = subprocess.run([sys.executable, "-B", str(HERE / "receive.py"), str(self.top / "none")],
                              input=b"Q 0\n", capture_output=True, timeout=60)
        self.assertEqual((done.returncode, done.stderr),
                         (2, b"usage: camsim/remote/receive.py SIM_DIR (an existing directory)\n"))


if __name__ == "__main__":
    unittest.main()
