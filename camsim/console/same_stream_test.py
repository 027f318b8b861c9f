"""The comparison of two backends' streams: the same once normalised, and
each program's own order held exactly."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import same_stream  # noqa: E402

# A restart and a row-1 reboot as the namespace sandbox streams them.
NAMESPACE = """\
1.000 sim boot 1
1.010 sim start streamcast 140
1.011 out streamcast: running, pid 140
1.020 sim start daemon 147
1.021 sim startup daemon 147 arming
30.000 cmd kill streamcast
30.010 sim exit streamcast 140 signal 9
30.020 > killed streamcast: 140
30.400 shell daemon[147]: echo 3 > /proc/sys/vm/drop_caches
30.401 sim drop_caches 3
30.402 shell daemon[147]: killall -9 streamcast;echo streamcast, `date` >> /mnt/nand/watchdog.log
30.405 log streamcast, Sat Dec 19 06:46:05 UTC 2026
30.406 out streamcast: no process found
30.410 shell daemon[147]: ulimit -s 256;/usr/app/bin/streamcast&
30.412 sim start streamcast 161
30.413 out streamcast: running, pid 161
33.410 out the pid of streamcast: 161
40.000 shell daemon[147]: ulimit -s 256;reboot -f
40.010 sim reboot reboot -f from sh<daemon
40.020 sim reboot: 10 processes ended, /tmp cleared
40.100 sim boot 2
40.110 sim start streamcast 243
40.111 out streamcast: running, pid 243
50.000 sim sandbox ends (quit), 8 processes ended
""".splitlines()

# The same on the board: its own words, its pids afresh at each boot, and
# the programs' lines interleaved otherwise.
BOARD = """\
2.000 sim boot 1
2.100 sim start daemon 171
2.150 sim startup daemon 171 arming
2.300 sim start streamcast 164
2.350 out streamcast: running, pid 164
32.000 cmd kill streamcast
32.500 sim exit streamcast 164 signal 9
32.550 > killed streamcast: 164
32.800 shell daemon[171]: echo 3 > /proc/sys/vm/drop_caches
32.900 sim drop_caches 3
32.950 shell daemon[171]: killall -9 streamcast;echo streamcast, `date` >> /mnt/nand/watchdog.log
33.200 out killall: streamcast: no process killed
33.100 log streamcast, Sat Dec 19 08:51:37 UTC 2026
33.400 shell daemon[171]: ulimit -s 256;/usr/app/bin/streamcast&
33.600 sim start streamcast 185
33.650 out streamcast: running, pid 185
36.600 out the pid of streamcast: 185
44.000 shell daemon[171]: ulimit -s 256;reboot -f
44.100 sim reboot reboot -f from daemon
44.500 sim reboot: every process ends (the board resets)
58.000 sim boot 2
58.800 sim start streamcast 163
58.850 out streamcast: running, pid 163
70.000 sim board ends (quit), 8 processes ended
""".splitlines()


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
        board = [line for line in BOARD if "the pid of streamcast" not in line]
        self.assertEqual([line for line in compare(NAMESPACE, board) if line[:1] in "+-@"], [
            "--- daemon: 7 lines on namespace, 6 on board", "--- namespace", "+++ board",
            "@@ -4,4 +4,3 @@", "-out the pid of streamcast: streamcast#2"])

    def test_two_lines_of_one_program_swapped_is_a_difference(self):
        board = list(BOARD)
        board[10], board[11] = board[11], board[10]  # killall's answer before the command that ran it
        self.assertIn("--- daemon: 7 lines on namespace, 7 on board", compare(NAMESPACE, board))

    def test_a_pid_that_is_not_the_restarted_one_is_a_difference(self):
        board = [line.replace("the pid of streamcast: 185", "the pid of streamcast: 164") for line in BOARD]
        self.assertIn("+out the pid of streamcast: streamcast#1", compare(NAMESPACE, board))

    def test_a_known_answer_on_the_other_backend_is_still_a_difference(self):
        namespace = [line.replace("streamcast: no process found", "killall: streamcast: no process killed")
                     for line in NAMESPACE]
        self.assertIn("-out killall: streamcast: no process killed", compare(namespace, BOARD))

    def test_a_line_that_is_not_a_stream_line_is_refused(self):
        with self.assertRaises(ValueError):
            same_stream.sequences(["boot 1"])

    def test_a_backends_words_file_with_a_malformed_row_is_refused(self):
        with tempfile.TemporaryDirectory() as scratch:
            (Path(scratch) / "odd").mkdir()
            (Path(scratch) / "odd" / "stream_words").write_text("# remark\nsim\tonly a pattern\n")
            with self.assertRaisesRegex(ValueError, "stream_words:2: not KIND"):
                same_stream.backend_words("odd", Path(scratch))
            self.assertEqual(same_stream.backend_words("none", Path(scratch)), ())


if __name__ == "__main__":
    unittest.main()
