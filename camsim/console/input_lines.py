"""The console's input, standard input's bytes as lines, each at most the
control line's limit."""

import os

from text import decoded


class InputLines:
    def __init__(self, limit, too_long):
        self.limit = limit
        self.too_long = too_long  # called for each line refused as over-long
        self.data = b""
        self.done = False  # the input has ended
        self.dropping = False  # the rest of an over-long line, up to its newline, goes

    def read(self, fd):
        data = os.read(fd, 65536)
        if not data:
            self.done = True
        self.data += data

    def has_whole_line(self):
        return b"\n" in self.data

    def used_up(self):
        return self.done and not self.data

    def next_line(self):
        """The next whole line of the input, or None; an over-long line is
        refused as soon as it is too long, and dropped to its end."""
        limit = self.limit
        while True:
            newline = self.data.find(b"\n")
            if self.dropping:
                if newline < 0:
                    self.data = b""
                    return None
                self.data = self.data[newline + 1:]
                self.dropping = False
                continue
            if newline < 0:
                # One byte more for a carriage return before the newline.
                if len(self.data) > limit + 1:
                    self.too_long()
                    self.dropping = True
                    self.data = b""
                    return None
                if not (self.done and self.data):
                    return None
                # The input's last line, without a newline.
                newline = len(self.data)
            raw, self.data = self.data[:newline], self.data[newline + 1:]
            if raw.endswith(b"\r"):
                raw = raw[:-1]
            if len(raw) > limit:
                self.too_long()
                continue
            return decoded(raw)
