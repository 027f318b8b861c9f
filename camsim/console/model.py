"""What the stream means. Fed the merged records in time order, the model
says what to show (the entries, and the lines they imply: the watchdog's
arming and restarts, the indicator pairs, a separator at each reboot and
power-off with its cause), keeps the session's figures for the summary and
the spans and marks of the timeline picture."""

from collections import Counter
from dataclasses import dataclass, field

import vocabulary as v
from facts import FACTS
from text import duration

ARMING_SECONDS = 20.0
# A pair is written one line after the other: its first line's write waits
# this long for the second's (the program's next call) before it is shown
# alone. The emulated board takes about 0.2 s from one to the other.
LED_SETTLE_SECONDS = 1.0
# The lines' files are removed together at power-on: read back this close,
# they are one change.
LED_FILES_SETTLE_SECONDS = 0.02
SUPERVISED = FACTS.names()
PAIRS = {pair: (FACTS.gpio[f"led-{pair.lower()}-first"], FACTS.gpio[f"led-{pair.lower()}-second"]) for pair in "AB"}
KEY_LINE = FACTS.gpio["reset-key"]
SECOND_OF_PAIR = {first: second for first, second in PAIRS.values()}
FLAG_FILES = tuple(path for path, role in FACTS.flags.items() if role in ("reboot-request", "image-written"))


@dataclass
class Line:
    t: float
    kind: str
    text: str


@dataclass
class Span:
    lane: str
    start: float
    end: float | None
    label: str
    style: str


@dataclass
class Mark:
    lane: str  # "" for a line across every lane
    t: float
    label: str
    style: str


@dataclass
class Boot:
    number: int
    start: float
    end: float | None = None
    ended_by: str = ""
    # When the reboot or power-off was asked for: the boot's length, in the
    # separator and the summary alike (its processes end a moment later).
    ends_at: float | None = None

    def length(self, last):
        return (self.ends_at or self.end or last) - self.start


@dataclass
class BootFacts:
    """What happened in one boot that can explain how it ends."""

    mediahub_gone: bool = False
    cgireboot: bool = False
    factory_reset: bool = False
    daily_check_at: float | None = None
    console_reboot_at: float | None = None
    # The key's level when the key service last started: its reference.
    buttond_started_pressed: bool = False
    buttond_starts: int = 0


@dataclass
class Watchdog:
    pid: int
    start: float
    boot: int
    armed: bool = False
    alive: bool = True


