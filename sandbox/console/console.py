#!/usr/bin/env python3
"""The simulated camera's console (sandbox/camera.sh starts it).

Boots the camera through sandbox/lib/session.sh, shows what happens in it as
one stream in time order, and takes commands, one a line, on standard input.
It drives the device only through the run directory: the records it reads
and the control lines it writes into sim/ctl/fifo."""

import os
import select
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import commands  # noqa: E402
import records as recs  # noqa: E402
import timeline  # noqa: E402
from controls import SANDBOX, read_controls, read_limits  # noqa: E402
from model import Model  # noqa: E402
from text import clock, decoded, escaped  # noqa: E402

PROJECT = SANDBOX.parent
TICK_SECONDS = 0.05
STOP_WAIT_SECONDS = 30

USAGE = """\
usage: sandbox/camera.sh [--board] [--timeline FILE.svg] [--records DIR] [--no-build]
       sandbox/camera.sh --help | --version

Boots the simulated camera in a device sandbox, shows what happens in it as
one stream in time order, and takes commands, one a line, on standard input
(a script works as well as a keyboard). The end of the input, quit or Ctrl-C
ends the session: every process of the sandbox ends and its directories go.

  --board            the emulated ARM board instead of the namespace sandbox
                     (the same as CAMSIM_BACKEND=board)
  --timeline FILE    at the end, a picture of the session: each program's
                     life, the watchdog, reboots, key, LEDs, link (SVG)
  --records DIR      at the end, the run's records copied into DIR, with the
                     stream (stream.log) and the picture (timeline.svg)
  --no-build         the programs as they are built, without a build first
  -h, --help         this text
  --version          the console's version
"""

EXAMPLE = """\
example:
  printf 'sleep 22\\nkill streamcast\\nsleep 5\\nhold 5\\nsleep 12\\nstatus\\nquit\\n' |
      ./sandbox/camera.sh --timeline /tmp/session.svg

records: while a session runs, its records are in $TMPDIR/camsim.XXXXXX
  (sim/log/events, sim/log/stamped, sim/log/console.log, sim/platform/journal
  and calls, nand/watchdog.log, on the board sim/log/nand-watchdog.log ...:
  sandbox/README.md); they go at its end unless --records keeps them.
environment: CAMSIM_BUILD (the build directory, build/host by default),
  CAMSIM_BACKEND (namespace or board), TMPDIR, NO_COLOR. As root, missing
  Debian packages are installed first.
"""

COLOURS = {
    "sim": "36", "plat": "2", "log": "33", "led": "35", "watch": "32",
    "link": "34", "cmd": "1", ">": "0", "=====": "1;31", "sum": "1",
}
ENDINGS = {signal.SIGINT: "Ctrl-C (SIGINT)", signal.SIGTERM: "SIGTERM", signal.SIGHUP: "SIGHUP (the terminal went)"}
EXIT_STATUS = {signal.SIGINT: 130, signal.SIGTERM: 143, signal.SIGHUP: 129}


class Usage(Exception):
    pass


def parse_flags(argv):
    options = {"backend": os.environ.get("CAMSIM_BACKEND") or "namespace", "timeline": None, "records": None, "build": True}
    arguments = list(argv)
    while arguments:
        flag = arguments.pop(0)
        value = None
        if flag.startswith("--") and "=" in flag:
            flag, value = flag.split("=", 1)
        if flag in ("-h", "--help"):
            options["help"] = True
        elif flag == "--version":
            options["version"] = True
        elif flag == "--board":
            options["backend"] = "board"
        elif flag == "--no-build":
            options["build"] = False
        elif flag in ("--timeline", "--records"):
            if value is None:
                if not arguments:
                    raise Usage(f"{flag} needs a {'FILE' if flag == '--timeline' else 'DIR'}")
                value = arguments.pop(0)
            options[flag[2:]] = Path(value).resolve()
        elif flag.startswith("-"):
            raise Usage(f"unknown option '{escaped(flag)}'")
        else:
            raise Usage(f"no arguments are taken, got '{escaped(flag)}' (commands come on standard input)")
    if options["backend"] not in ("namespace", "board"):
        raise Usage(f"unknown backend '{escaped(options['backend'])}' in CAMSIM_BACKEND (namespace or board)")
    return options


