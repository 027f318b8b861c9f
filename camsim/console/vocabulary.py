#!/usr/bin/env python3
"""The run's records: one line a record, read as one typed event. Every
record the console gives a meaning to is read here, and only here.

    SEQ<TAB>TIME<TAB>CLASS<TAB>FIELD...

SEQ counts the run's records (the events file and the stamped file share
one counter; 0 for a line that has none, as the console's own), TIME is
"<epoch seconds>.<milliseconds>", CLASS names a row of CLASSES, which
fixes the record's kind in the stream, its fields, the line it shows and
its event. A line that is not such a record reads as a record of class
"malformed" whose text is the line: reading never fails.

The one reading of text left is a program's own printed lines (class
"out"): "the pid of NAME: PID" and "sync;sleep 1;restore" are the
product's words, which the watchdog and the key service print.

    (the table: "The event vocabulary" in camsim/README.md)

For the shell (the end-to-end cases, the reliability runs), one question a
process:

    vocabulary.py FILE ACTION [--after SEQ] CLASS [FILTER...]
      ACTION   count | first | last | all | wait SECONDS | field NAME
      FILTER   FIELD=VALUE (the whole field) or FIELD~REGEX (re.search in it)

prints each record that matches as "SEQ TIME TEXT" (count: how many;
field: that field of each, one a line, as the shell wants a pid); wait
prints the first, looking every 50 ms, and exits 1 when SECONDS pass
without one. A FILE not there yet holds no record. A bad word: one line on
standard error, status 2. It needs nothing but itself and the standard
library: a copy of this file alone answers inside the device too."""

import re
import signal
import sys
import time
from dataclasses import dataclass, replace
from pathlib import Path
from typing import NamedTuple

@dataclass(frozen=True)
class WifiEnable:
    value: str


@dataclass(frozen=True)
class Link:
    state: str


@dataclass(frozen=True)
class CgiReboot:
    pass


@dataclass(frozen=True)
class Image:
    on: bool


@dataclass(frozen=True)
class ConsoleReboot:
    pass


@dataclass(frozen=True)
class OpStarted:
    id: str | None
    words: tuple


@dataclass(frozen=True)
class OpEnded:
    id: str | None
    status: str


@dataclass(frozen=True)
class Control:
    words: tuple


@dataclass(frozen=True)
class LinkMonitor:
    report: str


@dataclass(frozen=True)
class BootStarts:
    number: int


@dataclass(frozen=True)
class Arming:
    pid: int


@dataclass(frozen=True)
class Start:
    name: str
    pid: int
    args: str


@dataclass(frozen=True)
class Exit:
    name: str
    pid: int
    how: str  # "status" or "signal"
    number: int


@dataclass(frozen=True)
class NoStart:
    name: str
    pid: int


@dataclass(frozen=True)
class PowerRequest:
    action: str  # "reboot" or "poweroff"
    command: str
    chain: tuple


@dataclass(frozen=True)
class ProcessesEnded:
    action: str  # "reboot" or "power off"


@dataclass(frozen=True)
class PowerCut:
    what: str


@dataclass(frozen=True)
class PowerOn:
    pass


@dataclass(frozen=True)
class SandboxEnds:
    pass


@dataclass(frozen=True)
class KeyPressed:
    pass


@dataclass(frozen=True)
class KeyReleased:
    pass


@dataclass(frozen=True)
class LinkTest:
    result: str


@dataclass(frozen=True)
class Script:
    program: str
    command: str


@dataclass(frozen=True)
class SessionEnds:
    reason: str


@dataclass(frozen=True)
class PidLookup:
    name: str
    pid: int  # -1: looked up and not running


@dataclass(frozen=True)
class Restore:
    pass


@dataclass(frozen=True)
class PlatformCommand:
    command: str


@dataclass(frozen=True)
class GpioWrite:
    line: int
    level: str
    done: bool  # the call returned 0


@dataclass(frozen=True)
class Shell:
    program: str
    pid: int
    command: str


@dataclass(frozen=True)
class GpioLevel:
    line: int
    level: str


