"""The comparison of two backends' streams: the same once normalised, and
each program's own order held exactly."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import kept  # noqa: E402
import same_stream  # noqa: E402
import vocabulary as v  # noqa: E402


def stream(rows):
    """Records (t, class, field...) as a kept stream holds them."""
    return [v.make(klass, *fields, seq=seq, t=t) for seq, (t, klass, *fields) in enumerate(rows, 1)]


def replaced(records, old, new):
    return [v.make(r.klass, *(field.replace(old, new) for field in r.fields), seq=r.seq, t=r.time) for r in records]

# A restart and a row-1 reboot as the namespace sandbox streams them.
NAMESPACE = stream([
    (1.000, "boot", "1"),
    (1.010, "start", "streamcast", "140", ""),
    (1.011, "out", "streamcast: running, pid 140"),
    (1.020, "start", "daemon", "147", ""),
    (1.021, "arming", "147"),
    (30.000, "command", "kill streamcast"),
    (30.010, "exit", "streamcast", "140", "signal", "9"),
    (30.020, "answer", "killed streamcast: 140"),
    (30.400, "shell", "daemon", "147", "echo 3 > /proc/sys/vm/drop_caches"),
    (30.401, "drop-caches", "3", ""),
    (30.402, "shell", "daemon", "147", "killall -9 streamcast;echo streamcast, `date` >> /mnt/nand/watchdog.log"),
    (30.405, "log", "streamcast, Sat Dec 19 06:46:05 UTC 2026"),
    (30.406, "out", "streamcast: no process found"),
    (30.410, "shell", "daemon", "147", "ulimit -s 256;/usr/app/bin/streamcast&"),
    (30.412, "start", "streamcast", "161", ""),
    (30.413, "out", "streamcast: running, pid 161"),
    (33.410, "out", "the pid of streamcast: 161"),
    (40.000, "shell", "daemon", "147", "ulimit -s 256;reboot -f"),
    (40.010, "power-request", "reboot", "reboot -f", "sh<daemon"),
    (40.020, "ended", "reboot", "10 processes ended, /tmp cleared"),
    (40.100, "boot", "2"),
    (40.110, "start", "streamcast", "243", ""),
    (40.111, "out", "streamcast: running, pid 243"),
    (50.000, "device-ends", "sandbox", "(quit), 8 processes ended"),
])

# The same on the board: its own words, its pids afresh at each boot, and
# the programs' lines interleaved otherwise.
BOARD = stream([
    (2.000, "boot", "1"),
    (2.100, "start", "daemon", "171", ""),
    (2.150, "arming", "171"),
    (2.300, "start", "streamcast", "164", ""),
    (2.350, "out", "streamcast: running, pid 164"),
    (32.000, "command", "kill streamcast"),
    (32.500, "exit", "streamcast", "164", "signal", "9"),
    (32.550, "answer", "killed streamcast: 164"),
    (32.800, "shell", "daemon", "171", "echo 3 > /proc/sys/vm/drop_caches"),
    (32.900, "drop-caches", "3", ""),
    (32.950, "shell", "daemon", "171", "killall -9 streamcast;echo streamcast, `date` >> /mnt/nand/watchdog.log"),
    (33.200, "out", "killall: streamcast: no process killed"),
    (33.100, "log", "streamcast, Sat Dec 19 08:51:37 UTC 2026"),
    (33.400, "shell", "daemon", "171", "ulimit -s 256;/usr/app/bin/streamcast&"),
    (33.600, "start", "streamcast", "185", ""),
    (33.650, "out", "streamcast: running, pid 185"),
    (36.600, "out", "the pid of streamcast: 185"),
    (44.000, "shell", "daemon", "171", "ulimit -s 256;reboot -f"),
    (44.100, "power-request", "reboot", "reboot -f", "daemon"),
    (44.500, "ended", "reboot", "every process ends (the board resets)"),
    (58.000, "boot", "2"),
    (58.800, "start", "streamcast", "163", ""),
    (58.850, "out", "streamcast: running, pid 163"),
    (70.000, "device-ends", "board", "(quit), 8 processes ended"),
])


def compare(namespace, board):
    return same_stream.differences(same_stream.sequences(namespace, same_stream.backend_words("namespace")),
                                   same_stream.sequences(board, same_stream.backend_words("board")),
                                   names=("namespace", "board"))


class SameStream(unittest.TestCase):
    def test_the_same_once_times_pids_and_the_boards_known_answers_go(self):
        self.assertEqual(compare(NAMESPACE, BOARD), [])
        streamcast = same_stream.sequences(BOARD, same_stream.backend_words("board"))["streamcast"]
        self.assertEqual(streamcast, [
            "sim start streamcast streamcast#1", "out streamcast: running, pid streamcast#1",
            "sim exit streamcast streamcast#1 signal 9",
            "sim start streamcast streamcast#2", "out streamcast: running, pid streamcast#2",
            "sim start streamcast streamcast#1", "out streamcast: running, pid streamcast#1"])

    def test_a_line_missing_on_one_backend_is_a_difference_with_its_diff(self):
        board = [record for record in BOARD if "the pid of streamcast" not in record.text]
        self.assertEqual([line for line in compare(NAMESPACE, board) if line[:1] in "+-@"], [
            "--- daemon: 7 lines on namespace, 6 on board", "--- namespace", "+++ board",
            "@@ -4,4 +4,3 @@", "-out the pid of streamcast: streamcast#2"])

    def test_two_lines_of_one_program_swapped_is_a_difference(self):
        board = list(BOARD)
        board[10], board[11] = board[11], board[10]  # killall's answer before the command that ran it
        self.assertIn("--- daemon: 7 lines on namespace, 7 on board", compare(NAMESPACE, board))

    def test_a_pid_that_is_not_the_restarted_one_is_a_difference(self):
        board = replaced(BOARD, "the pid of streamcast: 185", "the pid of streamcast: 164")
        self.assertIn("+out the pid of streamcast: streamcast#1", compare(NAMESPACE, board))

    def test_a_known_answer_on_the_other_backend_is_still_a_difference(self):
        namespace = replaced(NAMESPACE, "streamcast: no process found", "killall: streamcast: no process killed")
        self.assertIn("-out killall: streamcast: no process killed", compare(namespace, BOARD))

    def test_read_from_the_kept_stream_a_line_that_is_no_record_refused(self):
        with tempfile.TemporaryDirectory() as scratch:
            self.assertTrue(kept.keep_stream(Path(scratch), BOARD))
            self.assertEqual(same_stream.read_stream(Path(scratch) / "stream.log"), BOARD)
            (Path(scratch) / "old.log").write_text("1.000 sim boot 1\n")
            with self.assertRaisesRegex(ValueError, "old.log: line 1 is not a record of the stream: '1.000 sim boot 1'"):
                same_stream.read_stream(Path(scratch) / "old.log")

    def test_a_backends_words_file_with_a_malformed_row_is_refused(self):
        with tempfile.TemporaryDirectory() as scratch:
            (Path(scratch) / "odd").mkdir()
            (Path(scratch) / "odd" / "stream_words").write_text("# remark\nsim\tonly a pattern\n")
            with self.assertRaisesRegex(ValueError, "stream_words:2: not KIND"):
                same_stream.backend_words("odd", Path(scratch))
            self.assertEqual(same_stream.backend_words("none", Path(scratch)), ())


if __name__ == "__main__":
    unittest.main()
