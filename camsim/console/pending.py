"""The control lines the console has sent and the device has not yet
answered: the command the input waits for and the ops that run in the
background; and what each answer shows."""

from protocol import DeviceGone


class Pending:
    def __init__(self, say):
        self.say = say
        self.control = None  # the device's ControlLines, once its run directory is known
        self.waiting = None  # (ident, parsed) of the command the input waits for
        self.background = {}  # ident -> parsed op
        self.told_background = False

    def sent(self, parsed):
        """The id of the control line sent; None, and said, when the device takes none."""
        try:
            return self.control.send(parsed.words)
        except DeviceGone as why:
            self.say(">", f"the device does not take control lines ({why})")
            return None

    def send(self, parsed):
        ident = self.sent(parsed)
        if ident is not None:
            self.waiting = (ident, parsed)

    def start_background(self, parsed):
        """An op whose words passed the runner's check runs in the background."""
        ident = self.sent(parsed)
        if ident is None:
            return
        if self.background:
            running = "; ".join(" ".join(op.words) for op in self.background.values())
            self.say(">", f"warning: {running} still runs; the two run at once, each a process of its own"
                     " that shares no state with the other (help op)")
        self.background[ident] = parsed
        if not self.told_background:
            self.told_background = True
            self.say(">", "op runs in the background: its output comes as out lines, its end as a line here")

    def answers(self):
        if self.control is None:
            return
        if self.waiting is not None:
            ident, parsed = self.waiting
            answer = self.control.answer(ident)
            if answer is not None:
                self.waiting = None
                self.answered(parsed, *answer)
        for ident, parsed in list(self.background.items()):
            answer = self.control.answer(ident)
            if answer is not None:
                del self.background[ident]
                self.op_ended(parsed, *answer)

    def answered(self, parsed, status, lines):
        if parsed.checking is not None:
            if status == 0:
                self.start_background(parsed.checking)
            else:
                self.op_not_run(parsed.checking, status, lines)
            return
        name = parsed.name
        if name == "reboot" and status in (0, 137):
            for line in lines:
                self.say(">", line)
            return
        for line in lines:
            self.say(">", line)
        if name == "run":
            # The program's own output may say nothing of how it ended.
            self.say(">", f"run {parsed.words[1]}: exit status {status}" if status < 128 or status > 192
                     else f"run {parsed.words[1]}: exit status {status} (killed by signal {status - 128})")
        elif name == "pidof" and status == 0 and not lines:
            self.say(">", f"no process named {parsed.words[1]}")
        elif name == "wifi" and status == 0:
            self.say(">", "a running link monitor switches to Wi-Fi client mode on its next poll, then tests the link"
                     if parsed.words[1] == "on" else
                     "a running link monitor makes no keep-alive steps and tests no link until it is on again")
        elif status != 0 and not lines:
            self.say(">", f"{name} ended with status {status}")

    def op_not_run(self, parsed, status, lines):
        """The check before an op: its words refused, or the device could not
        check them (the board while it is off answers so)."""
        for line in lines:
            self.say(">", line)
        words = " ".join(parsed.words)
        if status == 2:
            self.say(">", f"{words}: refused (status 2), nothing ran")
        else:
            self.say(">", f"{words}: not run (status {status}), nothing ran")

    def op_ended(self, parsed, status, lines):
        words = " ".join(parsed.words)
        if status == 2:
            for line in lines:
                self.say(">", line)
            self.say(">", f"{words}: refused (status 2), nothing ran")
        elif status == 0:
            self.say(">", f"{words}: ended, status 0")
        elif status == 137:
            self.say(">", f"{words}: killed (status 137), by a reboot or power-off or kill")
        else:
            self.say(">", f"{words}: ended with status {status} (its messages are in the out lines)")