@dataclass
class Model:
    lanes: list = field(default_factory=lambda: ["power", "watchdog", *SUPERVISED, "key", "LED A", "LED B", "link", "wifi_enable", "op", "scripts", "shell", *FLAG_FILES])
    spans: list = field(default_factory=list)
    marks: list = field(default_factory=list)
    boots: list = field(default_factory=list)
    restarts: Counter = field(default_factory=Counter)
    factory_resets: int = 0
    power_offs: int = 0
    first: float | None = None
    last: float | None = None
    end_reason: str = ""

    def __post_init__(self):
        self.timers = []  # (t, what)
        self.watchdog = None
        self.facts = BootFacts()
        self.levels = {line: "unset" for pair in PAIRS.values() for line in pair}
        self.shown_pairs = None
        self.unset_explained = False
        self.leds_changed_at = None  # a change not shown yet
        self.awaited_line = None  # the pair's second line, after a write to its first
        self.platform_commands = []  # SystemCmd's commands whose shell has not started yet
        self.powering_off = False
        self.open = {}  # (lane, key) -> Span still running
        self.ops = {}  # op id -> its words, of the running ops, oldest first
        self.image = False
        self.link = "up"
        self.wifi = "0"
        self.key_pressed_at = None  # the key is down since then
        self.key_released_at = None

    # --- spans and marks

    def begin(self, lane, key, t, label, style):
        self.end(lane, key, t)
        span = Span(lane, t, None, label, style)
        self.spans.append(span)
        self.open[(lane, key)] = span

    def end(self, lane, key, t):
        span = self.open.pop((lane, key), None)
        if span is not None:
            span.end = t
        return span

    def end_lane(self, lane, t):
        for lane_key in [k for k in self.open if k[0] == lane]:
            self.end(*lane_key, t)

    def mark(self, lane, t, label, style):
        self.marks.append(Mark(lane, t, label, style))

    # --- feeding

    def feed(self, record):
        """The lines to show for one record (vocabulary.Record), and for whatever was due before it."""
        t = record.time
        if self.first is None:
            self.first = t
            self.begin("link", "state", t, "link up", "link-up")
            self.begin("wifi_enable", "state", t, "wifi_enable 0", "wifi-off")
        event = record.event
        shown = [] if self.completes_pair(record.kind, event) else self.show_leds()
        shown += self.due(t)
        self.last = t
        handler = self.HANDLERS.get(type(event), Model.as_it_is)
        shown += handler(self, t, event, Line(t, record.kind, record.text))
        return shown

    def due(self, t):
        shown = []
        while self.timers and self.timers[0][0] <= t:
            when, what = self.timers.pop(0)
            shown += what(when)
        return shown

    def at(self, t, what):
        self.timers.append((t, what))
        self.timers.sort(key=lambda timer: timer[0])

    def as_it_is(self, t, event, entry):
        return [entry]

    # --- the simulator's controls: recorded for the picture and the causes, not shown twice

    def wifi_enable(self, t, event, entry):
        self.wifi = event.value
        on = event.value != "0"
        self.begin("wifi_enable", "state", t, f"wifi_enable {event.value}", "wifi-on" if on else "wifi-off")
        return []

    def link_set(self, t, event, entry):
        self.link = event.state
        self.begin("link", "state", t, f"link {event.state}", f"link-{event.state}")
        return []

    def cgireboot(self, t, event, entry):
        self.facts.cgireboot = True
        self.begin("/tmp/cgireboot", "file", t, "cgireboot", "flag")
        return self.reboot_request_held(t)

    def image_set(self, t, event, entry):
        self.image = event.on
        if self.image:
            self.begin("/tmp/image", "file", t, "image", "flag")
        else:
            self.end("/tmp/image", "file", t)
        if self.facts.cgireboot:
            return self.reboot_request_held(t)
        return []

    def console_reboot(self, t, event, entry):
        self.facts.console_reboot_at = t
        return []

    def control(self, t, event, entry):
        return []

    def op_started(self, t, event, entry):
        key = event.id or f"#{len(self.spans)}"
        self.begin("op", key, t, "op " + " ".join(event.words), "op")
        self.ops[key] = event.words
        return []

    def op_ended(self, t, event, entry):
        """Ends the op of its id (without one, as older records have it: the oldest)."""
        key = event.id
        if key is None:
            key = next(iter(self.ops), None)
        if self.ops.pop(key, None) is not None:
            span = self.end("op", key, t)
            if span is not None and event.status != "0":
                span.label += f" (status {event.status})"
        return []

    def link_monitor(self, t, event, entry):
        return [Line(t, "link", event.report)]

    def reboot_request_held(self, t):
        watchdog = self.watchdog
        if watchdog is None or not watchdog.alive:
            return [Line(t, "watch", "no watchdog runs: nothing acts on the reboot request (/tmp/cgireboot)")]
        if self.image:
            return [Line(t, "watch", "reboot request held back by /tmp/image: the watchdog reboots on its first pass after the file goes")]
        if not watchdog.armed:
            left = watchdog.start + ARMING_SECONDS - t
            return [Line(t, "watch", f"reboot request waits for the watchdog to arm (in {duration(left)})")]
        return [Line(t, "watch", "reboot request: the watchdog reboots on its next pass")]

    # --- the simulator's events

    def boot_starts(self, t, event, entry):
        number = event.number
        self.boots.append(Boot(number, t))
        self.facts = BootFacts()
        self.image = False
        self.end_lane("power", t)
        self.begin("power", "on", t, f"boot {number}", "power-on")
        self.mark("", t, f"boot {number}", "boot")
        # The outputs come up unset at power-on.
        for line in self.levels:
            self.levels[line] = "unset"
        self.leds_changed_at = t
        self.awaited_line = None
        return [entry] + self.show_leds()

    def arming(self, t, event, entry):
        pid = event.pid
        self.watchdog = Watchdog(pid, t, len(self.boots))
        self.begin("watchdog", "arming", t, "arming", "arming")
        self.at(t + ARMING_SECONDS, lambda when, watchdog=self.watchdog: self.arming_ends(when, watchdog))
        return [Line(t, "watch", f"watchdog (daemon {pid}) arming: it records the pids in {ARMING_SECONDS:.0f} s, then supervises")]

    def arming_ends(self, t, watchdog):
        if watchdog is not self.watchdog or not watchdog.alive:
            return []
        watchdog.armed = True
        self.end("watchdog", "arming", t)
        self.mark("watchdog", t, "armed", "armed")
        return [Line(t, "watch", "watchdog armed: supervising every 0.5 s")]

    def started(self, t, event, entry):
        name, pid = event.name, event.pid
        lane = "watchdog" if name == "daemon" else name
        if name == "buttond":
            self.facts.buttond_started_pressed = self.key_pressed_at is not None
            self.facts.buttond_starts += 1
        if lane in self.lanes:
            self.begin(lane, pid, t, f"{name} {pid}", "life")
        return [entry]

    def not_started(self, t, event, entry):
        self.mark(event.name, t, "cannot start", "nostart")
        return [entry]

    def exited(self, t, event, entry):
        name, pid, how, number = event.name, event.pid, event.how, event.number
        lane = "watchdog" if name == "daemon" else name
        ending = f"killed by signal {number}" if how == "signal" else f"exit status {number}"
        if lane in self.lanes and self.end(lane, pid, t) is not None:
            self.mark(lane, t, f"{name} {pid} {ending}", "killed" if how == "signal" else "exited")
        if name == "mediahub.out":
            self.facts.mediahub_gone = True
        watchdog = self.watchdog
        if name != "daemon" or watchdog is None or watchdog.pid != pid or not watchdog.alive:
            return [entry]
        watchdog.alive = False
        self.end("watchdog", "arming", t)
        if watchdog.armed:
            return [entry, Line(t, "watch", f"the watchdog (daemon {pid}) died, {ending}: nothing restarts the programs now")]
        return [entry, Line(t, "watch", f"the watchdog (daemon {pid}) died before it armed, {ending}: it will supervise nothing")]

    def power_request(self, t, event, entry):
        action, command = event.action, event.command
        who, why = self.cause(t, event.chain)
        text = f"{command} from {who}" + (f": {why}" if why else "")
        if self.boots and self.boots[-1].end is None:
            boot = self.boots[-1]
            boot.ended_by = text
            boot.ends_at = t
            text += f" (boot {boot.number} ends after {duration(t - boot.start)})"
        elif not self.boots or self.boots[-1].end is not None:
            text += " (the camera was off: it powers on)"
        if action == "poweroff":
            self.power_offs += 1
            self.powering_off = True
            text += "; the camera stays off until reboot"
        if self.facts.factory_reset and who == "buttond":
            self.factory_resets += 1
        self.mark("", t, text, "reboot" if action == "reboot" else "poweroff")
        return [Line(t, "=====", text)]

    def power_cut(self, t, event, entry):
        """The board's emulator ended without warning: the camera is off, nothing ran its end."""
        text = entry.text
        if self.boots and self.boots[-1].end is None:
            boot = self.boots[-1]
            boot.ended_by = text
            boot.ends_at = t
            text += f" (boot {boot.number} ends after {duration(t - boot.start)})"
        text += "; the camera stays off until reboot"
        self.mark("", t, text, "poweroff")
        self.powering_off = True
        self.power_cycle(t)
        return [Line(t, "=====", text)]

    def powered_on(self, t, event, entry):
        """The board was off: the console's reboot switches it on."""
        text = "power on from the console: its reboot command (the camera was off)"
        self.mark("", t, text, "reboot")
        return [Line(t, "=====", text)]

    def cause(self, t, chain):
        if "daemon" in chain:
            if self.facts.mediahub_gone:
                return "daemon", "row 1 mediahub.out gone"
            if self.facts.daily_check_at is not None and t - self.facts.daily_check_at < 2:
                return "daemon", "the daily reboot check"
            if self.facts.cgireboot:
                return "daemon", "the web interface's request (/tmp/cgireboot)"
            return "daemon", ""
        if "buttond" in chain:
            return "buttond", self.factory_reset_cause(t) if self.facts.factory_reset else ""
        if "camsim-op" in chain:
            op = ("op " + " ".join(list(self.ops.values())[-1])) if self.ops else ""
            # The daily check's op reboots only through the check, whose
            # command line may be stamped a moment after the reboot's event.
            daily_op = any(words and words[0].startswith("daily_reboot_check") for words in self.ops.values())
            if daily_op or (self.facts.daily_check_at is not None and t - self.facts.daily_check_at < 2):
                return "camsim-op", f"the watchdog's daily reboot check ({op})" if op else "the watchdog's daily reboot check"
            return "camsim-op", op
        if self.facts.console_reboot_at is not None and t - self.facts.console_reboot_at < 2:
            return "the console", "its reboot command"
        return "<".join(chain) or "?", ""

    def factory_reset_cause(self, t):
        """The key service resets when its polls differ from the level it read at
        start-up: a key pressed then and released since counts as held."""
        if self.key_released_at is not None and self.facts.buttond_started_pressed:
            return ("factory reset: the reset key had been released "
                    f"{duration(t - self.key_released_at)} before; buttond "
                    f"{'restarted' if self.facts.buttond_starts > 1 else 'started'} while it was pressed "
                    "and took the pressed level as its reference, so the released key counts as held")
        return "factory reset (the reset key held)"

    def power_cycle(self, t):
        """Every process of the device ended: every life, arming and op with it."""
        for lane, key in list(self.open):
            if lane in ("link", "wifi_enable", "LED A", "LED B", "power"):
                continue
            self.end(lane, key, t)
        self.ops.clear()
        if self.watchdog is not None:
            self.watchdog.alive = False
        if self.boots and self.boots[-1].end is None:
            self.boots[-1].end = t
        self.end_lane("power", t)
        if self.powering_off:
            self.powering_off = False
            self.begin("power", "off", t, "off", "power-off")

    def processes_ended(self, t, event, entry):
        self.power_cycle(t)
        return [entry]

    def sandbox_ends(self, t, event, entry):
        self.power_cycle(t)
        self.end_lane("power", t)
        return [entry]

    def key_pressed(self, t, event, entry):
        self.key_pressed_at, self.key_released_at = t, None
        self.begin("key", "held", t, "pressed", "key")
        return [entry]

    def key_released(self, t, event, entry):
        self.key_pressed_at, self.key_released_at = None, t
        span = self.end("key", "held", t)
        if span is not None:
            span.label = f"held {duration(t - span.start)}"
        return [entry]

    def link_test(self, t, event, entry):
        self.mark("link", t, f"link test: {event.result}", f"test-{event.result}")
        return [entry]

    def script(self, t, event, entry):
        self.mark("scripts", t, event.command, "script")
        # The key service's chime of a factory reset.
        if event.command == "chimer 4":
            self.factory_reset_seen(t)
        return [entry]

    # --- the device's lines

    def pid_lookup(self, t, event, entry):
        name, pid = event.name, event.pid
        self.restarts[name] += 1
        state = "but not running" if pid == -1 else f"pid {pid}"
        self.mark(name, t, f"restarted, {state}", "restart")
        return [entry, Line(t, "watch", f"{name} restarted {state}" if pid == -1 else f"{name} restarted, {state}")]

    def restore(self, t, event, entry):
        self.factory_reset_seen(t)
        return [entry]

    def factory_reset_seen(self, t):
        if not self.facts.factory_reset:
            self.mark("key", t, "factory reset", "factory")
        self.facts.factory_reset = True

    def platform_command(self, t, event, entry):
        """A command's call is recorded as it starts ("= ...") and as it returns."""
        # The watchdog's daily check is the platform's only "reboot -f" caller.
        if event.command == "reboot -f":
            self.facts.daily_check_at = t
        self.mark("shell", t, event.command, "shell")
        self.platform_commands.append(event.command)
        return [entry]

    def shell(self, t, event, entry):
        return self.shell_command(t, event.command, entry)

    def shell_command(self, t, command, entry):
        """A command a program handed to the shell. The platform's SystemCmd
        hands its command on too: shown once, as the platform call."""
        if command in self.platform_commands:
            self.platform_commands.remove(command)
            return []
        self.mark("shell", t, command, "shell")
        return [entry]

    # --- the indicator pairs

    def gpio_write(self, t, event, entry):
        return [entry] + self.gpio_written(t, event.line, event.level, event.done)

    def gpio_written(self, t, line, level, done):
        """Every write a program makes is a state of its pair, however short:
        the pair is shown after its second line's write, or after its first
        line's alone when the next call is not the second's write."""
        if line not in self.levels:
            return []
        if done:
            self.levels[line] = level
            self.leds_changed_at = t
        if line in SECOND_OF_PAIR and done:
            self.awaited_line = SECOND_OF_PAIR[line]
            self.show_leds_at(t + LED_SETTLE_SECONDS, t)
            return []
        self.awaited_line = None
        return self.show_leds()

    def completes_pair(self, kind, event):
        """Whether the entry leaves a first line's write waiting for the
        second's: it is that write, or no platform call. Only the calls are
        in the program's own order; the other records are read beside them,
        so their lines may come between two calls that had none between
        them (and on the emulated board often do)."""
        if kind != "plat":
            return True
        return isinstance(event, v.GpioWrite) and self.awaited_line == event.line

    def gpio_level(self, t, event, entry):
        """A level read back from the lines' files: only the power's unset
        counts, as every level a program sets comes with its write."""
        line, level = event.line, event.level
        if line == KEY_LINE or line not in self.levels or level != "unset" or self.levels[line] == "unset":
            return []
        self.levels[line] = level
        self.leds_changed_at = t
        self.awaited_line = None
        self.show_leds_at(t + LED_FILES_SETTLE_SECONDS, t)
        return []

    def show_leds_at(self, when, changed):
        """Shows the change of changed at when, unless shown before."""
        self.at(when, lambda _when: self.show_leds() if self.leds_changed_at == changed else [])

    def show_leds(self):
        """The pairs after a change not shown yet, at the time of the change
        (or of the last entry shown, never going back)."""
        changed = self.leds_changed_at
        if changed is None:
            return []
        t = max(changed, self.last if self.last is not None else changed)
        self.leds_changed_at = None
        self.awaited_line = None
        pairs = {name: (self.levels[first], self.levels[second]) for name, (first, second) in PAIRS.items()}
        if pairs == self.shown_pairs:
            return []
        for name, pair in pairs.items():
            if self.shown_pairs is None or self.shown_pairs[name] != pair:
                style = "led-" + ("unset" if "unset" in pair else "".join(pair))
                self.begin(f"LED {name}", "state", t, f"({pair[0]}, {pair[1]})", style)
        self.shown_pairs = pairs
        text = "  ".join(f"{name} ({first}, {second})" for name, (first, second) in pairs.items())
        if not self.unset_explained and any("unset" in pair for pair in pairs.values()):
            self.unset_explained = True
            text += "   (unset: not written since power-on)"
        return [Line(t, "led", text)]

    # --- the end

    def finish(self, t, reason):
        self.end_reason = reason
        shown = self.due(t) + self.show_leds()
        if self.boots and self.boots[-1].end is None:
            self.boots[-1].end = t
        for lane, key in list(self.open):
            self.end(lane, key, t)
        self.last = t
        return shown

    def summary(self):
        if self.first is None:
            return ["nothing happened"]
        on = sum(boot.length(self.last) for boot in self.boots)
        lines = [f"session of {duration(self.last - self.first)}, ended by {self.end_reason or '?'}: camera on {duration(on)}, {len(self.boots)} boot(s)"]
        for boot in self.boots:
            ended = boot.ended_by or ("on at the end" if boot is self.boots[-1] else "the sandbox's end")
            lines.append(f"  boot {boot.number}: {duration(boot.length(self.last))}, {ended}")
        restarts = ", ".join(f"{name} {count}" for name, count in sorted(self.restarts.items())) or "none"
        lines.append(f"  restarts by the watchdog: {restarts}")
        lines.append(f"  factory resets: {self.factory_resets}, power-offs: {self.power_offs}")
        return lines