@dataclass(frozen=True)
class Other:
    kind: str
    text: str


@dataclass(frozen=True)
class ToolFail:
    command: str
    status: str


@dataclass(frozen=True)
class DropCaches:
    value: str
    remark: str


@dataclass(frozen=True)
class Note:
    text: str


@dataclass(frozen=True)
class ConsoleSays:
    text: str


# --- the events of the fields


def _control(f, _text):
    """A control's name decides it; the words after those it needs are its own remarks."""
    name, words = f["name"], f["rest"].split()
    if name == "wifi_enable" and words:
        return WifiEnable(words[0])
    if name == "link" and words:
        return Link(words[0])
    if name == "cgireboot":
        return CgiReboot()
    if name == "image" and words:
        return Image(words[0] == "on")
    if name == "reboot":
        return ConsoleReboot()
    return Control(tuple([name] + words))


def _out(f, text):
    """A program's own printed line: the product's words."""
    if text == "sync;sleep 1;restore":
        return Restore()
    head, colon, pid = text.partition(": ")
    if colon and head.startswith("the pid of ") and len(head) > len("the pid of ") and _is_number(pid):
        return PidLookup(head[len("the pid of "):], int(pid))
    return Other("out", text)


def _plat(f, text):
    """A platform call: SystemCmd's command as it starts ("..."), a GPIO line's write."""
    if f["call"] == "SystemCmd" and f["result"] == "...":
        return PlatformCommand(f["args"])
    if f["call"] == "setGpioValue":
        words = f["args"].split(" ")
        if len(words) == 2 and _is_number(words[0]) and _is_number(words[1]) and _is_number(f["result"]):
            return GpioWrite(int(words[0]), words[1], f["result"] == "0")
    return Other("plat", text)


def _is_number(word):
    digits = word[1:] if word.startswith("-") else word
    return digits.isascii() and digits.isdigit()


class Class(NamedTuple):
    kind: str  # the stream's kind of its line
    fields: tuple  # the field names, in the record's order
    template: str  # the line shown: {field}; <...> only when its fields are not empty
    event: object  # (fields by name, the line shown) -> the event
    numbers: tuple = ()  # the fields that are whole numbers; "NAME?" may also be empty


