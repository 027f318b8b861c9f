"""Text as the console shows it: control bytes escaped, so nothing a program
or a typed line holds can steer the terminal."""

import re
import time

_CONTROL = re.compile(r"[\x00-\x08\x0a-\x1f\x7f-\x9f]")


def escaped(text):
    """Control characters as \\xNN (a tab stays a tab)."""
    return _CONTROL.sub(lambda found: f"\\x{ord(found.group()):02x}", text)


def has_control_characters(text):
    return _CONTROL.search(text) is not None or "\t" in text


def decoded(data):
    """Bytes of a record or an input line as text; bytes that are not UTF-8 as \\xNN."""
    return data.decode("utf-8", errors="backslashreplace")


def clock(t):
    """HH:MM:SS.mmm of an epoch time, local time."""
    whole = int(t)
    return time.strftime("%H:%M:%S", time.localtime(whole)) + f".{int((t - whole) * 1000):03d}"


def duration(seconds):
    seconds = max(0.0, seconds)
    if seconds < 60:
        return f"{seconds:.1f} s"
    minutes, rest = divmod(int(round(seconds)), 60)
    if minutes < 60:
        return f"{minutes} min {rest} s"
    hours, minutes = divmod(minutes, 60)
    return f"{hours} h {minutes} min"
