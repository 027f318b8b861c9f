"""What the device's controls accept, read from the files the device side
reads too: the limits of a control line (camsim/core/control_line.h, compiled
into camsim-init and camsim-op) and the names and ranges of the controls
(camsim/core/device/controls, read by ctl.sh)."""

import re
from dataclasses import dataclass
from pathlib import Path

from facts import FACTS

CAMSIM_DIR = Path(__file__).resolve().parent.parent
CORE = CAMSIM_DIR / "core"


@dataclass(frozen=True)
class Limits:
    line_bytes: int  # a console input line
    control_words: int  # words of a control line after its id
    op_calls: int  # calls of one op


@dataclass(frozen=True)
class Controls:
    names: dict  # kind -> tuple of names
    ranges: dict  # word -> (low, high) as text


def read_limits(header=CORE / "control_line.h"):
    text = Path(header).read_text()
    values = dict(re.findall(r"constexpr std::size_t (k\w+) = (\d+);", text))
    words = re.search(r"kMaxControlWords = (\d+) \* kMaxOpCalls;", text)
    try:
        op_calls = int(values["kMaxOpCalls"])
        control_words = int(values["kMaxControlWords"]) if "kMaxControlWords" in values else int(words.group(1)) * op_calls
        return Limits(int(values["kConsoleLineBytes"]), control_words, op_calls)
    except (KeyError, AttributeError) as missing:
        raise SystemExit(f"camera.sh: cannot read the control line's limits from {header}: {missing}") from None


def read_controls(path=CORE / "device" / "controls"):
    names, ranges = {}, {}
    stand_for = {"@rows": FACTS.names(), "@standins": tuple(row.name for row in FACTS.rows if row.standin)}
    for line in Path(path).read_text().splitlines():
        words = line.split()
        if len(words) >= 2 and words[0] == "names":
            names[words[1]] = tuple(name for word in words[2:] for name in stand_for.get(word, (word,)))
        elif len(words) == 4 and words[0] == "range":
            ranges[words[1]] = (words[2], words[3])
    return Controls(names, ranges)
