#!/usr/bin/env python3
"""Proves that release builds of daemon and buttond carry all of their code.

    scripts/check-release.py BUILD_DIR...

For each program of each build it reads the link map the build writes beside
the program (<program>.map) and the program itself:

- nothing of the programs' own code (watchdog/, keyservice/) was dropped by
  the linker: no section of theirs with any bytes among the discarded ones;
- every entry point and every state variable of each area is in a section
  the link kept;
- each area's own texts (messages, command lines) are in the program file,
  which is the stripped file that ships;
- the program needs no shared library but the C library at run time (a
  board has no C++ or GCC run-time library to offer it).

The os/ layer is shared by both programs, so each drops the calls only the
other one makes; those are listed, not counted as faults. Exits 1 on any
miss, naming it.
"""
import re
import subprocess
import sys
from pathlib import Path

# Per program: area -> (functions, variables, texts). Functions are free C++
# functions (matched by their mangled name), variables global ones.
AREAS = {
    "daemon": {
        "watch table and lookup": (
            ["find_pid_by_name", "find_pid_under"],
            ["watch_table"],
            ["mediahub.out", "killall -9 mediahub.out;echo mediahub.out, `date` >> /mnt/nand/watchdog.log",
             "ulimit -s 256;reboot -f", "killall -9 buttond", "ulimit -s 256;/usr/app/bin/buttond&",
             "killall -9 boa;echo boa, `date` >> /mnt/nand/watchdog.log", "ulimit -s 256;/usr/app/bin/boa -c /etc&",
             "can't find the '/proc' dir!\n"],
        ),
        "supervision loop": (
            ["watchdog_start", "watchdog_pass"],
            [],
            ["echo 3 > /proc/sys/vm/drop_caches", "the pid of %s: %d\n", "/tmp/cgireboot", "/tmp/image", "reboot -f"],
        ),
        "daily reboot check": (
            ["check_daily_reboot"],
            ["first_seen"],
            ["daemon reboot system!\n\r", "echo `date`:daemon reboot system! >> /mnt/nand/watchdog.log"],
        ),
    },
    "buttond": {
        "start-up and reset key": (
            ["key_service_run", "key_service_start", "reset_key_poll", "factory_reset"],
            ["sys_info"],
            ["SysDrvInit Fail", "InitFileMsgDrv Fail", "error!! GetSysInfo(),[proc: buttond]\n\r",
             "sync;sleep 1;restore", "rm /mnt/nand/p2p_UserInfo.cfg", "/usr/app/bin/chimer 4",
             "sync;sleep 1;reboot -f"],
        ),
        "network modes": (
            ["wifi_mode_open", "wifi_mode_switch", "eth0_mode_open", "ap_mode_open", "ap_wifi_close",
             "format_radio_mac", "radio_up_probe", "radio_start", "set_pair_a", "set_net_up"],
            ["radio_ready"],
            ["wifi mode open start!\n\r", "wifi mode open end!\n\r", "eth0 mode open start!\n\r",
             "eth0 mode open end!\n\r", "ap mode open start!\n\r", "ap mode open end!\n\r", "ap and wifi close!\n\r",
             "/usr/app/bin/hotspot.sh Quorvexa%s&\n", "ifconfig ra0 up && echo 1 > /tmp/wifi_up;", "/tmp/wifi_up",
             "ifconfig eth0 192.168.1.123", "ifconfig ra0 12.34.56.78", "killall -9 udhcpd",
             "%02X:%02X:%02X:%02X:%02X:%02X"],
        ),
        "link monitor": (
            ["start_net_monitor", "net_monitor", "net_monitor_poll", "wifi_keepalive", "wifi_status_led"],
            ["monitor_was_off", "keepalive_count", "check_period", "link_up", "blink_phase"],
            ["iwpriv ra0 connStatus > /tmp/wifiStatus", "/tmp/wifiStatus", "/mnt/nand/connect_wpa2_aes.sh"],
        ),
        "key commands": (
            ["key_dispatch", "key_net_reset", "key_net_mode", "key_snap", "key_poweroff", "set_led_b_alternate",
             "send_text_item"],
            [],
            ["unknown,cmd value:%x\n\r", "rm /mnt/nand/NET.TXT\n", "rm /mnt/nand/wpa_supplicant.conf",
             "rm /mnt/nand/sysenv.cfg\n", "snap failed!!\n\r", "snap doing\n\r", "fun[%s]\n", "key_poweroff",
             "killall -9 daemon", "killall -9 dvrcore", "poweroff"],
        ),
    },
}