def unusable_output(options):
    """Why an output asked for cannot be written, found before anything boots; else None."""
    records, picture = options["records"], options["timeline"]
    if records is not None and records.exists():
        if not records.is_dir():
            return f"--records {records}: not a directory"
        if any(records.iterdir()):
            return f"--records {records}: the directory is not empty (two sessions' records would mix)"
    if records is not None and not writable_directory(records):
        return f"--records {records}: cannot create it (its parent is not a writable directory)"
    if picture is not None:
        if picture.is_dir():
            return f"--timeline {picture}: a directory, not a file"
        # The picture's directory is not made for it.
        if not (picture.parent.is_dir() and os.access(picture.parent, os.W_OK | os.X_OK)):
            return f"--timeline {picture}: {picture.parent} is not a writable directory"
        if picture.exists() and not os.access(picture, os.W_OK):
            return f"--timeline {picture}: not writable"
    return None


def writable_directory(path):
    """PATH is, or could be made as, a directory this user can write into."""
    while not path.exists():
        if path.parent == path:
            return False
        path = path.parent
    return path.is_dir() and os.access(path, os.W_OK | os.X_OK)


def version():
    try:
        found = subprocess.run(["git", "-C", str(PROJECT), "describe", "--always", "--dirty"],
                               capture_output=True, text=True, check=True, timeout=10)
        return found.stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return "unknown"


class OutputClosed(Exception):
    pass


class Output:
    """Lines to standard output, each flushed as it is shown; colour only for a terminal."""

    def __init__(self):
        self.closed = False
        no_colour = os.environ.get("NO_COLOR") or os.environ.get("TERM") == "dumb"
        self.colour = sys.stdout.isatty() and not no_colour

    def show(self, t, kind, text):
        if self.closed:
            return
        line = f"{clock(t)} {kind:<5} {escaped(text)}"
        if self.colour and COLOURS.get(kind, "0") != "0":
            line = f"\x1b[{COLOURS[kind]}m{line}\x1b[0m"
        try:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()
        except BrokenPipeError:
            self.closed = True
            # Nothing more reaches it; later writes must not raise at exit either.
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            raise OutputClosed from None


class DeviceGone(Exception):
    pass


class ControlLines:
    """The control protocol: "ID WORD..." into sim/ctl/fifo, the answer in
    sim/ctl/out/ID.out and, once the command has ended, ID.rc."""

    def __init__(self, run):
        self.fifo = Path(run) / "sim/ctl/fifo"
        self.out = Path(run) / "sim/ctl/out"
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


