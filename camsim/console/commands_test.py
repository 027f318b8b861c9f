"""The console's checks: every bad line is refused with one clear message
before anything reaches the device."""

import re
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import commands  # noqa: E402
from controls import CAMSIM_DIR, read_controls, read_limits  # noqa: E402

CONTROLS = read_controls()
LIMITS = read_limits()


def outcome(line):
    parsed = commands.parse(line, CONTROLS, LIMITS)
    if isinstance(parsed, commands.Refused):
        return parsed.message
    if isinstance(parsed, commands.Control):
        return ("send", parsed.words, parsed.background)
    if isinstance(parsed, commands.Local):
        return ("console", parsed.name, parsed.arguments)
    return parsed


class Refusals(unittest.TestCase):
    def test_bad_lines(self):
        cases = [
            # numbers, with their ranges
            ("scan 99999999999999999999", "scan: N is a whole number from -2147483648 to 2147483647, got '99999999999999999999'"),
            ("scan 1.5", "scan: N is a whole number from -2147483648 to 2147483647, got '1.5'"),
            ("hold 1e9", "hold: SECONDS is a number from 0.1 to 600, got '1e9'"),
            ("hold 0", "hold: SECONDS is a number from 0.1 to 600, got '0'"),
            ("hold 601", "hold: SECONDS is a number from 0.1 to 600, got '601'"),
            ("hold -1", "hold: SECONDS is a number from 0.1 to 600, got '-1'"),
            ("sleep 86401", "sleep: SECONDS is a number from 0 to 86400, got '86401'"),
            ("sleep nan", "sleep: SECONDS is a number from 0 to 86400, got 'nan'"),
            # only the camera's programs can be killed
            ("kill bash", "kill: 'bash' is not a program of the camera (one of: " + " ".join(CONTROLS.names["kill"]) + ")"),
            ("kill camsim-init", "kill: 'camsim-init' is not a program of the camera (one of: " + " ".join(CONTROLS.names["kill"]) + ")"),
            ("kill streamcst", "kill: 'streamcst' is not a program of the camera; did you mean streamcast?"),
            # names, with the nearest one
            ("fail NoSuchFunction on", "fail: 'NoSuchFunction' is not a platform function (one of: " + " ".join(CONTROLS.names["fail"]) + ")"),
            ("fail sysdrvinit on", "fail: 'sysdrvinit' is not a platform function; did you mean SysDrvInit?"),
            ("nostart nosuch on", "nostart: 'nosuch' is not a stand-in program of the watch table (one of: " + " ".join(CONTROLS.names["nostart"]) + ")"),
            ("nostart streamcst on", "nostart: 'streamcst' is not a stand-in program of the watch table; did you mean streamcast?"),
            ("nostart buttond on", "nostart: 'buttond' is not a stand-in program of the watch table (one of: " + " ".join(CONTROLS.names["nostart"]) + ")"),
            ("fail SysDrvInit maybe", "usage: fail FUNCTION on|off (got 'maybe')"),
            # extra or missing arguments: the command's usage
            ("hold 1 2", "usage: hold SECONDS"),
            ("wifi on off", "usage: wifi on|off"),
            ("reboot now please", "usage: reboot"),
            ("kill a b", "usage: kill NAME"),
            ("status all", "usage: status"),
            ("quit now", "usage: quit"),
            ("pidof", "usage: pidof NAME"),
            ("run", "usage: run PROGRAM ARG..."),
            ("link sideways", "usage: link up|down (got 'sideways')"),
            ("help me", "help: 'me' is not a command (one of: " + " ".join(commands.BY_NAME) + ")"),
            ("help stats", "help: 'stats' is not a command; did you mean status?"),
            # control bytes are shown escaped, never passed on
            ("kill \x1b[31mred", "kill: '\\x1b[31mred' is not a program of the camera (one of: " + " ".join(CONTROLS.names["kill"]) + ")"),
            ("pidof a\x07b", "pidof: control characters are not accepted: 'a\\x07b'"),
            ("op key_snap\x1b", "op: control characters are not accepted: 'key_snap\\x1b'"),
            # the new controls: names, the closing on|off, the clock's forms and range
            ("toolfail iconfig ra0 up on", "toolfail: 'iconfig' is not a tool the simulator can make fail; did you mean ifconfig?"),
            ("toolfail sh on", "toolfail: 'sh' is not a tool the simulator can make fail (one of: " + " ".join(CONTROLS.names["toolfail"]) + ")"),
            ("toolfail ifconfig ra0 up", "usage: toolfail TOOL [ARG...] on|off (got 'up')"),
            ("toolfail ifconfig", "usage: toolfail TOOL [ARG...] on|off"),
            ("clock 24:00:00", "clock: HH:MM:SS (00:00:00 to 23:59:59), +SECONDS or -SECONDS, got '24:00:00'"),
            ("clock 17:59", "clock: HH:MM:SS (00:00:00 to 23:59:59), +SECONDS or -SECONDS, got '17:59'"),
            ("clock 3600", "clock: HH:MM:SS (00:00:00 to 23:59:59), +SECONDS or -SECONDS, got '3600'"),
            ("clock +1.5", "clock: HH:MM:SS (00:00:00 to 23:59:59), +SECONDS or -SECONDS, got '+1.5'"),
            ("clock +99999999", "clock: SECONDS is a whole number from -31622400 to 31622400, got '+99999999'"),
            ("clock 1 2", "usage: clock HH:MM:SS|+SECONDS|-SECONDS"),
            ("reseed now", "usage: reseed"),
            ("frobnicate", "unknown command 'frobnicate' (help lists the commands)"),
            ("stauts", "unknown command 'stauts'; did you mean status?"),
            ("op " + " ".join(["key_snap"] * LIMITS.control_words), f"op: at most {LIMITS.op_calls} calls, got {LIMITS.control_words}"),
            ("run " + " ".join(["x"] * LIMITS.control_words), f"run: at most {LIMITS.control_words - 1} words, got {LIMITS.control_words}"),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(outcome(line), expected)

    def test_good_lines(self):
        cases = [
            ("status", ("send", ["status"], False)),
            ("  hold\t4.6 ", ("send", ["hold", "4.6"], False)),
            ("scan -2147483648", ("send", ["scan", "-2147483648"], False)),
            ("fail SysDrvInit on", ("send", ["fail", "SysDrvInit", "on"], False)),
            ("kill camsim-op", ("send", ["kill", "camsim-op"], False)),
            ("toolfail ifconfig ra0 up on", ("send", ["toolfail", "ifconfig", "ra0", "up", "on"], False)),
            ("toolfail killall off", ("send", ["toolfail", "killall", "off"], False)),
            ("clock 17:59:58", ("send", ["clock", "17:59:58"], False)),
            ("clock -86400", ("send", ["clock", "-86400"], False)),
            ("clock +3600", ("send", ["clock", "+3600"], False)),
            ("reseed", ("send", ["reseed"], False)),
            ("run cat /proc/1/comm", ("send", ["run", "cat", "/proc/1/comm"], False)),
            # the runner checks the calls itself, with its own messages and limit
            ("op", ("send", ["op"], True)),
            ("op bogus key_dispatch:1:2:3", ("send", ["op", "bogus", "key_dispatch:1:2:3"], True)),
            ("op " + " ".join(["key_snap"] * (LIMITS.op_calls + 1)), ("send", ["op"] + ["key_snap"] * (LIMITS.op_calls + 1), True)),
            ("exit", ("console", "quit", [])),
            ("sleep 0.5", ("console", "sleep", ["0.5"])),
            ("help op", ("console", "help", ["op"])),
            ("", None),
            ("# a comment", None),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(outcome(line), expected)


class OneSourceForTheNames(unittest.TestCase):
    def test_fail_names_are_the_platform_functions(self):
        header = (CAMSIM_DIR.parent / "platform" / "device_platform.h").read_text()
        declared = re.findall(r"^[A-Za-z][\w\s\*]*?\b(\w+)\(", header, re.MULTILINE)
        self.assertEqual(sorted(CONTROLS.names["fail"]), sorted(declared))

    def test_limits_come_from_the_header(self):
        self.assertEqual((LIMITS.line_bytes, LIMITS.op_calls), (4000, 64))
        self.assertGreater(LIMITS.control_words, LIMITS.op_calls + 1)

    def test_help_lists_every_command(self):
        text = "\n".join(commands.help_lines())
        for command in commands.COMMANDS:
            self.assertIn(command.usage, text)

    def test_command_help_names_what_the_device_accepts(self):
        cases = (
            ("kill", "  NAME is one of: " + " ".join(CONTROLS.names["kill"])),
            ("nostart", "  NAME is one of: " + " ".join(CONTROLS.names["nostart"])),
            ("fail", "  FUNCTION is one of: " + " ".join(CONTROLS.names["fail"])),
            ("hold", "  SECONDS from 0.1 to 600"),
            ("scan", "  N from -2147483648 to 2147483647"),
            ("sleep", "  SECONDS from 0 to 86400"),
        )
        for name, line in cases:
            with self.subTest(name=name):
                self.assertEqual(commands.command_help(name, CONTROLS)[-1], line)
        self.assertEqual(len(commands.command_help("press", CONTROLS)), 2)


if __name__ == "__main__":
    unittest.main()
