#!/usr/bin/env python3
"""The simulated camera's console (camsim/camera.sh starts it).

Boots the camera through camsim/core/session.sh, shows what happens in it as
one stream in time order, and takes commands, one a line, on standard input.
It drives the device only through the run directory: the records it reads
and the control lines it writes into sim/ctl/fifo."""

import os
import select
import signal
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import commands  # noqa: E402
import kept  # noqa: E402
import records as recs  # noqa: E402
import vocabulary as v  # noqa: E402
from controls import read_controls, read_limits  # noqa: E402
from flags import EXAMPLE, USAGE, Usage, parse_flags, unusable_output, version  # noqa: E402
from input_lines import InputLines  # noqa: E402
from model import Model  # noqa: E402
from output import Output, OutputClosed  # noqa: E402
from pending import Pending  # noqa: E402
from protocol import ControlLines  # noqa: E402
from session import Session  # noqa: E402

TICK_SECONDS = 0.05
STOP_WAIT_SECONDS = 30

# The console's own lines: their class by the kind they are shown as.
CLASS_OF_KIND = {v.CLASSES[klass].kind: klass for klass in ("console", "command", "answer")}
ENDINGS = {signal.SIGINT: "Ctrl-C (SIGINT)", signal.SIGTERM: "SIGTERM", signal.SIGHUP: "SIGHUP (the terminal went)"}
EXIT_STATUS = {signal.SIGINT: 130, signal.SIGTERM: 143, signal.SIGHUP: 129}


