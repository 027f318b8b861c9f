#!/usr/bin/env python3
"""Writes the seed corpora under corpus/<target>/ (input layouts: see each *_fuzz.cpp)."""
import os
import struct

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def name(text, missing_root=False):
    raw = text.encode()
    return bytes([len(raw) | (0x80 if missing_root else 0)]) + raw


def stat(entry, literal=b"", pad=0, pad_byte=b"x", then_name=False):
    raw = entry.encode()
    field = pad | (0x400 if then_name else 0)
    return (bytes([len(raw) << 2 | 0]) + raw + struct.pack("<H", field) + pad_byte
            + bytes([len(literal)]) + literal)


COMM_FORMS = {"name": 0, "none": 1, "empty": 2, "directory": 3}
STATES = "RSDTtXZPI"


def task(entry, pid, first, last=b"", then_name=False, comm="name", state="S", fields=(1, 0, 0, 0, -1, 20, 0)):
    """A task as the kernel writes it: stat line "PID (NAME) S F ..." and a comm file of NAME."""
    raw = entry.encode()
    field = 0x800 | len(fields) | (0x400 if then_name else 0) | COMM_FORMS[comm] << 12
    return (bytes([len(raw) << 2 | 0]) + raw + struct.pack("<HI", field, pid) + bytes([len(first)]) + first
            + bytes([len(last)]) + last + bytes([STATES.index(state)])
            + b"".join(struct.pack("<h", f) for f in fields))


def bare(entry, kind):
    raw = entry.encode()
    return bytes([len(raw) << 2 | kind]) + raw


PID_LOOKUP = {
    "plain": name("streamcast") + stat("23", b"23 (streamcast) S 1 23 23 0 -1\n")
    + stat("17", b"17 (dvrcore) S 1 17 17 0 -1\n"),
    "two-matches": name("boa") + stat("301", b"301 (boa) S 1\n") + stat("302", b"302 (boa) S 1\n"),
    "longer-name": name("streamcast") + stat("40", b"40 (streamcast2) S 1\n"),
    "second-line": name("streamcast") + stat("40", b"40 (sh) S 1\nstreamcast\n"),
    "across-cut": name("streamcast") + stat("40", b"\n", pad=250, then_name=True),
    "ends-at-255": name("streamcast") + stat("40", b"", pad=245, then_name=True),
    "past-255": name("streamcast") + stat("40", b"\n", pad=255, then_name=True),
    "no-newline": name("peerlink") + stat("51", b"51 (peerlink) S 1"),
    "empty-then-stale": name("buttond") + stat("60", b"60 (lanbeacon) S 1\n") + stat("61") + stat("62"),
    "vanished": name("peerlink") + bare("50", 1) + stat("51", b"51 (peerlink) S 1\n"),
    "stat-is-dir": name("boa") + bare("70", 2) + bare("71", 3) + stat("72", b"72 (boa) S\n"),
    "letters": name("streamcast") + stat("self", b"99 (streamcast) S 1\n")
    + stat("7x", b"7 (streamcast) S 1\n"),
    "long-entry": name("boa") + stat("1" * 38, b"1 (boa)\n") + stat("2" * 37, b"2 (boa)\n"),
    "nul-in-line": name("boa") + stat("80", b"80 (\x00boa) S\n") + stat("81", b"81 (boa)\x00\n"),
    "empty-name": name("") + bare("5", 1) + stat("6"),
    "missing-root": name("boa", missing_root=True),
    "task-comm": name("streamcast") + task("17", 17, b"dvrcore") + task("23", 23, b"streamcast"),
    "task-inside-name": name("cast") + task("23", 23, b"stream", then_name=True),
    "task-parentheses": name("(sleep)") + task("40", 40, b"sleep"),
    "task-name-and-state": name("p) S") + task("40", 40, b"sleep"),
    "task-state": name(" S ") + task("40", 40, b"sleep"),
    "task-digit": name("1") + task("40", 40, b"sleep"),
    "task-negative": name("-1") + task("40", 40, b"sleep"),
    "task-digits": name("100") + task("40", 40, b"sleep", fields=(100,)),
    "task-tab": name("b\tc") + task("40", 40, b"ab\tcd"),
    "task-inner-newline": name("cd") + task("40", 40, b"ab\ncd") + task("41", 41, b"cd"),
    "task-longest-name": name("xx") + task("40", 40, b"x" * 63) + task("41", 41, b"x" * 64),
    "task-comm-forms": name("boa") + task("70", 70, b"boa", comm="none") + task("71", 71, b"boa", comm="empty")
    + task("72", 72, b"boa", comm="directory"),
    "task-zombie": name("Z 1") + task("80", 80, b"boa", state="Z"),
    "task-mixed": name("boa") + stat("90", b"90 (sh) S 1\n") + task("91", 91, b"boa"),
}



