"""labgrid_target.py on environment files written here: what it shows of
each, and the power driver's commands run in the order asked (a recording
command stands in for a switched outlet)."""

import subprocess
import tempfile
import unittest
from pathlib import Path

HELPER = Path(__file__).resolve().parent / "labgrid_target.py"

SERVICE = """\
      NetworkService:
        address: 192.0.2.7
        port: 2222
        username: root
"""
SSH = """\
      SSHDriver:
        keyfile: keys/id_ed25519
"""
POWER = """\
      ExternalPowerDriver:
        cmd_on: /bin/sh -c "echo on >> {trace}"
        cmd_off: /bin/sh -c "echo off >> {trace}"
"""


def environment(role="main", resources=SERVICE, drivers=SSH + POWER, features=""):
    text = f"targets:\n  {role}:\n{features}    resources:\n{resources}"
    return text + (f"    drivers:\n{drivers}" if drivers else "")


class LabgridTarget(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.top = Path(self.scratch.name)
        self.trace = self.top / "trace"

    def tearDown(self):
        self.scratch.cleanup()

    def run_helper(self, text, *words):
        path = self.top / "env.yaml"
        path.write_text(text.format(trace=self.trace))
        return subprocess.run([str(HELPER), str(path), *words], capture_output=True, text=True, timeout=120)

    def test_what_it_shows(self):
        keyfile = self.top / "keys" / "id_ed25519"
        cases = (
            (environment(), f"address 192.0.2.7\nport 2222\nusername root\nkeyfile {keyfile}\npower 1\nfeatures \n"),
            (environment(drivers=SSH), f"address 192.0.2.7\nport 2222\nusername root\nkeyfile {keyfile}\npower 0\nfeatures \n"),
            (environment(drivers=POWER), "address 192.0.2.7\nport 2222\nusername root\nkeyfile \npower 1\nfeatures \n"),
            (environment(drivers=""), "address 192.0.2.7\nport 2222\nusername root\nkeyfile \npower 0\nfeatures \n"),
            (environment(drivers="", features="    features:\n      - key\n      - calls\n"),
             "address 192.0.2.7\nport 2222\nusername root\nkeyfile \npower 0\nfeatures calls key\n"),
        )
        for text, shown in cases:
            with self.subTest(text=text):
                done = self.run_helper(text, "show")
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, shown, ""))
        self.assertFalse(self.trace.exists(), "showing switches nothing")

    def test_power_through_its_driver_in_order(self):
        for action in ("on", "off", "on"):
            done = self.run_helper(environment(), action)
            self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
        self.assertEqual(self.trace.read_text(), "on\noff\non\n")

    def test_refused(self):
        path = self.top / "env.yaml"
        cases = (
            (environment(drivers=SSH), ["on"], 3, "camsim remote: target 'main' has no power driver\n"),
            (environment(role="camera"), ["show"], 2, f"camsim remote: the labgrid environment {path} has no target 'main'\n"),
            (environment(resources="      {{}}\n", drivers=""), ["show"], 2, "camsim remote: target 'main' has no NetworkService\n"),
            (environment(), ["cycle"], 2, "usage: camsim/remote/labgrid_target.py ENV.yaml show|on|off\n"),
        )
        for text, words, status, message in cases:
            with self.subTest(words=words, text=text):
                done = self.run_helper(text, *words)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (status, "", message))
        self.assertFalse(self.trace.exists())


if __name__ == "__main__":
    unittest.main()
