"""The stream's words: one entry (kind, text) as one typed event. Every form
of text the console gives a meaning to is read here, and only here.

    (the table: "The event vocabulary" in camsim/README.md)

A control's first word decides it; the words after those it needs are the
control's own remarks. CHAIN is the caller chain as the device records it,
nearest first ("sh<daemon"): chain holds its names. An op's end without an
id (older records) has id None; its status is the line's last word."""

import re
from dataclasses import dataclass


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


_BOOT = re.compile(r"boot (\d+)")
_ARMING = re.compile(r"startup daemon (\d+) arming")
_START = re.compile(r"start (\S+) (\d+)(?: (.*))?")
_EXIT = re.compile(r"exit (\S+) (\d+) (status|signal) (\d+)")
_NOSTART = re.compile(r"nostart (\S+) (\d+)")
_POWER = re.compile(r"(reboot|poweroff) (.+) from (\S*)")
# Every process of the device ends: camsim-init counts them; the emulated
# board's agent records it before the reset, or when init ends them.
_ENDED = re.compile(r"(reboot|power off): (?:\d+ processes ended|every process ends).*")
# The emulated board's launcher: the emulator killed without warning (and
# "power on": the board switched on again after it was off).
_POWER_CUT = re.compile(r"power cut: (.*)")
_IWPRIV = re.compile(r"iwpriv ra0 connStatus: link (\w+)")
_SCRIPT = re.compile(r"(chimer|hotspot\.sh|udhcpd|connect_wpa2_aes\.sh)\b.*")
_LOOKUP = re.compile(r"the pid of ([^:]+): (-?\d+)")
_SYSTEM_CMD = re.compile(r"SystemCmd (.*) = \.\.\.")
_GPIO_WRITE = re.compile(r"setGpioValue (\d+) (-?\d+) = (-?\d+)")
_SHELL = re.compile(r"([^\[]+)\[(\d+)\]: (.*)")
_GPIO_LEVEL = re.compile(r"(\d+) (.*)")


def parse(kind, text):
    """The event of one stream entry."""
    reader = _READERS.get(kind)
    event = reader(text) if reader is not None else None
    return event if event is not None else Other(kind, text)


def _control(words):
    if words[:1] == ["op"]:
        return _op(words[1:])
    if len(words) >= 2 and words[0] == "wifi_enable":
        return WifiEnable(words[1])
    if len(words) >= 2 and words[0] == "link":
        return Link(words[1])
    if words[:1] == ["cgireboot"]:
        return CgiReboot()
    if len(words) >= 2 and words[0] == "image":
        return Image(words[1] == "on")
    if words[:1] == ["reboot"]:
        return ConsoleReboot()
    return Control(tuple(words))


def _op(words):
    ident = words.pop(0) if words and words[0].startswith("#") else None
    if words[:1] == ["ended,"]:
        return OpEnded(ident, words[-1])
    return OpStarted(ident, tuple(words))


def _sim(text):
    if text.startswith("control "):
        return _control(text[len("control "):].split())
    if text.startswith("link monitor: "):
        return LinkMonitor(text[len("link monitor: "):])
    if found := _BOOT.fullmatch(text):
        return BootStarts(int(found.group(1)))
    if found := _ARMING.fullmatch(text):
        return Arming(int(found.group(1)))
    if found := _START.fullmatch(text):
        return Start(found.group(1), int(found.group(2)), found.group(3) or "")
    if found := _EXIT.fullmatch(text):
        return Exit(found.group(1), int(found.group(2)), found.group(3), int(found.group(4)))
    if found := _NOSTART.fullmatch(text):
        return NoStart(found.group(1), int(found.group(2)))
    if found := _POWER.fullmatch(text):
        return PowerRequest(found.group(1), found.group(2), tuple(found.group(3).split("<")))
    if found := _ENDED.fullmatch(text):
        return ProcessesEnded(found.group(1))
    if found := _POWER_CUT.fullmatch(text):
        return PowerCut(found.group(1))
    if text == "power on":
        return PowerOn()
    if text.startswith(("sandbox ends", "board ends")):
        return SandboxEnds()
    if text == "key pressed":
        return KeyPressed()
    if text.startswith("key released"):
        return KeyReleased()
    if found := _IWPRIV.fullmatch(text):
        return LinkTest(found.group(1))
    if found := _SCRIPT.fullmatch(text):
        return Script(found.group(1), text)
    if text.startswith("session ends: "):
        return SessionEnds(text[len("session ends: "):])
    return None


def _out(text):
    if found := _LOOKUP.fullmatch(text):
        return PidLookup(found.group(1), int(found.group(2)))
    if text == "sync;sleep 1;restore":
        return Restore()
    return None


def _plat(text):
    if found := _SYSTEM_CMD.fullmatch(text):
        return PlatformCommand(found.group(1))
    if found := _GPIO_WRITE.fullmatch(text):
        return GpioWrite(int(found.group(1)), found.group(2), found.group(3) == "0")
    return None


def _shell(text):
    if found := _SHELL.fullmatch(text):
        return Shell(found.group(1), int(found.group(2)), found.group(3))
    return None


def _gpio(text):
    if found := _GPIO_LEVEL.fullmatch(text):
        return GpioLevel(int(found.group(1)), found.group(2))
    return None


_READERS = {"sim": _sim, "out": _out, "plat": _plat, "shell": _shell, "gpio": _gpio}