# Each event's handler: (model, t, event, the entry as it is shown) -> the lines to show.
# An event without one is shown as it is.
Model.HANDLERS = {
    v.WifiEnable: Model.wifi_enable, v.Link: Model.link_set, v.CgiReboot: Model.cgireboot, v.Image: Model.image_set,
    v.ConsoleReboot: Model.console_reboot, v.OpStarted: Model.op_started, v.OpEnded: Model.op_ended,
    v.Control: Model.control, v.LinkMonitor: Model.link_monitor, v.BootStarts: Model.boot_starts,
    v.Arming: Model.arming, v.Start: Model.started, v.Exit: Model.exited, v.NoStart: Model.not_started,
    v.PowerRequest: Model.power_request, v.ProcessesEnded: Model.processes_ended, v.PowerCut: Model.power_cut,
    v.PowerOn: Model.powered_on, v.SandboxEnds: Model.sandbox_ends, v.KeyPressed: Model.key_pressed,
    v.KeyReleased: Model.key_released, v.LinkTest: Model.link_test, v.Script: Model.script,
    v.PidLookup: Model.pid_lookup, v.Restore: Model.restore, v.PlatformCommand: Model.platform_command,
    v.GpioWrite: Model.gpio_write, v.Shell: Model.shell, v.GpioLevel: Model.gpio_level,
}
