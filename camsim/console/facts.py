"""The camera's facts (camsim/core/camera_facts), as the device's scripts read
them too: the watchdog's rows, the key service's GPIO lines, the NAND's
files and the flag files."""

from dataclasses import dataclass
from pathlib import Path

TABLE = Path(__file__).resolve().parent.parent / "core" / "camera_facts"


@dataclass(frozen=True)
class Row:
    name: str
    logs: bool  # its stop command appends to watchdog.log
    reboots: bool  # its start command reboots the device
    standin: bool  # a copy of camsim-standin runs under the name
    program: str  # the program and its arguments


@dataclass(frozen=True)
class Facts:
    rows: tuple  # of Row, in table order
    gpio: dict  # role -> line
    nand: dict  # file -> kind
    flags: dict  # path -> role

    def names(self):
        return tuple(row.name for row in self.rows)


def read(path=TABLE):
    rows, gpio, nand, flags = [], {}, {}, {}
    for number, line in enumerate(Path(path).read_text().splitlines(), 1):
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        kind = words[0]
        if kind == "row" and len(words) >= 6:
            name, logs, reboots, standin = words[1:5]
            rows.append(Row(name, logs == "log", reboots == "reboot", standin == "standin", " ".join(words[5:])))
        elif kind == "gpio" and len(words) == 3 and words[1].isdigit():
            gpio[words[2]] = int(words[1])
        elif kind == "nand" and len(words) == 3:
            nand[words[1]] = words[2]
        elif kind == "flag" and len(words) == 3:
            flags[words[1]] = words[2]
        else:
            raise SystemExit(f"camera.sh: {path}:{number}: cannot read '{line}'")
    return Facts(tuple(rows), gpio, nand, flags)


FACTS = read()
