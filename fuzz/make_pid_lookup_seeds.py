#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_pid_lookup (layout: see pid_lookup_fuzz.cpp)."""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "pid_lookup")


def name(text, missing_root=False):
    raw = text.encode()
    return bytes([len(raw) | (0x80 if missing_root else 0)]) + raw


def stat(entry, literal=b"", pad=0, pad_byte=b"x", then_name=False):
    raw = entry.encode()
    field = pad | (0x400 if then_name else 0)
    return (bytes([len(raw) << 2 | 0]) + raw + struct.pack("<H", field) + pad_byte
            + bytes([len(literal)]) + literal)


def bare(entry, kind):
    raw = entry.encode()
    return bytes([len(raw) << 2 | kind]) + raw


SEEDS = {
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
}

os.makedirs(OUT, exist_ok=True)
for seed, data in SEEDS.items():
    with open(os.path.join(OUT, seed), "wb") as f:
        f.write(data)
