#!/usr/bin/env python3
"""The comparison's tables from bench/alternate's runs.

    ratios.py [--goals] OUT_DIR PROCESSES...

OUT_DIR/N/STATE-PAIR.txt holds the lines "NAME ROUND INDEX WALL USER SYS" of
one pair in STATE (alternating, warm, cold): pidlookup ("ours") against
another tool, or the floor against pgrep or busybox. A pair's runs are matched by round and index; each table row gives
both medians and the median, min and max of the pairwise ratios. With
--goals, the goals are judged, on the alternating state only.
"""
import os
import statistics
import sys

STATES = (
    ("alternating", "A B A B, each run after the other tool's scan (the headline figure)"),
    ("warm", "back to back, each tool's block after one uncounted run"),
    ("cold", "alternating, /proc mounted anew before every run"),
)
# file, the pair's two names (ratio: second / first), label, goal. The last
# two pairs bound the first two: what the floor itself reaches.
PAIRS = (
    ("pgrep", "ours", "pgrep", "pgrep -x / ours", ">=", 7.0),
    ("busybox", "ours", "busybox", "busybox pidof / ours", ">=", 3.0),
    ("floor", "floor", "ours", "ours / floor", "<=", 1.10),
    ("pidof", "ours", "pidof", "pidof / ours", None, None),
    ("stdio", "ours", "stdio", "stdio scan / ours", None, None),
    ("statline", "ours", "statline", "ours, stat line / ours", None, None),
    ("floor-pgrep", "floor", "pgrep", "pgrep -x / floor", None, None),
    ("floor-busybox", "floor", "busybox", "busybox pidof / floor", None, None),
)


def runs(path):
    """{name: {(round, index): wall seconds}}"""
    by_name = {}
    with open(path) as f:
        for line in f:
            name, round_, index, wall = line.split()[:4]
            by_name.setdefault(name, {})[(int(round_), int(index))] = float(wall)
    return by_name


def row(path, base, other):
    by_name = runs(path)
    a, b = by_name[base], by_name[other]
    keys = sorted(set(a) & set(b))
    ratios = [b[k] / a[k] for k in keys]
    return (statistics.median(a[k] for k in keys) * 1000, statistics.median(b[k] for k in keys) * 1000,
            statistics.median(ratios), min(ratios), max(ratios), len(keys))


def verdict(median, sense, goal):
    """A goal's verdict for an alternating median."""
    met = median >= goal if sense == ">=" else median <= goal
    return f"{sense} {goal:g}: {'met' if met else 'not met'}"


def summary(out, sizes, judge):
    """The pairs that bear on the goals, the three states side by side."""
    print("| processes | ratio | alternating: median (min-max) | warm | cold | goal |")
    print("|---|---|---|---|---|---|")
    for n in sizes:
        with open(os.path.join(out, n, "scanned")) as f:
            scanned = f.read().strip()
        for file, base, other, label, sense, goal in PAIRS:
            if goal is None and not file.startswith("floor-"):
                continue
            cells, judged = [], ""
            for state, _ in STATES:
                path = os.path.join(out, n, f"{state}-{file}.txt")
                if not os.path.exists(path):
                    cells.append("")
                    continue
                _, _, median, low, high, _ = row(path, base, other)
                cells.append(f"{median:.3f} ({low:.2f}-{high:.2f})")
                if judge and goal is not None and state == "alternating":
                    judged = verdict(median, sense, goal)
            print(f"| {scanned} | {label} | " + " | ".join(cells) + f" | {judged} |")
    print()


def main():
    args = sys.argv[1:]
    judge = bool(args) and args[0] == "--goals"
    if judge:
        args = args[1:]
    out, sizes = args[0], args[1:]
    summary(out, sizes, judge)
    for state, meaning in STATES:
        print(f"**{state}**: {meaning}")
        print()
        print("| processes | ratio | ms, numerator | ms, denominator | median | min | max | pairs | goal |")
        print("|---|---|---|---|---|---|---|---|---|")
        for n in sizes:
            with open(os.path.join(out, n, "scanned")) as f:
                scanned = f.read().strip()
            for file, base, other, label, sense, goal in PAIRS:
                path = os.path.join(out, n, f"{state}-{file}.txt")
                if not os.path.exists(path):
                    continue
                ms_base, ms_other, median, low, high, count = row(path, base, other)
                judged = verdict(median, sense, goal) if judge and goal is not None and state == "alternating" else ""
                print(f"| {scanned} | {label} | {ms_other:.2f} | {ms_base:.2f} | {median:.2f} | {low:.2f} | {high:.2f} "
                      f"| {count} | {judged} |")
        print()
    print("Load average (1, 5, 15 minutes) around each state:")
    print()
    for n in sizes:
        with open(os.path.join(out, n, "load.txt")) as f:
            print(f"- {n} processes: " + "; ".join(line.strip() for line in f if line.strip()))
    print()


if __name__ == "__main__":
    main()