CLASSES = {
    # The events file (sim/log/events).
    "control": Class("sim", ("name", "rest"), "control {name}< {rest}>", _control),
    "op-start": Class("sim", ("id", "calls"), "control op< #{id}> {calls}",
                      lambda f, _: OpStarted(f["id"] or None, tuple(f["calls"].split()))),
    "op-end": Class("sim", ("id", "status"), "control op< #{id}> ended, status {status}",
                    lambda f, _: OpEnded(f["id"] or None, f["status"])),
    "link-monitor": Class("sim", ("report",), "link monitor: {report}", lambda f, _: LinkMonitor(f["report"])),
    "boot": Class("sim", ("n",), "boot {n}", lambda f, _: BootStarts(f["n"]), ("n",)),
    "arming": Class("sim", ("pid",), "startup daemon {pid} arming", lambda f, _: Arming(f["pid"]), ("pid",)),
    "start": Class("sim", ("name", "pid", "args"), "start {name} {pid}< {args}>",
                   lambda f, _: Start(f["name"], f["pid"], f["args"]), ("pid",)),
    "exit": Class("sim", ("name", "pid", "how", "n"), "exit {name} {pid} {how} {n}",
                  lambda f, _: Exit(f["name"], f["pid"], f["how"], f["n"]), ("pid", "n")),
    "nostart": Class("sim", ("name", "pid"), "nostart {name} {pid}", lambda f, _: NoStart(f["name"], f["pid"]), ("pid",)),
    # CHAIN: the callers, nearest first ("sh<daemon").
    "power-request": Class("sim", ("action", "command", "chain"), "{action} {command} from {chain}",
                           lambda f, _: PowerRequest(f["action"], f["command"], tuple(f["chain"].split("<")))),
    # Every process of the device ends: "reboot" or "power off".
    "ended": Class("sim", ("action", "remark"), "{action}: {remark}", lambda f, _: ProcessesEnded(f["action"])),
    # The emulated board's launcher: the emulator ended without warning.
    "power-cut": Class("sim", ("what",), "power cut: {what}", lambda f, _: PowerCut(f["what"])),
    "power-on": Class("sim", (), "power on", lambda f, _: PowerOn()),
    "device-ends": Class("sim", ("device", "remark"), "{device} ends< {remark}>", lambda f, _: SandboxEnds()),
    "key-pressed": Class("sim", (), "key pressed", lambda f, _: KeyPressed()),
    "key-released": Class("sim", ("remark",), "key released< {remark}>", lambda f, _: KeyReleased()),
    "link-test": Class("sim", ("result",), "iwpriv ra0 connStatus: link {result}", lambda f, _: LinkTest(f["result"])),
    "script": Class("sim", ("program", "pid", "args"), "{program}<[{pid}]>< {args}>",
                    lambda f, text: Script(f["program"], text), ("pid?",)),
    "toolfail": Class("sim", ("command", "status"), "toolfail {command}: status {status}",
                      lambda f, _: ToolFail(f["command"], f["status"])),
    "drop-caches": Class("sim", ("value", "remark"), "drop_caches {value}<: {remark}>",
                         lambda f, _: DropCaches(f["value"], f["remark"])),
    # The simulator's own messages (selfcheck FAILED ..., cannot mount ...).
    "note": Class("sim", ("text",), "{text}", lambda f, _: Note(f["text"])),
    # The stamped file (sim/log/stamped).
    "out": Class("out", ("text",), "{text}", _out),
    "plat": Class("plat", ("call", "args", "result"), "{call}< {args}> = {result}", _plat),
    "shell": Class("shell", ("program", "pid", "command"), "{program}[{pid}]: {command}",
                   lambda f, _: Shell(f["program"], f["pid"], f["command"]), ("pid",)),
    "log": Class("log", ("text",), "{text}", lambda f, text: Other("log", text)),
    "gpio": Class("gpio", ("line", "level"), "{line} {level}", lambda f, _: GpioLevel(f["line"], f["level"]), ("line",)),
    # The console's own lines, in its kept stream.
    "console": Class("sim", ("text",), "{text}", lambda f, _: ConsoleSays(f["text"])),
    "session-ends": Class("sim", ("reason",), "session ends: {reason}", lambda f, _: SessionEnds(f["reason"])),
    "command": Class("cmd", ("text",), "{text}", lambda f, text: Other("cmd", text)),
    "answer": Class(">", ("text",), "{text}", lambda f, text: Other(">", text)),
    # A line that is no record: itself.
    "malformed": Class("sim", ("text",), "{text}", lambda f, text: Other("sim", text)),
}


# The console's own lines: in no file of the run, only in its kept stream.
CONSOLE_CLASSES = ("console", "session-ends", "command", "answer")


# --- the templates


def _pieces(template):
    """A template as (literal, field, optional group) pieces: ("text", "x"),
    ("field", "name"), ("group", [pieces])."""
    pieces, stack, literal, index = [], [], "", 0
    while index < len(template):
        char = template[index]
        if char == "{":
            close = template.index("}", index)
            if literal:
                pieces.append(("text", literal))
                literal = ""
            pieces.append(("field", template[index + 1:close]))
            index = close + 1
            continue
        if char in "<>":
            if literal:
                pieces.append(("text", literal))
                literal = ""
            if char == "<":
                stack.append(pieces)
                pieces = []
            else:
                group, pieces = pieces, stack.pop()
                pieces.append(("group", group))
        else:
            literal += char
        index += 1
    if literal:
        pieces.append(("text", literal))
    return pieces


def _render(pieces, values):
    out = []
    for what, value in pieces:
        if what == "text":
            out.append(value)
        elif what == "field":
            out.append(values[value])
        elif all(values[name] for kind, name in value if kind == "field"):
            out.append(_render(value, values))
    return "".join(out)


_TEMPLATES = {name: _pieces(row.template) for name, row in CLASSES.items()}


# --- the record


