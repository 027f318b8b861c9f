#!/usr/bin/env python3
"""Whether two runs of one console script, one on each backend, gave the
same stream:

    same_stream.py BACKEND=STREAM.log BACKEND=STREAM.log

Each record (a kept stream.log, read through the vocabulary) is its kind and
the line it shows, without its time,
its pids (each named instead as the start of its program in the boot,
"streamcast#2": the watchdog's lookup after a restart must name the new
one), the run's directory and the dates a line carries; a line a backend
answers in its own words (the stream_words of its folder) is put in the
common words first.
Then each program's lines, and the simulator's and the console's own, are
compared as sequences, exactly: a line missing, extra or out of place in
one of them is a difference. The order across programs is not compared:
it is the order of their times, which interleave differently on a slower
machine (an emulated CPU, a loaded host) with nothing wrong. Pids are
numbered per boot on every backend: a new kernel's begin again.

Status 0 the same, 1 a difference (a diff of each program's sequences on
standard output), 2 a stream it cannot read."""

import difflib
import re
import sys
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import vocabulary as vocab  # noqa: E402


@dataclass(frozen=True)
class Words:
    kind: str
    pattern: str  # the whole text, a regular expression
    common: str  # the common words, a re.sub template
    reason: str


CAMSIM_DIR = Path(__file__).resolve().parent.parent


def backend_words(backend, folder=CAMSIM_DIR):
    """What a backend answers in its own words, for the same thing done: the
    rows of its folder's stream_words (KIND, PATTERN, COMMON, REASON, tab
    apart; # a remark). A backend without the file has none. Anything else
    that differs between two backends is a fault of one of them."""
    path = folder / backend / "stream_words"
    if not path.exists():
        return ()
    rows = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not line or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) != 4:
            raise ValueError(f"{path}:{number}: not KIND, PATTERN, COMMON and REASON apart by tabs")
        rows.append(Words(*fields))
    return tuple(rows)


# Pids in the programs' own printed lines, their words (the vocabulary's
# events hold the rest).
_PID_TEXTS = (
    re.compile(r"(?P<name>\S+): running, pid (?P<pid>\d+)"),
    re.compile(r"killed (?P<name>\S+): (?P<pid>\d+)"),
)
# The run's own directory, and the dates a line carries ("NAME, <date>" in
# watchdog.log, the camera's clock).
_RUN_DIRECTORY = re.compile(r"/\S*camsim\.\w+")
_LOG_LINE = re.compile(r"(\S+), .*")
# The camera's programs whose platform calls the stream shows: in a session
# without ops only the key service calls the platform.
PLATFORM_CALLER = "buttond"


def common_words(words, kind, text):
    """The line in the words every backend shares."""
    for row in words:
        if row.kind == kind and re.fullmatch(row.pattern, text):
            return re.sub(row.pattern, row.common, text)
    return text


def owner(record, text):
    """Whose line it is (text: the record's line in the common words): a
    program's name, "sim" (the device's simulator: its pid 1 or agent,
    boot.sh, ctl.sh, the shims), "console", "watchdog.log" or, for a line no
    rule here knows, "unknown"."""
    event, kind = record.event, record.kind
    if record.klass in vocab.CONSOLE_CLASSES:
        return "console"
    if isinstance(event, (vocab.Start, vocab.Exit, vocab.NoStart)):
        # A program's life: a stand-in records its own start, the device's
        # pid 1 its end; daemon's and buttond's starts it sees as they come.
        return event.name
    if isinstance(event, vocab.Shell):
        return event.program
    if kind == "sim":
        return "sim"
    if kind == "log":
        # The NAND's file, stamped with its write time where the programs'
        # printed lines have the time they were read: its lines are not
        # ordered against the watchdog's own.
        return "watchdog.log"
    if isinstance(event, vocab.PidLookup):
        return "daemon"
    if kind in ("plat", "gpio") or isinstance(event, vocab.Restore):
        return PLATFORM_CALLER
    if found := _PID_TEXTS[0].fullmatch(text):
        return found.group("name")
    if text.endswith(": no process found"):
        # killall's answer, from a command the watchdog handed to the shell.
        return "daemon"
    return "unknown"


