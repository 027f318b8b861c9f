"""The control lines sent and their answers, against a device of the test's
own: every line sent and every line shown, in order."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from commands import Control  # noqa: E402
from pending import Pending  # noqa: E402
from protocol import DeviceGone  # noqa: E402


class Device:
    """Takes control lines into the trace; answers what the test gives it."""

    def __init__(self, trace):
        self.trace = trace
        self.answers = {}
        self.sent = 0
        self.gone = False

    def send(self, words):
        if self.gone:
            raise DeviceGone("no reader")
        self.sent += 1
        self.trace.append(("sent", " ".join(words)))
        return f"id{self.sent}"

    def answer(self, ident):
        return self.answers.pop(ident, None)


def pending_with_device():
    trace = []
    pending = Pending(lambda kind, text: trace.append((kind, text)))
    pending.control = Device(trace)
    return pending, trace


def checked(words):
    op = Control("op", words, background=True)
    return Control("op", ["op", "--check"] + words[1:], checking=op)


class Answers(unittest.TestCase):
    def test_what_an_answer_shows(self):
        cases = (
            ("status", 0, ["up 3 s"], ["up 3 s"]),
            ("kill streamcast", 1, ["no process streamcast"], ["no process streamcast"]),
            ("kill streamcast", 1, [], ["kill ended with status 1"]),
            ("run ls", 3, ["x"], ["x", "run ls: exit status 3"]),
            ("run ls", 137, [], ["run ls: exit status 137 (killed by signal 9)"]),
            ("run ls", 200, [], ["run ls: exit status 200"]),
            ("pidof daemon", 0, [], ["no process named daemon"]),
            ("pidof daemon", 0, ["120"], ["120"]),
            ("wifi on", 0, [], ["a running link monitor switches to Wi-Fi client mode on its next poll, then tests the link"]),
            ("wifi off", 0, [], ["a running link monitor makes no keep-alive steps and tests no link until it is on again"]),
            ("reboot", 137, ["rebooting"], ["rebooting"]),
            ("reboot", 0, [], []),
            ("reboot", 1, [], ["reboot ended with status 1"]),
        )
        for line, status, lines, shown in cases:
            with self.subTest(line=line, status=status):
                pending, trace = pending_with_device()
                words = line.split()
                pending.send(Control(words[0], words))
                pending.answers()
                self.assertEqual(pending.waiting, ("id1", Control(words[0], words)), "no answer yet")
                pending.control.answers["id1"] = (status, lines)
                pending.answers()
                self.assertIsNone(pending.waiting)
                self.assertEqual(trace, [("sent", line)] + [(">", text) for text in shown])

    def test_ops_checked_then_run_in_the_background(self):
        pending, trace = pending_with_device()
        answers = pending.control.answers
        pending.send(checked(["op", "readKey"]))
        answers["id1"] = (0, [])
        pending.answers()
        pending.send(checked(["op", "setGpioValue", "7", "1"]))
        answers["id3"] = (0, [])
        pending.answers()
        pending.send(checked(["op", "nothing"]))
        answers["id5"] = (2, ["op: unknown call 'nothing'"])
        answers["id4"] = (137, [])
        pending.answers()
        pending.send(checked(["op", "readKey"]))
        answers["id6"] = (1, [])
        answers["id2"] = (0, [])
        pending.answers()
        self.assertEqual(trace, [
            ("sent", "op --check readKey"),
            ("sent", "op readKey"),
            (">", "op runs in the background: its output comes as out lines, its end as a line here"),
            ("sent", "op --check setGpioValue 7 1"),
            ("sent", "op setGpioValue 7 1"),
            (">", "warning: op readKey still runs; the two run at once, each a process of its own"
             " that shares no state with the other (help op)"),
            ("sent", "op --check nothing"),
            (">", "op: unknown call 'nothing'"),
            (">", "op nothing: refused (status 2), nothing ran"),
            (">", "op setGpioValue 7 1: killed (status 137), by a reboot or power-off or kill"),
            ("sent", "op --check readKey"),
            (">", "op readKey: not run (status 1), nothing ran"),
            (">", "op readKey: ended, status 0"),
        ])
        self.assertEqual((pending.waiting, pending.background), (None, {}))

    def test_how_an_op_in_the_background_ended(self):
        cases = (
            (2, ["op: the call was refused"], ["op: the call was refused", "op readKey: refused (status 2), nothing ran"]),
            (0, ["ignored"], ["op readKey: ended, status 0"]),
            (5, ["ignored"], ["op readKey: ended with status 5 (its messages are in the out lines)"]),
        )
        for status, lines, shown in cases:
            with self.subTest(status=status):
                pending, trace = pending_with_device()
                pending.told_background = True
                pending.start_background(Control("op", ["op", "readKey"], background=True))
                pending.control.answers["id1"] = (status, lines)
                pending.answers()
                self.assertEqual(trace, [("sent", "op readKey")] + [(">", text) for text in shown])

    def test_a_device_that_takes_no_lines(self):
        pending, trace = pending_with_device()
        pending.control.gone = True
        pending.send(Control("status", ["status"]))
        pending.start_background(Control("op", ["op", "readKey"], background=True))
        self.assertEqual(trace, [(">", "the device does not take control lines (no reader)")] * 2)
        self.assertEqual((pending.waiting, pending.background, pending.told_background), (None, {}, False))

    def test_nothing_to_answer_before_the_run_directory_is_known(self):
        pending = Pending(lambda kind, text: self.fail("nothing is shown"))
        pending.answers()


if __name__ == "__main__":
    unittest.main()
