#!/usr/bin/env python3
"""Whether two runs of one console script, one on each backend, gave the
same stream:

    same_stream.py NAMESPACE/stream.log BOARD/stream.log

Each line (a kept stream.log, "<epoch>.<ms> <kind> <text>") loses its time,
its pids (each named instead as the start of its program in the boot,
"streamcast#2": the watchdog's lookup after a restart must name the new
one), the run's directory and the dates a line carries; a line the board
answers in its own words (KNOWN_DIFFERENCES, below) is put in the common
words first.
Then each program's lines, and the simulator's and the console's own, are
compared as sequences, exactly: a line missing, extra or out of place in
one of them is a difference. The order across programs is not compared:
it is the order of their times, which interleave differently on a slower
machine (the board's one emulated CPU, a loaded host) with nothing wrong.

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
class Difference:
    backend: str  # whose line it rewrites: "namespace" or "board"
    kind: str
    pattern: str | None  # the whole text, a regular expression (None: the pids' row)
    common: str | None  # the common words, a re.sub template (None: the pids' row)
    reason: str


# What the board answers differently from the namespace sandbox, for the same
# thing done: its kernel and BusyBox in place of the host's kernel, dash and
# psmisc. Each row is described again in board/README.md ("Where the board
# answers differently"); anything else that differs is a fault of one backend.
KNOWN_DIFFERENCES = (
    Difference(
        "board", "pid", None, None,
        "every boot of the board is a new kernel, whose pids begin again, where the namespace sandbox's pid "
        "namespace (camsim-init, its pid 1) lives across its reboots and counts on: pids are numbered "
        "afresh at each boot, on both"),
    Difference(
        "board", "out", r"killall: (\S+): no process killed", r"\1: no process found",
        "BusyBox's killall words a name it found no process for so; psmisc's says \"NAME: no process found\""),
    Difference(
        "namespace", "sim", r"(reboot|poweroff) (.+) from sh<(\S+)", r"\1 \2 from \3",
        "dash runs a command string through sh, which the power shim sees as its caller; BusyBox's ash runs "
        "a lone command in its own place, so the caller is the program itself"),
    Difference(
        "namespace", "sim", r"(reboot|power off): \d+ processes ended.*", r"\1: every process ends",
        "camsim-init ends and counts the device's processes itself, and clears /tmp; on the board the "
        "agent records that every process ends before the kernel resets the board (the count is the "
        "kernel's, and /tmp is a new tmpfs at the next boot)"),
    Difference(
        "board", "sim", r"(reboot|power off): every process ends \(.*\)", r"\1: every process ends",
        "the board's agent names who ends them: the reset, or init at a power-off"),
    Difference(
        "namespace", "sim", r"sandbox ends (.*)", r"device ends \1",
        "the device names itself at the session's end: the namespace sandbox's pid 1, the board's agent"),
    Difference(
        "board", "sim", r"board ends (.*)", r"device ends \1",
        "the device names itself at the session's end: the namespace sandbox's pid 1, the board's agent"),
)

# Pids in the texts that carry them (the vocabulary's events hold the rest).
_PID_TEXTS = (
    re.compile(r"(?P<name>\S+): running, pid (?P<pid>\d+)"),
    re.compile(r"killed (?P<name>\S+): (?P<pid>\d+)"),
)
# The run's own directory, and the dates a line carries ("NAME, <date>" in
# watchdog.log, the camera's clock).
_RUN_DIRECTORY = re.compile(r"/\S*camsim\.\w+")
_LOG_LINE = re.compile(r"(\S+), .*")
_STREAM_LINE = re.compile(r"\d+\.\d+ (\S+) (.*)")
# The console's own lines of kind sim; every other sim line is the device's.
_CONSOLE_SIM = ("booting the camera", "the camera is up", "building what is missing", "session ends: ",
                "timeline: ", "this backend does not stamp")
# The camera's programs whose platform calls the stream shows: in a session
# without ops only the key service calls the platform.
PLATFORM_CALLER = "buttond"


def common_words(backend, kind, text):
    """The line in the words both backends share."""
    for row in KNOWN_DIFFERENCES:
        if row.pattern is not None and row.backend == backend and row.kind == kind and re.fullmatch(row.pattern, text):
            return re.sub(row.pattern, row.common, text)
    return text


def owner(kind, text):
    """Whose line it is: a program's name, "sim" (the device's simulator:
    its pid 1 or agent, boot.sh, ctl.sh, the shims), "console",
    "watchdog.log" or, for a line no rule here knows, "unknown"."""
    event = vocab.parse(kind, text)
    if kind in ("cmd", ">") or (kind == "sim" and text.startswith(_CONSOLE_SIM)):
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


def pid_spans(kind, text):
    """Where the pids are in the text, as (start, end) spans."""
    event = vocab.parse(kind, text)
    spans = []
    if isinstance(event, (vocab.Start, vocab.Exit, vocab.NoStart, vocab.Arming, vocab.PidLookup)) and event.pid > 0:
        found = re.search(rf"\b{event.pid}\b", text)
        spans.append(found.span())
    elif isinstance(event, vocab.Shell):
        spans.append((len(event.program) + 1, len(event.program) + 1 + len(str(event.pid))))
    else:
        for pattern in _PID_TEXTS:
            if found := pattern.fullmatch(text):
                spans.append(found.span("pid"))
    return spans


def program_pids(lines):
    """Each boot's pids as the program each is: "NAME#K", its K-th start in
    the boot. Counted in each program's own order, which the backends share;
    the boot's number keys them, as the board's pids begin again at each boot."""
    names, boot, count = {}, 0, {}
    for kind, text in lines:
        event = vocab.parse(kind, text)
        if isinstance(event, vocab.BootStarts):
            boot, count = event.number, {}  # the pids' row of KNOWN_DIFFERENCES
        elif isinstance(event, vocab.Start) and (boot, event.pid) not in names:
            count[event.name] = count.get(event.name, 0) + 1
            names[(boot, event.pid)] = f"{event.name}#{count[event.name]}"
    return names


def without_pids(kind, text, boot, names):
    """Each pid as the program it is; one that no start line of the boot names, "#?"."""
    pieces, last = [], 0
    for start, end in pid_spans(kind, text):
        pieces += [text[last:start], names.get((boot, int(text[start:end])), "#?")]
        last = end
    return "".join(pieces) + text[last:]


def sequences(lines, backend):
    """Each owner's normalised lines, in the stream's order."""
    entries = []
    for number, line in enumerate(lines, 1):
        found = _STREAM_LINE.fullmatch(line)
        if not found:
            raise ValueError(f"line {number} is not a stream line: {line!r}")
        kind, text = found.groups()
        entries.append((kind, common_words(backend, kind, text)))
    names, boot, by_owner = program_pids(entries), 0, {}
    for kind, text in entries:
        event = vocab.parse(kind, text)
        if isinstance(event, vocab.BootStarts):
            boot = event.number
        who = owner(kind, text)
        text = without_pids(kind, text, boot, names)
        text = _RUN_DIRECTORY.sub("RUN", text)
        if kind == "log":
            text = _LOG_LINE.sub(r"\1, DATE", text)
        by_owner.setdefault(who, []).append(f"{kind} {text}")
    return by_owner


def differences(namespace, board):
    """The diff of every owner's two sequences that differ (an empty list: the same)."""
    out = []
    for who in sorted(set(namespace) | set(board)):
        ours, theirs = namespace.get(who, []), board.get(who, [])
        if ours != theirs:
            out.append(f"--- {who}: {len(ours)} lines in the namespace sandbox, {len(theirs)} on the board")
            out += difflib.unified_diff(ours, theirs, "namespace", "board", n=2, lineterm="")
    return out


def read_stream(path):
    return Path(path).read_text(encoding="utf-8", errors="backslashreplace").splitlines()


def main(argv):
    if len(argv) != 3:
        print("usage: same_stream.py NAMESPACE/stream.log BOARD/stream.log", file=sys.stderr)
        return 2
    try:
        namespace = sequences(read_stream(argv[1]), "namespace")
        board = sequences(read_stream(argv[2]), "board")
    except (OSError, ValueError) as why:
        print(f"same_stream.py: {why}", file=sys.stderr)
        return 2
    found = differences(namespace, board)
    if found:
        print("\n".join(found))
        return 1
    for who in sorted(namespace):
        print(f"same: {who}, {len(namespace[who])} lines")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
