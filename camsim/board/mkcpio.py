#!/usr/bin/env python3
"""Writes the board's initramfs, a cpio archive in the kernel's "newc" format.

    camsim/board/mkcpio.py OUTPUT < LIST

LIST has one entry a line, in the kernel's gen_init_cpio words, every entry
owned by root:

    dir   NAME MODE
    file  NAME HOST_PATH MODE
    slink NAME TARGET
    nod   NAME MODE c|b MAJOR MINOR
    tree  NAME HOST_DIR          every directory, file and link under HOST_DIR,
                                 with their own modes, under NAME

Modes are octal. Later entries replace earlier ones of the same name, so the
project's files can be laid over the packages' trees. Nothing is read from or
written to the board's paths on this machine: only HOST_PATH and HOST_DIR
are read, only OUTPUT is written, and no device node is made here.
"""

import os
import stat
import sys

HEADER = "070701"


def entry_header(ino: int, mode: int, size: int, nlink: int, rdev: tuple, name: bytes) -> bytes:
    fields = [ino, mode, 0, 0, nlink, 0, size, 0, 0, rdev[0], rdev[1], len(name) + 1, 0]
    return (HEADER + "".join(f"{field:08x}" for field in fields)).encode() + name + b"\0"


def pad(length: int) -> bytes:
    return b"\0" * ((4 - length % 4) % 4)


def add_tree(entries: dict, name: str, host_dir: str) -> None:
    base = name.rstrip("/")
    for root, dirs, files in os.walk(host_dir):
        rel = os.path.relpath(root, host_dir)
        here = base if rel == "." else f"{base}/{rel}"
        info = os.lstat(root)
        if here:
            entries[here] = ("dir", stat.S_IMODE(info.st_mode))
        for leaf in sorted(dirs + files):
            path = os.path.join(root, leaf)
            info = os.lstat(path)
            target = f"{here}/{leaf}" if here else leaf
            if stat.S_ISLNK(info.st_mode):
                entries[target] = ("slink", os.readlink(path))
            elif stat.S_ISREG(info.st_mode):
                entries[target] = ("file", path, stat.S_IMODE(info.st_mode))
        dirs[:] = [d for d in dirs if not os.path.islink(os.path.join(root, d))]


def parse(lines) -> dict:
    entries: dict = {}
    for number, line in enumerate(lines, 1):
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        kind, name = words[0], words[1].strip("/")
        if kind == "dir" and len(words) == 3:
            entries[name] = ("dir", int(words[2], 8))
        elif kind == "file" and len(words) == 4:
            entries[name] = ("file", words[2], int(words[3], 8))
        elif kind == "slink" and len(words) == 3:
            entries[name] = ("slink", words[2])
        elif kind == "nod" and len(words) == 6 and words[3] in ("c", "b"):
            entries[name] = ("nod", int(words[2], 8), words[3], int(words[4]), int(words[5]))
        elif kind == "tree" and len(words) == 3:
            add_tree(entries, name, words[2])
        else:
            sys.exit(f"mkcpio: line {number}: cannot read '{line.rstrip()}'")
    return entries


def parents_first(entries: dict) -> list:
    """Every parent directory before what it holds, made if the list has none."""
    for name in list(entries):
        parts = name.split("/")
        for depth in range(1, len(parts)):
            entries.setdefault("/".join(parts[:depth]), ("dir", 0o755))
    return sorted(entries, key=lambda name: (name.count("/"), name))


def write(output: str, entries: dict) -> None:
    with open(output + ".new", "wb") as out:
        for ino, name in enumerate(parents_first(entries), 1):
            entry = entries[name]
            data = b""
            rdev = (0, 0)
            if entry[0] == "dir":
                mode, nlink = stat.S_IFDIR | entry[1], 2
            elif entry[0] == "file":
                with open(entry[1], "rb") as source:
                    data = source.read()
                mode, nlink = stat.S_IFREG | entry[2], 1
            elif entry[0] == "slink":
                data = entry[1].encode()
                mode, nlink = stat.S_IFLNK | 0o777, 1
            else:
                kind = stat.S_IFCHR if entry[2] == "c" else stat.S_IFBLK
                mode, nlink, rdev = kind | entry[1], 1, (entry[3], entry[4])
            header = entry_header(ino, mode, len(data), nlink, rdev, name.encode())
            out.write(header + pad(len(header)) + data + pad(len(data)))
        trailer = entry_header(0, 0, 0, 1, (0, 0), b"TRAILER!!!")
        out.write(trailer + pad(len(trailer)))
    os.replace(output + ".new", output)


def main() -> None:
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    write(sys.argv[1], parse(sys.stdin))


if __name__ == "__main__":
    main()