def pid_spans(record, text):
    """Where the pids are in text (the record's line in the common words), as (start, end) spans."""
    event = record.event
    spans = []
    if isinstance(event, (vocab.Start, vocab.Exit, vocab.NoStart, vocab.Arming, vocab.PidLookup)) and event.pid > 0:
        found = re.search(rf"\b{event.pid}\b", text)
        if found:
            spans.append(found.span())
    elif isinstance(event, vocab.Shell):
        spans.append((len(event.program) + 1, len(event.program) + 1 + len(str(event.pid))))
    else:
        for pattern in _PID_TEXTS:
            if found := pattern.fullmatch(text):
                spans.append(found.span("pid"))
    return spans


def program_pids(records):
    """Each boot's pids as the program each is: "NAME#K", its K-th start in
    the boot. Counted in each program's own order, which the backends share;
    the boot's number keys them, as the board's pids begin again at each boot."""
    names, boot, count = {}, 0, {}
    for record in records:
        event = record.event
        if isinstance(event, vocab.BootStarts):
            boot, count = event.number, {}
        elif isinstance(event, vocab.Start) and (boot, event.pid) not in names:
            count[event.name] = count.get(event.name, 0) + 1
            names[(boot, event.pid)] = f"{event.name}#{count[event.name]}"
    return names


def without_pids(record, text, boot, names):
    """Each pid as the program it is; one that no start line of the boot names, "#?"."""
    pieces, last = [], 0
    for start, end in pid_spans(record, text):
        pieces += [text[last:start], names.get((boot, int(text[start:end])), "#?")]
        last = end
    return "".join(pieces) + text[last:]


def sequences(records, words=()):
    """Each owner's normalised lines, in the stream's order; words are the
    backend's own (backend_words)."""
    names, boot, by_owner = program_pids(records), 0, {}
    for record in records:
        if isinstance(record.event, vocab.BootStarts):
            boot = record.event.number
        kind = record.kind
        text = common_words(words, kind, record.text)
        who = owner(record, text)
        text = without_pids(record, text, boot, names)
        text = _RUN_DIRECTORY.sub("RUN", text)
        if kind == "log":
            text = _LOG_LINE.sub(r"\1, DATE", text)
        by_owner.setdefault(who, []).append(f"{kind} {text}")
    return by_owner


def differences(one, other, names=("one", "the other")):
    """The diff of every owner's two sequences that differ (an empty list: the same)."""
    out = []
    for who in sorted(set(one) | set(other)):
        ours, theirs = one.get(who, []), other.get(who, [])
        if ours != theirs:
            out.append(f"--- {who}: {len(ours)} lines on {names[0]}, {len(theirs)} on {names[1]}")
            out += difflib.unified_diff(ours, theirs, names[0], names[1], n=2, lineterm="")
    return out


def read_stream(path):
    """The records of a kept stream.log; a line that is none is refused (ValueError)."""
    records = []
    for number, line in enumerate(Path(path).read_text(encoding="utf-8", errors="backslashreplace").splitlines(), 1):
        record = vocab.parsed(line)
        if record is None:
            raise ValueError(f"{path}: line {number} is not a record of the stream: {line!r}")
        records.append(record)
    return records


def main(argv):
    runs = [argument.split("=", 1) for argument in argv[1:]]
    if len(runs) != 2 or any(len(run) != 2 for run in runs):
        print("usage: same_stream.py BACKEND=STREAM.log BACKEND=STREAM.log", file=sys.stderr)
        return 2
    try:
        streams = [sequences(read_stream(path), backend_words(backend)) for backend, path in runs]
    except (OSError, ValueError) as why:
        print(f"same_stream.py: {why}", file=sys.stderr)
        return 2
    found = differences(*streams, names=(runs[0][0], runs[1][0]))
    if found:
        print("\n".join(found))
        return 1
    for who in sorted(streams[0]):
        print(f"same: {who}, {len(streams[0][who])} lines")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
