"""The input as lines: each chunk read as it comes, every line and every
refusal of an over-long one in order."""

import os
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from input_lines import InputLines  # noqa: E402

LIMIT = 8


def trace(chunks):
    """What the lines are after each chunk read; b"" ends the input."""
    events = []
    lines = InputLines(LIMIT, lambda: events.append("too long"))
    reader, writer = os.pipe()
    try:
        for chunk in chunks:
            if chunk:
                os.write(writer, chunk)
            else:
                os.close(writer)
                writer = None
            lines.read(reader)
            while (line := lines.next_line()) is not None:
                events.append(line)
            events.append("|")
    finally:
        os.close(reader)
        if writer is not None:
            os.close(writer)
    return events, lines.used_up()


class Lines(unittest.TestCase):
    def test_lines_and_refusals_in_order(self):
        cases = (
            ("whole lines, a carriage return dropped", [b"status\r\nquit\n", b""], ["status", "quit", "|", "|"]),
            ("a line across reads", [b"sta", b"tus\nqu", b"it\n"], ["|", "status", "|", "quit", "|"]),
            ("the last line without a newline", [b"a\nquit", b""], ["a", "|", "quit", "|"]),
            ("the limit exactly, with its carriage return", [b"12345678\r\n", b""], ["12345678", "|", "|"]),
            ("one byte over, refused whole", [b"123456789\nstatus\n"], ["too long", "status", "|"]),
            ("refused as soon as too long, dropped to its end",
             [b"1234567890", b"more", b"still\nstatus\n"], ["too long", "|", "|", "status", "|"]),
            ("bytes that are not UTF-8", [b"\xff\n"], ["\\xff", "|"]),
            # A carriage return may still come: refused once the input has ended.
            ("one over at the end of the input", [b"123456789", b""], ["|", "too long", "|"]),
        )
        for name, chunks, events in cases:
            with self.subTest(name):
                self.assertEqual(trace(chunks), (events, chunks[-1] == b""))

    def test_a_whole_line_waiting_is_known_before_it_is_taken(self):
        lines = InputLines(LIMIT, lambda: None)
        reader, writer = os.pipe()
        self.addCleanup(os.close, reader)
        os.write(writer, b"sleep 2\nquit\n")
        os.close(writer)
        lines.read(reader)
        self.assertTrue(lines.has_whole_line())
        self.assertEqual([lines.next_line(), lines.next_line()], ["sleep 2", "quit"])
        self.assertFalse(lines.has_whole_line())
        self.assertFalse(lines.used_up(), "the end of the input not read yet")
        lines.read(reader)
        self.assertTrue(lines.used_up())


if __name__ == "__main__":
    unittest.main()
