#!/usr/bin/env python3
"""The run-time judgement of check-release.py on readelf's own output: what a
release file may ask of the loader, and the newest glibc version it needs."""
import importlib.util
import re
import unittest
from pathlib import Path

LOADED = importlib.util.spec_from_file_location("check_release", Path(__file__).with_name("check-release.py"))
check_release = importlib.util.module_from_spec(LOADED)
LOADED.loader.exec_module(check_release)

CALLS = check_release.platform_calls()
HEADER = "Symbol table '.dynsym' contains 9 entries:\n   Num:    Value  Size Type    Bind   Vis      Ndx Name\n"


def symbols(*names):
    """readelf --dyn-syms --wide lines: undefined names (name or name@VERSION), then the sections' own."""
    lines = ["     0: 00000000     0 NOTYPE  LOCAL  DEFAULT  UND ",
             "     1: 0000077c     0 SECTION LOCAL  DEFAULT   11 .init"]
    for number, name in enumerate(names, 2):
        version = " (2)" if "@" in name else ""
        lines.append(f"{number:6}: 00000000     0 FUNC    GLOBAL DEFAULT  UND {name}{version}")
    lines.append("    40: 00000000     0 NOTYPE  WEAK   DEFAULT  UND _ITM_deregisterTMCloneTable")
    lines.append("    41: 00000000     0 NOTYPE  WEAK   DEFAULT  UND __gmon_start__")
    return HEADER + "\n".join(lines) + "\n"


def dynamic(*needed, search_path=None):
    lines = [f" 0x00000001 (NEEDED)                     Shared library: [{library}]" for library in needed]
    if search_path:
        lines.append(f" 0x0000001d (RUNPATH)                    Library runpath: [{search_path}]")
    return "Dynamic section at offset 0x1f08 contains 27 entries:\n" + "\n".join(lines) + "\n"


def judge(needed, undefined, search_path=None, calls=CALLS):
    shown = {"--dynamic": dynamic(*needed, search_path=search_path), "--dyn-syms": symbols(*undefined)}
    saved = check_release.readelf
    check_release.readelf = lambda option, *rest: shown[option]
    try:
        return check_release.check_run_time(Path("program"), calls)
    finally:
        check_release.readelf = saved


LIBC = "libc.so.6"
CORE = "libqv_interface_core.so"
BASE = "libqv_interface_base.so"


class RunTime(unittest.TestCase):
    def test_accepted_links(self):
        cases = [
            ("static stand-in: the C library only", [LIBC], ["read@GLIBC_2.4", "__libc_start_main@GLIBC_2.34"]),
            ("daemon's calls are all in core", [CORE, LIBC], ["SystemCmd", "__time64@GLIBC_2.34"]),
            ("buttond calls into both", [CORE, BASE, LIBC], ["GetSysInfo", "setGpioValue", "read@GLIBC_2.4"]),
            ("a library with thread-local data names the C library's loader", [LIBC, "ld-linux-armhf.so.3"],
             ["__tls_get_addr@GLIBC_2.4", "read@GLIBC_2.4"]),
        ]
        for name, needed, undefined in cases:
            with self.subTest(name):
                problems, summary = judge(needed, undefined)
                self.assertEqual(problems, [])
                self.assertEqual(summary[0], "needs " + ", ".join(needed))

    def test_refused_links(self):
        cases = [
            ("a C++ run-time library", [LIBC, "libstdc++.so.6"], ["read@GLIBC_2.4"],
             "needs libstdc++.so.6 at run time"),
            ("a library merely named like the loader", [LIBC, "ld-linux-evil.so"], ["read@GLIBC_2.4"],
             "needs ld-linux-evil.so at run time"),
            ("a platform library named but not called", [CORE, BASE, LIBC], ["SystemCmd"],
             f"names {BASE} but makes none of its calls"),
            ("a platform call whose library is not named", [CORE, LIBC], ["SystemCmd", "getGpioValue"],
             f"calls {BASE} but does not name it"),
            ("a symbol no library gives", [LIBC], ["read@GLIBC_2.4", "QvUnknownCall"],
             "needs QvUnknownCall, which neither the C library nor the platform's libraries give"),
            ("the C library's private interface", [LIBC], ["_dl_find_object@GLIBC_PRIVATE"],
             "needs GLIBC_PRIVATE, which ties it to one build of the C library"),
            ("a C library newer than the camera's", [LIBC], ["read@GLIBC_2.4", "arc4random@GLIBC_2.36"],
             "needs GLIBC_2.36 (arc4random), newer than the oldest C library a camera may have"),
        ]
        for name, needed, undefined, expected in cases:
            with self.subTest(name):
                problems, _ = judge(needed, undefined)
                self.assertEqual(len(problems), 1, problems)
                self.assertTrue(problems[0].startswith(expected), problems[0])

    def test_a_build_machine_search_path_is_refused(self):
        problems, _ = judge([CORE, LIBC], ["SystemCmd"], search_path="/work/build/platform_host:")
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("RUNPATH '/work/build/platform_host:'", problems[0])

    def test_newest_version_is_compared_as_numbers(self):
        # 2.4 < 2.17 < 2.34: as text, "2.4" would be the newest.
        newest, needing, odd = check_release.glibc_needs(
            [("read", "GLIBC_2.4"), ("ioctl", "GLIBC_2.17"), ("__time64", "GLIBC_2.34"),
             ("__localtime64", "GLIBC_2.34"), ("SystemCmd", None)])
        self.assertEqual((newest, needing, odd), ("2.34", ["__localtime64", "__time64"], []))
        problems, summary = judge([LIBC], ["read@GLIBC_2.4", "fstat@GLIBC_2.33"])
        self.assertEqual(problems, [])
        self.assertEqual(summary[1], "newest C library symbol version GLIBC_2.33 (fstat)")

    def test_the_oldest_glibc_is_the_limit_itself(self):
        oldest = check_release.OLDEST_GLIBC
        major, minor = oldest.split(".")
        self.assertEqual(judge([LIBC], [f"f@GLIBC_{oldest}"])[0], [])
        self.assertEqual(len(judge([LIBC], [f"f@GLIBC_{major}.{int(minor) + 1}"])[0]), 1)


class Split(unittest.TestCase):
    def test_every_platform_call_is_in_exactly_one_library(self):
        header = Path(__file__).resolve().parent.parent / "platform" / "device_platform.h"
        # Every declaration of a call: "int name(" or "SysInfo *name(" at a line's start.
        declared = set(re.findall(r"^(?:int|SysInfo \*)\s*(\w+)\(", header.read_text(), re.MULTILINE))
        self.assertEqual(len(declared), 14)
        self.assertEqual(CALLS[CORE] & CALLS[BASE], set())
        self.assertEqual(CALLS[CORE] | CALLS[BASE], declared)


if __name__ == "__main__":
    unittest.main()
