"""The console's commands: one table, and the checks a line passes before
anything is sent to the device. A refused line changes nothing."""

import difflib
import re
from dataclasses import dataclass, field

from text import escaped, has_control_characters


@dataclass(frozen=True)
class Command:
    name: str
    usage: str
    what: str
    arguments: tuple  # (fewest, most); most None: any number
    where: str  # "console": the console itself; "device": a control; "op": a control run in the background


COMMANDS = (
    Command("help", "help [COMMAND]", "this list; help op: the op calls", (0, 1), "console"),
    Command("status", "status", "power, the camera's clock and processes, LEDs, key, wifi_enable, link, flag files, NAND files, watchdog.log", (0, 0), "device"),
    Command("kill", "kill NAME", "kill -9 a program of the camera (streamcast, buttond, daemon, hotspot.sh ...)", (1, 1), "device"),
    Command("press", "press", "press the reset key (and keep it pressed)", (0, 0), "device"),
    Command("release", "release", "release the reset key", (0, 0), "device"),
    Command("hold", "hold SECONDS", "hold the reset key (a little over 4 s: factory reset)", (1, 1), "device"),
    Command("wifi", "wifi on|off", "the platform's wifi_enable byte, which the link monitor follows", (1, 1), "device"),
    Command("link", "link up|down", 'the Wi-Fi link as "iwpriv ra0 connStatus" reports it', (1, 1), "device"),
    Command("scan", "scan N", "what the platform's scan check answers", (1, 1), "device"),
    Command("cgireboot", "cgireboot", "the web interface's reboot request (/tmp/cgireboot)", (0, 0), "device"),
    Command("image", "image on|off", "/tmp/image, which holds a reboot request back", (1, 1), "device"),
    Command("op", "op CALL...", "the key service's operations through camsim-op, in the background (help op)", (0, None), "op"),
    Command("nostart", "nostart NAME on|off", "a stand-in program of the watch table that cannot start", (2, 2), "device"),
    Command("fail", "fail FUNCTION on|off", "a platform call that fails (SysDrvInit, GetSysInfo, setGpioValue ...)", (2, 2), "device"),
    Command("toolfail", "toolfail TOOL [ARG...] on|off", "a shell tool fails (status 1) for calls that begin with ARG... (toolfail ifconfig ra0 up on)", (2, None), "device"),
    Command("clock", "clock HH:MM:SS|+SECONDS|-SECONDS", "set the camera's wall clock, or move it (a reboot sets it back to the true time)", (1, 1), "device"),
    Command("reseed", "reseed", "put the NAND's seed files back (after a factory reset or key_net_reset)", (0, 0), "device"),
    Command("pidof", "pidof NAME", "pids of the processes named NAME in the camera", (1, 1), "device"),
    Command("run", "run PROGRAM ARG...", "run a program in the camera, no shell (ls, cat, ip ...); it can reach anything there", (1, None), "device"),
    Command("reboot", "reboot", "reboot the camera (also powers it on after a power-off)", (0, 0), "device"),
    Command("sleep", "sleep SECONDS", "pause the input (for scripts); the stream goes on", (1, 1), "console"),
    Command("quit", "quit", "end the session (also: exit, the end of the input, Ctrl-C)", (0, 0), "console"),
)
BY_NAME = {command.name: command for command in COMMANDS}
ALIASES = {"exit": "quit"}
SLEEP_RANGE = ("0", "86400")

STREAM_KINDS = (
    ("out", "the programs' output"),
    ("sim", "the simulator's events: boots, starts and ends of processes, key, prompts, scripts"),
    ("plat", "platform calls with their results (\"setGpioValue 82 1 = -1\"; \"= ...\": a command started)"),
    ("shell", "the commands a program hands to the shell, as it starts each (\"daemon[83]: killall -9 boa;...\")"),
    ("log", "/mnt/nand/watchdog.log"),
    ("led", "indicator pairs A (82, 83) and B (84, 85)"),
    ("watch", "the watchdog: arming, restarts, reboot requests"),
    ("link", "the link monitor: its next link test"),
    ("cmd", "your commands; '>' their answers"),
)


def help_lines():
    lines = ["commands (one a line):"]
    lines += [f"  {command.usage:<32} {command.what}" for command in COMMANDS]
    lines.append("the stream, every line with the time it happened:")
    lines += [f"  {kind:<6} {what}" for kind, what in STREAM_KINDS]
    lines.append("  =====  a reboot or a power-off, with its cause")
    return lines


def command_help(name, controls):
    """A command's usage, with the names and the range the device accepts."""
    command = BY_NAME[name]
    lines = [f"usage: {command.usage}", f"  {command.what}"]
    if name in ("kill", "nostart", "fail"):
        lines.append(f"  {command.usage.split()[1]} is one of: {' '.join(controls.names[name])}")
    if name in ("hold", "scan"):
        low, high = controls.ranges[name]
        lines.append(f"  {command.usage.split()[1]} from {low} to {high}")
    if name == "sleep":
        lines.append(f"  SECONDS from {SLEEP_RANGE[0]} to {SLEEP_RANGE[1]}")
    return lines


@dataclass
class Refused:
    message: str


@dataclass
class Local:
    name: str
    arguments: list = field(default_factory=list)


