"""The run's records, read as they grow, and merged into one stream in the
order things happened: by time, and within one millisecond by their
sequence number, which the events file and the stamped file share.

A backend that stamps the device's output where it is written (the
namespace backend's pid 1 and the emulated board's agent write
sim/log/stamped) gives every line its true time and number. Without it, the
programs' output, the journal, watchdog.log and the GPIO levels are
stamped when they are read here, every 50 ms, and have no number."""

import heapq
from pathlib import Path

import paths
import vocabulary as v
from text import decoded

# A record between a program's printed lines on the console log: its
# platform calls and shell commands, marked, their fields TAB apart
# (camsim/core/shell_record.h).
MARK = "\x1e"
GPIO_LINES = (82, 83, 84, 85)  # the indicators; the key is the simulator's own

# Within one millisecond the records' numbers tell their order. Lines read
# without one come after the records (a program records its start before it
# prints); but the end of a process, when the output has no numbers, after
# what it wrote; the console's own last.
RANK_RECORD, RANK_DEVICE, RANK_EXIT, RANK_CONSOLE = 0, 1, 1.5, 2


class LineFile(v.LineFile):
    """A record read as it grows: whole lines only, as text."""

    def new_lines(self):
        return [decoded(line) for line in self.new_bytes().split(b"\n")[:-1]]


# Where a run holds the NAND's watchdog.log: the NAND's own file where the
# NAND is the run's directory, or the copy that a device whose NAND is an
# image writes out as the log grows. A run has one of them.
WATCHDOG_LOGS = ("nand/watchdog.log", f"{paths.in_run('LOG')}/nand-watchdog.log")


class Records:
    """The records (vocabulary.Record, rank) of a run directory."""

    def __init__(self, run):
        self.run = Path(run)
        self.events = LineFile(paths.host(self.run, "EVENTS"))
        self.stamped = LineFile(paths.host(self.run, "STAMPED"))
        self.raw = None
        self.levels = {}

    @property
    def stamped_at_source(self):
        return self.raw is None

    def settle(self):
        """Called once the device has booted: whether its output comes stamped."""
        if not paths.host(self.run, "STAMPED").exists():
            self.raw = [
                (LineFile(paths.host(self.run, "CONSOLE_LOG")), "out"),
            ] + [(LineFile(self.run / log), "log") for log in WATCHDOG_LOGS]

    def read(self, now):
        entries = []
        for line in self.events.new_lines():
            if line:
                record = v.read(line, now)
                late = self.raw is not None and isinstance(record.event, v.Exit)
                entries.append((record, RANK_EXIT if late else RANK_RECORD))
        if self.raw is None:
            entries += [(v.read(line, now), RANK_RECORD) for line in self.stamped.new_lines() if line]
            return entries
        for record, klass in self.raw:
            for line in record.new_lines():
                line = line.replace("\r", "")
                if klass == "out" and line.startswith(MARK):
                    marked = line[len(MARK):].split("\t")
                    entries.append((v.typed(0, now, marked[0], tuple(marked[1:])) or v.malformed(line, now), RANK_DEVICE))
                elif line:
                    entries.append((v.make(klass, line, t=now), RANK_DEVICE))
        for line in GPIO_LINES:
            try:
                level = (paths.host(self.run, "GPIO") / str(line)).read_text().strip() or "unset"
            except OSError:
                level = "unset"
            if self.levels.get(line) != level:
                self.levels[line] = level
                entries.append((v.make("gpio", line, level, t=now), RANK_DEVICE))
        return entries


class Merger:
    """Holds records a moment, so that one written earlier but read later
    still comes before; hands them out in order (time, rank, number), never
    going back.

    The run's records share one counter: a record whose number lies above
    one not read yet was written after it, so it waits for the missing one
    (written to the other file, read on a later look), however busy the
    machine; a number that has not come within GAP_SECONDS (a writer that
    died between its number and its line) is waited for no longer."""

    HOLD_SECONDS = 0.25
    GAP_SECONDS = 2.0

    def __init__(self):
        self.heap = []
        self.arrival = 0
        self.last = 0.0
        # The lowest number not read yet, the numbers read above it, and
        # since when the first record above a missing one has waited.
        self.lowest_missing = 1
        self.read_above = set()
        self.gap_since = None

    def add(self, record, rank=RANK_RECORD):
        self.arrival += 1
        heapq.heappush(self.heap, (record.time, rank, record.seq, self.arrival, record))
        if record.seq >= self.lowest_missing:
            self.read_above.add(record.seq)
            self.close_gaps()

    def close_gaps(self):
        while self.lowest_missing in self.read_above:
            self.read_above.discard(self.lowest_missing)
            self.lowest_missing += 1

    def next_time(self):
        return self.heap[0][0] if self.heap else None

    def waits_for_a_number(self, seq, now):
        if seq <= self.lowest_missing:
            self.gap_since = None
            return False
        if self.gap_since is None:
            self.gap_since = now
        if now - self.gap_since < self.GAP_SECONDS:
            return True
        # Given up: on from the lowest number read.
        self.lowest_missing = min(self.read_above)
        self.close_gaps()
        self.gap_since = None
        return False

    def ready(self, now, everything=False):
        out = []
        while self.heap and (everything or self.heap[0][0] <= now - self.HOLD_SECONDS):
            if not everything and self.waits_for_a_number(self.heap[0][2], now):
                break
            record = heapq.heappop(self.heap)[-1]
            # A record that came later than its time allows is shown at the last time shown.
            t = max(record.time, self.last)
            self.last = t
            out.append(record if t == record.time else record.at(t))
        return out


def copy_records(run, target):
    """The run's records into target, as they are now; watchdog.log under its own name."""
    run, target = Path(run), Path(target)
    target.mkdir(parents=True, exist_ok=True)
    for source in (paths.host(run, "LOG"), paths.host(run, "JOURNAL"), paths.host(run, "PLATFORM") / "calls"):
        files = sorted(source.iterdir()) if source.is_dir() else [source]
        for path in files:
            if path.is_file() and not path.is_symlink():
                (target / path.name).write_bytes(path.read_bytes())
    for log in (run / name for name in WATCHDOG_LOGS):
        if log.is_file() and not log.is_symlink():
            (target / "watchdog.log").write_bytes(log.read_bytes())
