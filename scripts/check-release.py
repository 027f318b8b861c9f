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
- the program needs no shared library but the C library and, when it is
  linked against the platform's shared libraries, those of them whose calls
  it makes (a board has no C++ or GCC run-time library to offer it), and no
  run-time search path of the build machine;
- the newest glibc symbol version it needs, printed with the symbols that
  need it, is no newer than OLDEST_GLIBC, the oldest C library a camera may
  have.

A build that made the platform stand-in's shared libraries
(platform_host/libqv_interface_*.so) has them checked too: each exports
exactly the calls of its version script, and needs only the C library, of
no newer version.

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

# The oldest C library a camera may have: a release program that needs a
# newer glibc symbol version will not load there. 2.34 is the first glibc
# with 64-bit time_t calls on 32-bit ARM (__time64, __localtime64, ...).
OLDEST_GLIBC = "2.34"

# What a release program may ask the dynamic loader for, beside the
# platform's libraries.
C_LIBRARY = "libc.so.6"
# The C library's dynamic loader, which a library with thread-local data
# names for __tls_get_addr (armhf: ld-linux-armhf.so.3).
C_LIBRARY_LOADER = re.compile(r"^ld-linux(?:-[\w-]+)?\.so\.\d+$")
NEEDED = re.compile(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]")
SEARCH_PATH = re.compile(r"\((RPATH|RUNPATH)\)\s+Library r(?:un)?path: \[([^]]*)\]")
# readelf --dyn-syms -W: "Num: Value Size Type Bind Vis Ndx Name[@version (n)]".
DYNAMIC_SYMBOL = re.compile(r"^\s*\d+:\s+[0-9a-f]+\s+\S+\s+(\w+)\s+(\w+)\s+\w+\s+(\w+)\s+([^@\s]+)(?:@+(\S+))?")
VERSION = re.compile(r"^GLIBC_(\d+(?:\.\d+)*)$")

# The platform's shared libraries and the calls each exports: their version
# scripts, the one list of the split.
PLATFORM_SOURCE = Path(__file__).resolve().parent.parent / "platform_host"
PLATFORM_PARTS = ("core", "base")
EXPORTED = re.compile(r"^\s*(\w+);", re.MULTILINE)


def platform_calls():
    """soname -> the calls that library exports."""
    calls = {}
    for part in PLATFORM_PARTS:
        script = (PLATFORM_SOURCE / f"qv_interface_{part}.version").read_text()
        global_part = script.split("global:", 1)[1].split("local:", 1)[0]
        calls[f"libqv_interface_{part}.so"] = set(EXPORTED.findall(global_part))
    return calls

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


def readelf(*arguments):
    return subprocess.run(["readelf", *map(str, arguments)], capture_output=True, text=True, check=True).stdout


def dynamic_symbols(text):
    """(undefined, defined) from readelf --dyn-syms -W: undefined as (name, version or None), defined as names."""
    undefined, defined = [], set()
    for line in text.splitlines():
        found = DYNAMIC_SYMBOL.match(line)
        if not found:
            continue
        kind, binding, index, name, version = found.groups()
        if kind == "SECTION" or binding == "LOCAL":
            continue
        if index == "UND":
            undefined.append((name, version.split(" ")[0] if version else None))
        else:
            defined.add(name)
    return undefined, defined


def version_key(version):
    return tuple(int(part) for part in version.split("."))


def glibc_needs(undefined):
    """(newest GLIBC_x.y needed or None, the symbols that need it, versions that are no release's)."""
    by_version = {}
    odd = set()
    for name, version in undefined:
        if version is None or not version.startswith("GLIBC_"):
            continue
        found = VERSION.match(version)
        if found:
            by_version.setdefault(found.group(1), set()).add(name)
        else:
            odd.add(version)
    if not by_version:
        return None, [], sorted(odd)
    newest = max(by_version, key=version_key)
    return newest, sorted(by_version[newest]), sorted(odd)


def check_run_time(binary, calls):
    """Problems and a summary of what the file asks of the loader: libraries, search path, glibc versions."""
    problems = []
    dynamic = readelf("--dynamic", binary)
    libraries = NEEDED.findall(dynamic)
    undefined, _ = dynamic_symbols(readelf("--dyn-syms", "--wide", binary))
    called = {name for name, _ in undefined}
    # A platform library is needed exactly when the file makes one of its calls.
    wanted = {soname for soname, exports in calls.items() if called & exports}
    for library in libraries:
        if library != C_LIBRARY and not C_LIBRARY_LOADER.match(library) and library not in calls:
            problems.append(f"needs {library} at run time")
    for soname in sorted(wanted - set(libraries)):
        problems.append(f"calls {soname} but does not name it")
    for soname in sorted(set(libraries) & set(calls) - wanted):
        problems.append(f"names {soname} but makes none of its calls")
    if C_LIBRARY not in libraries and libraries:
        problems.append(f"does not name {C_LIBRARY}")
    platform = set().union(*calls.values())
    for name, version in undefined:
        if version is None and name not in platform and not name.startswith("_ITM_") and name != "__gmon_start__":
            problems.append(f"needs {name}, which neither the C library nor the platform's libraries give")
    for kind, path in SEARCH_PATH.findall(dynamic):
        problems.append(f"has {kind} '{path}': the camera's loader must find its libraries on its own path")
    newest, symbols, odd = glibc_needs(undefined)
    for version in odd:
        problems.append(f"needs {version}, which ties it to one build of the C library")
    if newest and version_key(newest) > version_key(OLDEST_GLIBC):
        problems.append(f"needs GLIBC_{newest} ({', '.join(symbols)}), newer than the oldest C library "
                        f"a camera may have (OLDEST_GLIBC = {OLDEST_GLIBC})")
    summary = ["needs " + (", ".join(libraries) or "no shared library")]
    if newest:
        shown = ", ".join(symbols[:6]) + (f" and {len(symbols) - 6} more" if len(symbols) > 6 else "")
        summary.append(f"newest C library symbol version GLIBC_{newest} ({shown})")
    return problems, summary


def check_platform_libraries(build, calls):
    """The stand-in's shared libraries of this build, when it made them."""
    problems, notes = [], []
    for soname, exports in calls.items():
        library = build / "platform_host" / soname
        if not library.is_file():
            continue
        _, defined = dynamic_symbols(readelf("--dyn-syms", "--wide", library))
        for name in sorted(defined - exports):
            problems.append(f"{soname} exports {name}, which is no platform call")
        for name in sorted(exports - defined):
            problems.append(f"{soname} does not export {name}")
        found, summary = check_run_time(library, {})
        problems += [f"{soname} {line}" for line in found]
        notes.append(f"{build.name}/{soname}: exports its {len(exports)} calls; " + "; ".join(summary))
    return problems, notes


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
    run_time, summary = check_run_time(binary, platform_calls())
    problems += run_time
    found += summary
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
        problems, notes = check_platform_libraries(build, platform_calls())
        for line in notes:
            print(line)
        for line in problems:
            print(f"{build.name}/{line}", file=sys.stderr)
            failed = True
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