@dataclass(frozen=True)
class Record:
    seq: int  # 0: a line without one (the console's own, a malformed line)
    time: float
    klass: str
    fields: tuple  # the fields as written, text
    kind: str
    event: object

    @property
    def text(self):
        return text(self)

    def at(self, t):
        """The same record shown at another time."""
        return replace(self, time=t)


def text(record):
    """The line the record shows."""
    return _render(_TEMPLATES[record.klass], dict(zip(CLASSES[record.klass].fields, record.fields)))


def make(klass, *fields, seq=0, t=0.0):
    """A record of class klass, its fields as text."""
    fields = tuple(str(value) for value in fields)
    record = typed(seq, t, klass, fields)
    if record is None:
        raise ValueError(f"not a {klass} record: {fields!r}")
    return record


def _clean(value):
    return value.replace("\t", " ").replace("\n", " ")


def typed(seq, t, klass, fields):
    """The record of these fields, or None when they are not one of klass."""
    row = CLASSES.get(klass)
    if row is None or len(fields) != len(row.fields):
        return None
    values = dict(zip(row.fields, fields))
    for number in row.numbers:
        name = number.rstrip("?")
        if values[name] == "" and number.endswith("?"):
            values[name] = None
        elif _is_number(values[name]):
            values[name] = int(values[name])
        else:
            return None
    shown = _render(_TEMPLATES[klass], dict(zip(row.fields, fields)))
    return Record(seq, t, klass, fields, row.kind, row.event(values, shown))


def _seq(word):
    return int(word) if word.isascii() and word.isdigit() else None


def _time(word):
    whole, point, part = word.partition(".")
    if whole.isascii() and whole.isdigit() and point and part.isascii() and part.isdigit():
        return float(word)
    return None


def malformed(line, t=0.0, seq=0):
    return Record(seq, t, "malformed", (line,), "sim", Other("sim", line))


def parsed(line):
    """The record of one line (without its newline), or None when it is none."""
    parts = line.split("\t")
    if len(parts) < 3 or _seq(parts[0]) is None or _time(parts[1]) is None:
        return None
    return typed(_seq(parts[0]), _time(parts[1]), parts[2], tuple(parts[3:]))


def read(line, now=0.0):
    """The record of one line (without its newline); one that is none is
    "malformed", its text the line, with its own number and time where it
    has them (else 0, and the time it is read)."""
    record = parsed(line)
    if record is not None:
        return record
    parts = line.split("\t")
    t = _time(parts[1]) if len(parts) > 1 else None
    return malformed(line, now if t is None else t, _seq(parts[0]) or 0)


def line(record):
    """The record as a line of a file, without its newline: a TAB or newline in a field is a space."""
    return "\t".join([str(record.seq), f"{record.time:.3f}", record.klass, *map(_clean, record.fields)])


def read_lines(data, now=0.0):
    """The records of whole lines of bytes; undecodable bytes as \\xNN."""
    return [read(part.decode("utf-8", errors="backslashreplace"), now) for part in data.split(b"\n")[:-1]]


# --- the command line


ACTIONS = ("count", "first", "last", "all", "wait", "field")
POLL_SECONDS = 0.05


class Refused(Exception):
    pass


class Question(NamedTuple):
    path: Path
    action: str
    seconds: float
    after: int  # -1: every record
    klass: str
    tests: tuple  # (field index, "=" or "~", value or compiled pattern)
    shown_field: int = -1  # field NAME: the index of the field shown

    def matches(self, record):
        if record.klass != self.klass or record.seq <= self.after:
            return False
        for index, how, value in self.tests:
            field = record.fields[index]
            if not (field == value if how == "=" else value.search(field)):
                return False
        return True


USAGE = "usage: vocabulary.py FILE count|first|last|all|wait SECONDS|field NAME [--after SEQ] CLASS [FIELD=VALUE|FIELD~REGEX...]"