def calls(*pairs):
    return b"".join(struct.pack("<Ii", code, arg) for code, arg in pairs)


MAC = bytes([0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC])
KEY_DISPATCH = {
    "every-code": MAC + bytes([0, 0, 1, 0, 0]) + calls(*[(code, 0) for code in range(8)]),
    "mode-then-mode": MAC + bytes([0, 0, 1, 0, 0]) + calls((3, 0), (3, 0), (3, 1)),
    "ready-wifi": MAC + bytes([0, 0, 1, 0, 1]) + calls((3, 0), (3, -1)),
    "snap-fails": MAC + bytes([0, 2, 0, 0, 0]) + calls((5, 0), (5, 7)),
    "mac-fails": bytes(6) + bytes([2, 0, 0, 2, 0]) + calls((3, 1)),
    "large-codes": MAC + bytes(5) + calls((255, 0), (0xFFFFFFFF, -1), (0x80000000, 0x7FFFFFFF), (256, 1)),
    "poweroff": MAC + bytes(5) + calls((6, 0)),
    "net-reset": MAC + bytes(5) + calls((1, 0)),
}

CONN_STATUS = {
    "connected": b"connStatus: Connected\n",
    "disconnected": b"connStatus: Disconnected\n",
    "crlf": b"connStatus: Connected\r\n",
    "blanks": b"  connStatus:\tConnected (ra0)\n",
    "second-line": b"ra0       connStatus\nconnStatus: Connected\n",
    "first-decides": b"connStatus: Disconnected\nconnStatus: Connected\n",
    "nul": b"connStatus: \x00Connected\n",
    "word": b"connStatus: ConnectedNot\n",
    "empty": b"",
    "long": b"x" * 4090 + b"\nconnStatus: Connected\n",
}


def journal(size, text):
    return struct.pack("<H", size) + text


JOURNAL = {
    "call": journal(4096, b"SysDrvInit 10"),
    "newline": journal(4096, b"SystemCmd rm /mnt/nand/NET.TXT\n"),
    "cut-escape": journal(16, b"abcdefghij\n\n\n\n\n\n"),
    "tiny": journal(5, b"hello"),
    "four": journal(4, b"hi"),
    "zero": journal(0, b"x"),
    "backslash-n": journal(12, b"ab\\nab\\nab\\n\n"),
    "nul": journal(64, b"Wifi_ConnStatus_Parse /tmp/\x00wifiStatus"),
    "long": journal(4096, b"QvControlSystemData 0x2005 5000 " + b"41" * 3000),
}

for target, seeds in (("pid_lookup", PID_LOOKUP), ("key_dispatch", KEY_DISPATCH), ("conn_status", CONN_STATUS),
                      ("journal", JOURNAL)):
    out = os.path.join(CORPUS, target)
    os.makedirs(out, exist_ok=True)
    for seed, data in seeds.items():
        with open(os.path.join(out, seed), "wb") as f:
            f.write(data)