PROGRAM_DIRS = {"daemon": "watchdog", "buttond": "keyservice"}

# What a release program may ask the dynamic loader for.
RUN_TIME_LIBRARIES = {"libc.so.6"}
NEEDED = re.compile(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]")

# Input files that hold the programs' own code.
OWN_CODE = re.compile(r"lib(watchdog|keyservice)_\w+\.a\(|CMakeFiles/(daemon|buttond)\.dir/")
SEAM = re.compile(r"libos_libc\.a\(")

SECTION = re.compile(r"^ (\.\S+)(?:\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S.*))?$")
PLACEMENT = re.compile(r"^\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S.*)$")


def read_map(path):
    """(discarded, kept): lists of (section, size, input file)."""
    discarded, kept = [], []
    into = None
    pending = None
    for line in path.read_text(errors="replace").splitlines():
        if line.startswith("Discarded input sections"):
            into = discarded
            continue
        if line.startswith("Linker script and memory map"):
            into = kept
            continue
        if into is None:
            continue
        if pending is not None:
            placed = PLACEMENT.match(line)
            if placed:
                into.append((pending, int(placed.group(2), 16), placed.group(3)))
            pending = None
            continue
        found = SECTION.match(line)
        if not found:
            continue
        if found.group(2) is None:
            pending = found.group(1)
        else:
            into.append((found.group(1), int(found.group(3), 16), found.group(4)))
    return discarded, kept


def mangled(function):
    return f"_Z{len(function)}{function}"


def needed_libraries(binary):
    """The shared libraries the program names, as the dynamic loader reads them."""
    shown = subprocess.run(["readelf", "--dynamic", str(binary)], capture_output=True, text=True, check=True)
    return NEEDED.findall(shown.stdout)


def check(build, program):
    problems = []
    binary = build / PROGRAM_DIRS[program] / program
    link_map = build / PROGRAM_DIRS[program] / f"{program}.map"
    if not binary.is_file() or not link_map.is_file():
        return [f"{binary} or its link map is missing"], []
    discarded, kept = read_map(link_map)
    for section, size, source in discarded:
        if size > 0 and OWN_CODE.search(source):
            problems.append(f"the link dropped {section} ({size} bytes) of {source}")
    unused_seam = sorted({s.split(".", 2)[-1] for s, size, source in discarded if size > 0 and SEAM.search(source)})
    kept_names = {section for section, size, source in kept if size > 0 and OWN_CODE.search(source)}
    content = binary.read_bytes()
    found = []
    for area, (functions, variables, texts) in AREAS[program].items():
        for function in functions:
            # The length in the mangled name makes the prefix exact.
            prefix = f".text.{mangled(function)}"
            if not any(name.startswith(prefix) for name in kept_names):
                problems.append(f"{area}: function {function} is not in the program")
        for variable in variables:
            # .data, .bss, .rodata, or .data.rel.local when it holds addresses.
            if not any(name.startswith((".data.", ".bss.", ".rodata.")) and name.endswith(f".{variable}")
                       for name in kept_names):
                problems.append(f"{area}: variable {variable} is not in the program")
        for text in texts:
            if text.encode() + b"\0" not in content:
                problems.append(f"{area}: text {text!r} is not in {binary}")
        found.append(f"{area} ({len(functions)} functions, {len(variables)} variables, {len(texts)} texts)")
    libraries = needed_libraries(binary)
    for library in libraries:
        if library not in RUN_TIME_LIBRARIES:
            problems.append(f"needs {library} at run time")
    found.append("needs " + (", ".join(libraries) or "no shared library"))
    if not problems:
        notes = [f"{build.name}/{program}: all kept: " + "; ".join(found)]
        if unused_seam:
            notes.append(f"{build.name}/{program}: os/ calls only the other program makes, dropped here: "
                         + ", ".join(unused_seam))
        return [], notes
    return problems, []


def main(builds):
    if not builds:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    failed = False
    for build in map(Path, builds):
        for program in AREAS:
            problems, notes = check(build, program)
            for line in notes:
                print(line)
            for line in problems:
                print(f"{build.name}/{program}: {line}", file=sys.stderr)
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