def question(argv):
    words = list(argv)
    if len(words) < 3:
        raise Refused(USAGE)
    path, action = Path(words.pop(0)), words.pop(0)
    if action not in ACTIONS:
        raise Refused(f"no action '{action}' (count, first, last, all, wait SECONDS, field NAME)")
    seconds = 0.0
    field_name = words.pop(0) if action == "field" else None
    if action == "wait":
        amount = words.pop(0)
        if _time(amount) is None and not (amount.isascii() and amount.isdigit()):
            raise Refused(f"wait takes seconds, not '{amount}'")
        seconds = float(amount)
    after = -1
    if words[:1] == ["--after"]:
        if len(words) < 2 or _seq(words[1]) is None:
            raise Refused("--after takes a sequence number")
        after, words = _seq(words[1]), words[2:]
    if not words:
        raise Refused(USAGE)
    klass = words.pop(0)
    if klass not in CLASSES:
        raise Refused(f"no class '{klass}' (the classes: {' '.join(CLASSES)})")
    names = CLASSES[klass].fields
    if field_name is not None and field_name not in names:
        raise Refused(f"class {klass} has no field '{field_name}' (its fields: {' '.join(names) or 'none'})")
    tests = []
    for word in words:
        cut = min((index for index in (word.find("="), word.find("~")) if index > 0), default=-1)
        if cut < 0:
            raise Refused(f"a filter is FIELD=VALUE or FIELD~REGEX, not '{word}'")
        name, how, value = word[:cut], word[cut], word[cut + 1:]
        if name not in names:
            raise Refused(f"class {klass} has no field '{name}' (its fields: {' '.join(names) or 'none'})")
        if how == "~":
            try:
                value = re.compile(value)
            except re.error as why:
                raise Refused(f"not a regular expression: '{value}' ({why})") from None
        tests.append((names.index(name), how, value))
    shown_field = names.index(field_name) if field_name is not None else -1
    return Question(path, action, seconds, after, klass, tuple(tests), shown_field)


class LineFile:
    """A file read on as it grows, whole lines only; a file not there is
    empty, one that shrank is read anew."""

    def __init__(self, path):
        self.path = Path(path)
        self.offset = 0
        self.partial = b""

    def new_bytes(self):
        """The whole lines appended since the last call, each ending in a newline."""
        try:
            size = self.path.stat().st_size
            if size < self.offset:
                self.offset, self.partial = 0, b""
            if size == self.offset:
                return b""
            with open(self.path, "rb") as lines:
                lines.seek(self.offset)
                data = lines.read()
        except OSError:
            return b""
        self.offset += len(data)
        data = self.partial + data
        whole = data.rfind(b"\n") + 1
        data, self.partial = data[:whole], data[whole:]
        return data


class Reader(LineFile):
    """A file's whole lines as records, read on as it grows."""

    def new_records(self):
        return read_lines(self.new_bytes())


def shown(record):
    return f"{record.seq} {record.time:.3f} {record.text}"


def answer(asked, out=sys.stdout):
    """Prints the answer; the status: 1 for a wait that found nothing."""
    reader = Reader(asked.path)
    if asked.action == "wait":
        deadline = time.monotonic() + asked.seconds
        while True:
            found = next((record for record in reader.new_records() if asked.matches(record)), None)
            if found is not None:
                print(shown(found), file=out)
                return 0
            if time.monotonic() >= deadline:
                return 1
            time.sleep(POLL_SECONDS)
    found = [record for record in reader.new_records() if asked.matches(record)]
    if asked.action == "count":
        print(len(found), file=out)
    elif asked.action == "field":
        for record in found:
            print(record.fields[asked.shown_field], file=out)
    else:
        chosen = {"first": found[:1], "last": found[-1:], "all": found}[asked.action]
        for record in chosen:
            print(shown(record), file=out)
    return 0


def main(argv):
    try:
        asked = question(argv)
    except (Refused, IndexError) as why:
        print(f"vocabulary.py: {why if isinstance(why, Refused) else USAGE}", file=sys.stderr)
        return 2
    return answer(asked)


if __name__ == "__main__":
    # A question asked from a shell ends as grep would: Ctrl-C ends it by
    # the signal (the shell then stops too), a closed pipe quietly.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main(sys.argv[1:]))