@dataclass
class Control:
    name: str
    words: list  # the control line's words, command first
    background: bool = False
    checking: "Control | None" = None  # the op these words check


def nearest(word, names):
    """The name meant by a word, if one is close enough."""
    for name in names:
        if name.lower() == word.lower():
            return name
    close = difflib.get_close_matches(word, names, n=1, cutoff=0.75)
    return close[0] if close else None


def not_one_of(prefix, word, names):
    guess = nearest(word, names)
    hint = f"; did you mean {guess}?" if guess else f" (one of: {' '.join(names)})"
    return Refused(f"{prefix}: '{escaped(word)}' is {hint_subject(prefix)}{hint}")


def hint_subject(prefix):
    return {
        "kill": "not a program of the camera",
        "nostart": "not a stand-in program of the watch table",
        "fail": "not a platform function",
        "toolfail": "not a tool the simulator can make fail",
        "help": "not a command",
    }[prefix]


def number_in(text, low, high, whole):
    pattern = r"-?\d{1,12}" if whole else r"\d{1,12}(\.\d{1,6})?"
    return re.fullmatch(pattern, text) is not None and float(low) <= float(text) <= float(high)


def check_number(name, label, text, bounds, whole):
    if number_in(text, *bounds, whole):
        return None
    kind = "a whole number" if whole else "a number"
    return Refused(f"{name}: {label} is {kind} from {bounds[0]} to {bounds[1]}, got '{escaped(text)}'")


def check_clock(text, bounds):
    if re.fullmatch(r"([01]\d|2[0-3]):[0-5]\d:[0-5]\d", text):
        return None
    if re.fullmatch(r"[+-]\d{1,12}", text):
        if number_in(text.lstrip("+"), *bounds, whole=True):
            return None
        return Refused(f"clock: SECONDS is a whole number from {bounds[0]} to {bounds[1]}, got '{text}'")
    return Refused(f"clock: HH:MM:SS (00:00:00 to 23:59:59), +SECONDS or -SECONDS, got '{escaped(text)}'")


def split_words(line):
    """Words split at blanks and tabs only: any other control character stays
    in its word, to be refused or shown escaped."""
    return [word for word in re.split(r"[ \t]+", line) if word]


def parse(line, controls, limits):
    """None for an empty line or a comment; otherwise what the line asks."""
    words = split_words(line)
    if not words or words[0].startswith("#"):
        return None
    name, arguments = ALIASES.get(words[0], words[0]), words[1:]
    command = BY_NAME.get(name)
    if command is None:
        guess = nearest(name, list(BY_NAME))
        hint = f"; did you mean {guess}?" if guess else " (help lists the commands)"
        return Refused(f"unknown command '{escaped(words[0])}'{hint}")
    fewest, most = command.arguments
    if len(arguments) < fewest or (most is not None and len(arguments) > most):
        return Refused(f"usage: {command.usage}")
    for word in arguments:
        if has_control_characters(word) and name not in ("kill", "nostart", "fail", "toolfail", "help"):
            return Refused(f"{name}: control characters are not accepted: '{escaped(word)}'")
    return check(command, arguments, controls, limits)


def on_off(command, word, choices=("on", "off")):
    if word in choices:
        return None
    return Refused(f"usage: {command.usage} (got '{escaped(word)}')")


def check(command, arguments, controls, limits):
    name = command.name
    refusal = None
    if name == "help":
        if arguments and arguments[0] != "op" and arguments[0] not in BY_NAME:
            return not_one_of("help", arguments[0], list(BY_NAME))
        return Local("help", arguments)
    if name in ("sleep", "quit"):
        if name == "sleep":
            refusal = check_number("sleep", "SECONDS", arguments[0], SLEEP_RANGE, whole=False)
        return refusal or Local(name, arguments)
    if name == "kill" and arguments[0] not in controls.names["kill"]:
        return not_one_of("kill", arguments[0], controls.names["kill"])
    if name == "hold":
        refusal = check_number("hold", "SECONDS", arguments[0], controls.ranges["hold"], whole=False)
    elif name == "scan":
        refusal = check_number("scan", "N", arguments[0], controls.ranges["scan"], whole=True)
    elif name in ("wifi", "image"):
        refusal = on_off(command, arguments[0])
    elif name == "link":
        refusal = on_off(command, arguments[0], ("up", "down"))
    elif name in ("nostart", "fail"):
        known = controls.names[name]
        if arguments[0] not in known:
            return not_one_of(name, arguments[0], known)
        refusal = on_off(command, arguments[1])
    elif name == "toolfail":
        known = controls.names[name]
        if arguments[0] not in known:
            return not_one_of(name, arguments[0], known)
        refusal = on_off(command, arguments[-1])
    elif name == "clock":
        refusal = check_clock(arguments[0], controls.ranges["clock"])
    elif name == "op" and len(arguments) > limits.op_calls and len(arguments) + 1 > limits.control_words:
        # camsim-op refuses a call too many itself; only a line the control
        # line cannot carry stops here, with the same limit.
        refusal = Refused(f"op: at most {limits.op_calls} calls, got {len(arguments)}")
    elif name == "run" and len(arguments) + 1 > limits.control_words:
        refusal = Refused(f"run: at most {limits.control_words - 1} words, got {len(arguments)}")
    return refusal or Control(name, [name] + arguments, background=command.where == "op")
