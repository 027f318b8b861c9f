"""The console's lines on standard output."""

import os
import sys

from text import clock, escaped

COLOURS = {
    "sim": "36", "plat": "2", "shell": "2", "log": "33", "led": "35", "watch": "32",
    "link": "34", "cmd": "1", ">": "0", "=====": "1;31", "sum": "1",
}


class OutputClosed(Exception):
    pass


class Output:
    """Lines to standard output, each flushed as it is shown; colour only for a terminal."""

    def __init__(self):
        self.closed = False
        no_colour = os.environ.get("NO_COLOR") or os.environ.get("TERM") == "dumb"
        self.colour = sys.stdout.isatty() and not no_colour

    def show(self, t, kind, text):
        if self.closed:
            return
        line = f"{clock(t)} {kind:<5} {escaped(text)}"
        if self.colour and COLOURS.get(kind, "0") != "0":
            line = f"\x1b[{COLOURS[kind]}m{line}\x1b[0m"
        try:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()
        except BrokenPipeError:
            self.closed = True
            # Nothing more reaches it; later writes must not raise at exit either.
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            raise OutputClosed from None