class Console:
    def __init__(self, options, limits, controls):
        self.options = options
        self.limits = limits
        self.controls = controls
        self.output = Output()
        self.model = Model()
        self.merger = recs.Merger()
        self.records = None
        self.control = None
        self.run_dir = None
        self.stream = []
        self.session = None
        self.session_lines = b""
        self.state = "starting"  # starting, running, ending, ended
        self.removed = False  # the session said its directories are gone
        self.end_reason = None
        self.exit_status = 0
        self.input = b""
        self.input_done = False
        self.dropping = False
        self.busy_until = 0.0
        self.waiting = None  # (ident, parsed) of the command the input waits for
        self.background = {}  # ident -> parsed op
        self.told_background = False
        self.signal_pipe = os.pipe()

    # --- showing

    def say(self, kind, text, t=None):
        self.merger.add(time.time() if t is None else t, kind, text, recs.RANK_CONSOLE)

    def flush(self, now, everything=False):
        for t, kind, text in self.merger.ready(now, everything):
            if self.options["records"] or self.options["timeline"]:
                self.stream.append((t, kind, text))
            for line in self.model.feed(t, kind, text):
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
        environment = dict(os.environ, CAMSIM_BACKEND=self.options["backend"])
        command = ["bash", str(SANDBOX / "lib/session.sh")] + ([] if self.options["build"] else ["--no-build"])
        self.session = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=environment,
                                        start_new_session=True, cwd=PROJECT)

    def session_said(self, line):
        word, _, rest = line.partition(" ")
        if word == "building":
            self.say("sim", f"building what is missing in {rest}")
        elif word == "waiting":
            self.say("sim", f"another build of {rest} runs (a console, a test run or board/build.sh): waiting for it")
        elif word == "run":
            self.run_dir = rest
            self.records = recs.Records(rest, self.options["backend"])
            self.control = ControlLines(rest)
            # No prompt yet: the input is read only once the camera is up.
            self.say("sim", f"booting the camera (sandbox {rest})")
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
        data = os.read(self.session.stdout.fileno(), 4096)
        if not data:
            self.session_closed()
            return
        self.session_lines += data
        while b"\n" in self.session_lines:
            line, self.session_lines = self.session_lines.split(b"\n", 1)
            self.session_said(decoded(line))

    def session_closed(self):
        status = self.session.wait()
        if self.state == "starting" and self.end_reason is None:
            # It could not start: its messages went to standard error.
            self.exit_status = status or 1
        elif self.state != "ended" and self.run_dir:
            print(f"camera.sh: the device's session ended early; {self.run_dir} may be left", file=sys.stderr)
        self.state = "ended"

    def tell_session(self, line):
        try:
            self.session.stdin.write(line.encode() + b"\n")
            self.session.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass

    # --- input

    def read_input(self):
        data = os.read(sys.stdin.fileno(), 65536)
        if not data:
            self.input_done = True
        self.input += data

    def next_line(self):
        """The next whole line of the input, or None; an over-long line is
        refused as soon as it is too long, and dropped to its end."""
        limit = self.limits.line_bytes
        while True:
            newline = self.input.find(b"\n")
            if self.dropping:
                if newline < 0:
                    self.input = b""
                    return None
                self.input = self.input[newline + 1:]
                self.dropping = False
                continue
            if newline < 0:
                # One byte more for a carriage return before the newline.
                if len(self.input) > limit + 1:
                    self.too_long()
                    self.dropping = True
                    self.input = b""
                    return None
                if not (self.input_done and self.input):
                    return None
                # The input's last line, without a newline.
                newline = len(self.input)
            raw, self.input = self.input[:newline], self.input[newline + 1:]
            if raw.endswith(b"\r"):
                raw = raw[:-1]
            if len(raw) > limit:
                self.too_long()
                continue
            return decoded(raw)

    def too_long(self):
        self.say("cmd", f"(a line of more than {self.limits.line_bytes} bytes)")
        self.say(">", f"line too long (at most {self.limits.line_bytes} bytes): nothing runs")

    def take_lines(self, now):
        while self.state == "running" and self.waiting is None and now >= self.busy_until:
            line = self.next_line()
            if line is None:
                if self.input_done and not self.input:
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
            self.send(commands.Control("op", ["op", "--check"] + parsed.words[1:], checking=parsed))
        else:
            self.send(parsed)

    def local(self, parsed, now):
        if parsed.name == "quit":
            self.end("quit")
        elif parsed.name == "sleep":
            self.busy_until = now + float(parsed.arguments[0])
        elif parsed.name == "help" and parsed.arguments == ["op"]:
            self.send(commands.Control("op", ["op", "--help"]))
        elif parsed.name == "help" and parsed.arguments:
            for line in commands.command_help(parsed.arguments[0], self.controls):
                self.say(">", line)
        else:
            for line in commands.help_lines():
                self.say(">", line)

    def send(self, parsed):
        try:
            ident = self.control.send(parsed.words)
        except DeviceGone as why:
            self.say(">", f"the device does not take control lines ({why})")
            return
        self.waiting = (ident, parsed)

    def start_background(self, parsed):
        """An op whose words passed the runner's check runs in the background."""
        try:
            ident = self.control.send(parsed.words)
        except DeviceGone as why:
            self.say(">", f"the device does not take control lines ({why})")
            return
        if self.background:
            running = "; ".join(" ".join(op.words) for op in self.background.values())
            self.say(">", f"warning: {running} still runs; the two run at once, each a process of its own"
                     " that shares no state with the other (help op)")
        self.background[ident] = parsed
        if not self.told_background:
            self.told_background = True
            self.say(">", "op runs in the background: its output comes as out lines, its end as a line here")

    def answers(self):
        if self.control is None:
            return
        if self.waiting is not None:
            ident, parsed = self.waiting
            answer = self.control.answer(ident)
            if answer is not None:
                self.waiting = None
                self.answered(parsed, *answer)
        for ident, parsed in list(self.background.items()):
            answer = self.control.answer(ident)
            if answer is not None:
                del self.background[ident]
                self.op_ended(parsed, *answer)

    def answered(self, parsed, status, lines):
        if parsed.checking is not None:
            if status == 0:
                self.start_background(parsed.checking)
            else:
                self.op_not_run(parsed.checking, status, lines)
            return
        name = parsed.name
        if name == "reboot" and status in (0, 137):
            for line in lines:
                self.say(">", line)
            return
        for line in lines:
            self.say(">", line)
        if name == "run":
            # The program's own output may say nothing of how it ended.
            self.say(">", f"run {parsed.words[1]}: exit status {status}" if status < 128 or status > 192
                     else f"run {parsed.words[1]}: exit status {status} (killed by signal {status - 128})")
        elif name == "pidof" and status == 0 and not lines:
            self.say(">", f"no process named {parsed.words[1]}")
        elif name == "wifi" and status == 0:
            self.say(">", "a running link monitor switches to Wi-Fi client mode on its next poll, then tests the link"
                     if parsed.words[1] == "on" else
                     "a running link monitor makes no keep-alive steps and tests no link until it is on again")
        elif status != 0 and not lines:
            self.say(">", f"{name} ended with status {status}")

    def op_not_run(self, parsed, status, lines):
        """The check before an op: its words refused, or the device could not
        check them (the board while it is off answers so)."""
        for line in lines:
            self.say(">", line)
        words = " ".join(parsed.words)
        if status == 2:
            self.say(">", f"{words}: refused (status 2), nothing ran")
        else:
            self.say(">", f"{words}: not run (status {status}), nothing ran")

    def op_ended(self, parsed, status, lines):
        words = " ".join(parsed.words)
        if status == 2:
            for line in lines:
                self.say(">", line)
            self.say(">", f"{words}: refused (status 2), nothing ran")
        elif status == 0:
            self.say(">", f"{words}: ended, status 0")
        elif status == 137:
            self.say(">", f"{words}: killed (status 137), by a reboot or power-off or kill")
        else:
            self.say(">", f"{words}: ended with status {status} (its messages are in the out lines)")

    # --- the end

    def end(self, reason, status=None):
        if self.end_reason is not None:
            return
        self.end_reason = reason
        if status is not None:
            self.exit_status = status
        self.say("sim", f"session ends: {reason}")
        if self.state in ("running", "starting") and self.run_dir is not None:
            if self.records is not None:
                for entry in self.records.read(time.time()):
                    self.merger.add(*entry)
            if self.options["records"]:
                try:
                    recs.copy_records(self.run_dir, self.options["records"], self.options["backend"])
                except OSError as why:
                    print(f"camera.sh: cannot copy the records: {why}", file=sys.stderr)
                    self.output_failed()
        if self.session is not None and self.session.poll() is None:
            self.tell_session("stop")
            if self.state == "starting":
                # Still building or booting: it reads no line until it has booted.
                # SIGINT, which its shell does not report for the step it ends
                # (SIGTERM would print "Terminated"); the session ends the launcher itself.
                try:
                    os.killpg(self.session.pid, signal.SIGINT)
                except ProcessLookupError:
                    pass
        if self.state != "ended":
            self.state = "ending"
        self.stop_deadline = time.monotonic() + STOP_WAIT_SECONDS

    def closing_words(self):
        now = time.time()
        self.flush(now, everything=True)
        for line in self.model.finish(now, self.end_reason or "?"):
            self.output.show(line.t, line.kind, line.text)
        if self.run_dir is not None:
            self.output.show(now, "sim", "sandbox ended, its directories removed" if self.removed
                             else f"sandbox stopped; {self.run_dir} may be left")
        if self.model.first is not None:
            for line in self.model.summary():
                self.output.show(now, "sum", line)
        if self.options["records"]:
            target = self.options["records"]
            try:
                target.mkdir(parents=True, exist_ok=True)
                (target / "stream.log").write_text("".join(f"{t:.3f} {kind} {text}\n" for t, kind, text in self.stream))
            except OSError as why:
                print(f"camera.sh: cannot write the stream into {target}: {why}", file=sys.stderr)
                self.output_failed()
            self.write_timeline(target / "timeline.svg")
        if self.options["timeline"]:
            self.write_timeline(self.options["timeline"])

    def write_timeline(self, path):
        try:
            Path(path).write_text(timeline.render(self.model))
            self.output.show(time.time(), "sim", f"timeline: {path}")
        except OSError as why:
            print(f"camera.sh: cannot write the timeline {path}: {why}", file=sys.stderr)
            self.output_failed()

    def output_failed(self):
        """An output asked for and not written: the session did not do what it was asked."""
        if self.exit_status == 0:
            self.exit_status = 1

    # --- the loop

    def step(self):
        readers = [self.signal_pipe[0]]
        if self.session is not None and self.session.stdout is not None and self.state != "ended":
            readers.append(self.session.stdout.fileno())
        wants_input = (self.state == "running" and self.waiting is None and not self.input_done
                       and time.time() >= self.busy_until and b"\n" not in self.input)
        if wants_input:
            readers.append(sys.stdin.fileno())
        ready, _, _ = select.select(readers, [], [], TICK_SECONDS)
        for fd in ready:
            if fd == self.signal_pipe[0]:
                for number in os.read(fd, 64):
                    self.end(f"{ENDINGS[number]}", EXIT_STATUS[number])
            elif fd == sys.stdin.fileno():
                self.read_input()
            else:
                self.read_session()
        now = time.time()
        if self.records is not None and self.state in ("running", "ending"):
            for entry in self.records.read(now):
                self.merger.add(*entry)
        self.answers()
        self.take_lines(now)
        self.flush(now)
        if self.state == "ending" and time.monotonic() > self.stop_deadline:
            print("camera.sh: the device's session does not end; stopping it", file=sys.stderr)
            try:
                os.killpg(self.session.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.session.wait()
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
        try:
            self.session.wait(timeout=STOP_WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            pass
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