class Console:
    def __init__(self, options, limits, controls):
        self.options = options
        self.limits = limits
        self.controls = controls
        self.output = Output()
        self.model = Model()
        self.merger = recs.Merger()
        self.records = None
        self.pending = Pending(self.say)
        self.run_dir = None
        self.stream = []
        self.session = None
        self.state = "starting"  # starting, running, ending, ended
        self.removed = False  # the session said its directories are gone
        self.end_reason = None
        self.exit_status = 0
        self.input = InputLines(limits.line_bytes, self.too_long)
        self.busy_until = 0.0
        self.signal_pipe = os.pipe()

    # --- showing

    def say(self, kind, text, t=None):
        self.said(CLASS_OF_KIND[kind], text, t=t)

    def said(self, klass, *fields, t=None):
        self.merger.add(v.make(klass, *fields, t=time.time() if t is None else t), recs.RANK_CONSOLE)

    def flush(self, now, everything=False):
        for record in self.merger.ready(now, everything):
            if self.options["records"] or self.options["timeline"]:
                self.stream.append(record)
            for line in self.model.feed(record):
                self.output.show(line.t, line.kind, line.text)
        horizon = now if everything else now - recs.Merger.HOLD_SECONDS
        if self.merger.next_time() is None or self.merger.next_time() > horizon:
            for line in self.model.due(horizon):
                self.output.show(line.t, line.kind, line.text)

    # --- signals

    def on_signal(self, number, _frame):
        os.write(self.signal_pipe[1], bytes([number]))

    def install_signals(self):
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            # A console started with Ctrl-C ignored (in the background of a script) keeps it so.
            if number == signal.SIGINT and signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
                continue
            signal.signal(number, self.on_signal)

    # --- the device's session

    def start_session(self):
        self.session = Session.of_device(self.options["backend"], self.options["build"], self.options["environment"])

    def session_said(self, line):
        word, _, rest = line.partition(" ")
        if word == "building":
            self.say("sim", f"building what is missing in {rest}")
        elif word == "waiting":
            self.say("sim", f"another build of {rest} runs (a console, a test run or camsim/board/build.sh): waiting for it")
        elif word == "run":
            self.run_dir = rest
            self.records = recs.Records(rest)
            self.pending.control = ControlLines(rest)
            # No prompt yet: the input is read only once the camera is up.
            self.say("sim", f"booting the camera (run {rest})")
        elif word == "booted":
            self.records.settle()
            if not self.records.stamped_at_source:
                self.say("sim", "this backend does not stamp the device's output: its lines carry the time they were read")
            self.state = "running"
            self.say("sim", "the camera is up; type help for the commands")
        elif word == "device-ended":
            self.end("the device ended by itself", 1)
        elif word == "ended":
            self.state = "ended"
            self.removed = True

    def read_session(self):
        lines = self.session.read_lines()
        if lines is None:
            self.session_closed()
            return
        for line in lines:
            self.session_said(line)

    def session_closed(self):
        status = self.session.wait()
        if self.state == "starting" and self.end_reason is None:
            # It could not start: its messages went to standard error.
            self.exit_status = status or 1
        elif self.state != "ended" and self.run_dir:
            print(f"camera.sh: the device's session ended early; {self.run_dir} may be left", file=sys.stderr)
        self.state = "ended"

    # --- input

    def too_long(self):
        self.say("cmd", f"(a line of more than {self.limits.line_bytes} bytes)")
        self.say(">", f"line too long (at most {self.limits.line_bytes} bytes): nothing runs")

    def take_lines(self, now):
        while self.state == "running" and self.pending.waiting is None and now >= self.busy_until:
            line = self.input.next_line()
            if line is None:
                if self.input.used_up():
                    self.end("end of input")
                return
            self.take(line, now)

    def take(self, line, now):
        parsed = commands.parse(line, self.controls, self.limits)
        if parsed is None:
            return
        self.say("cmd", line)
        if isinstance(parsed, commands.Refused):
            self.say(">", parsed.message)
        elif isinstance(parsed, commands.Local):
            self.local(parsed, now)
        elif parsed.background:
            # The runner's check answers at once, in order with the input;
            # the calls then run in the background.
            self.pending.send(commands.Control("op", ["op", "--check"] + parsed.words[1:], checking=parsed))
        else:
            self.pending.send(parsed)

    def local(self, parsed, now):
        if parsed.name == "quit":
            self.end("quit")
        elif parsed.name == "sleep":
            self.busy_until = now + float(parsed.arguments[0])
        elif parsed.name == "help" and parsed.arguments == ["op"]:
            self.pending.send(commands.Control("op", ["op", "--help"]))
        elif parsed.name == "help" and parsed.arguments:
            for line in commands.command_help(parsed.arguments[0], self.controls):
                self.say(">", line)
        else:
            for line in commands.help_lines():
                self.say(">", line)

    # --- the end

    def end(self, reason, status=None):
        if self.end_reason is not None:
            return
        self.end_reason = reason
        if status is not None:
            self.exit_status = status
        self.said("session-ends", reason)
        if self.state in ("running", "starting") and self.run_dir is not None:
            if self.records is not None:
                for entry in self.records.read(time.time()):
                    self.merger.add(*entry)
            if self.options["records"]:
                if not kept.keep_records(self.run_dir, self.options["records"]):
                    self.output_failed()
        if self.session is not None and self.session.running():
            self.session.tell("stop")
            if self.state == "starting":
                # Still building or booting: it reads no line until it has booted.
                # The session ends the launcher itself.
                self.session.interrupt()
        if self.state != "ended":
            self.state = "ending"
        self.stop_deadline = time.monotonic() + STOP_WAIT_SECONDS

    def closing_words(self):
        now = time.time()
        self.flush(now, everything=True)
        for line in self.model.finish(now, self.end_reason or "?"):
            self.output.show(line.t, line.kind, line.text)
        if self.run_dir is not None:
            self.output.show(now, "sim", "the device ended, its directories removed" if self.removed
                             else f"the device stopped; {self.run_dir} may be left")
        if self.model.first is not None:
            for line in self.model.summary():
                self.output.show(now, "sum", line)
        if self.options["records"]:
            target = self.options["records"]
            if not kept.keep_stream(target, self.stream):
                self.output_failed()
            self.write_timeline(target / "timeline.svg")
        if self.options["timeline"]:
            self.write_timeline(self.options["timeline"])

    def write_timeline(self, path):
        if not kept.keep_timeline(path, self.model, self.output):
            self.output_failed()

    def output_failed(self):
        """An output asked for and not written: the session did not do what it was asked."""
        if self.exit_status == 0:
            self.exit_status = 1

    # --- the loop

    def step(self):
        readers = [self.signal_pipe[0]]
        if self.session is not None and self.state != "ended":
            readers.append(self.session.fileno())
        wants_input = (self.state == "running" and self.pending.waiting is None and not self.input.done
                       and time.time() >= self.busy_until and not self.input.has_whole_line())
        if wants_input:
            readers.append(sys.stdin.fileno())
        ready, _, _ = select.select(readers, [], [], TICK_SECONDS)
        for fd in ready:
            if fd == self.signal_pipe[0]:
                for number in os.read(fd, 64):
                    self.end(f"{ENDINGS[number]}", EXIT_STATUS[number])
            elif fd == sys.stdin.fileno():
                self.input.read(fd)
            else:
                self.read_session()
        now = time.time()
        if self.records is not None and self.state in ("running", "ending"):
            for entry in self.records.read(now):
                self.merger.add(*entry)
        self.pending.answers()
        self.take_lines(now)
        self.flush(now)
        if self.state == "ending" and time.monotonic() > self.stop_deadline:
            print("camera.sh: the device's session does not end; stopping it", file=sys.stderr)
            self.session.kill()
            self.state = "ended"

    def run(self):
        self.install_signals()
        self.start_session()
        try:
            while self.state != "ended":
                try:
                    self.step()
                except OutputClosed:
                    self.end("the output was closed", 141)
            if self.end_reason is None:
                return self.exit_status or 1
            self.closing_words()
        except OutputClosed:
            pass
        self.session.wait(STOP_WAIT_SECONDS)
        if self.output.closed:
            print("camera.sh: the output was closed: the session ended" +
                  (" and its directories were removed" if self.removed else f"; {self.run_dir} may be left"),
                  file=sys.stderr)
        return self.exit_status


def main(argv):
    try:
        options = parse_flags(argv)
    except Usage as why:
        print(f"camera.sh: {why} (--help lists the options)", file=sys.stderr)
        return 2
    if options.get("help"):
        print(USAGE)
        print("\n".join(commands.help_lines()))
        print()
        print(EXAMPLE, end="")
        return 0
    if options.get("version"):
        print(f"camera.sh (the camsim console) {version()}")
        return 0
    refusal = unusable_output(options)
    if refusal:
        print(f"camera.sh: {refusal}", file=sys.stderr)
        return 2
    console = Console(options, read_limits(), read_controls())
    return console.run()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
