#!/usr/bin/env python3
"""The comparison's tables from bench/alternate's runs.

    ratios.py [--goals] OUT_DIR PROCESSES...

OUT_DIR/N/STATE-TOOL.txt holds the lines "NAME ROUND INDEX WALL USER SYS" of
one pair: pidlookup ("ours") against TOOL, in STATE (alternating, warm,
cold). A pair's runs are matched by round and index; each table row gives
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
# tool, label, whether the ratio is theirs / ours (else ours / theirs), goal
TOOLS = (
    ("pgrep", "pgrep -x / ours", True, ">=", 7.0),
    ("busybox", "busybox pidof / ours", True, ">=", 3.0),
    ("floor", "ours / floor", False, "<=", 1.10),
    ("pidof", "pidof / ours", True, None, None),
    ("stdio", "stdio scan / ours", True, None, None),
    ("statline", "ours, stat line / ours", True, None, None),
)


def runs(path):
    """{name: {(round, index): wall seconds}}"""
    by_name = {}
    with open(path) as f:
        for line in f:
            name, round_, index, wall = line.split()[:4]
            by_name.setdefault(name, {})[(int(round_), int(index))] = float(wall)
    return by_name


def row(path, tool, theirs_over_ours):
    by_name = runs(path)
    ours, theirs = by_name["ours"], by_name[tool]
    keys = sorted(set(ours) & set(theirs))
    ratios = [(theirs[k] / ours[k]) if theirs_over_ours else (ours[k] / theirs[k]) for k in keys]
    return (statistics.median(ours[k] for k in keys) * 1000, statistics.median(theirs[k] for k in keys) * 1000,
            statistics.median(ratios), min(ratios), max(ratios), len(keys))


def main():
    args = sys.argv[1:]
    judge = bool(args) and args[0] == "--goals"
    if judge:
        args = args[1:]
    out, sizes = args[0], args[1:]
    for state, meaning in STATES:
        print(f"**{state}**: {meaning}")
        print()
        print("| processes | pair | ours ms | theirs ms | ratio (median) | min | max | pairs | goal |")
        print("|---|---|---|---|---|---|---|---|---|")
        for n in sizes:
            with open(os.path.join(out, n, "scanned")) as f:
                scanned = f.read().strip()
            for tool, label, theirs_over_ours, sense, goal in TOOLS:
                path = os.path.join(out, n, f"{state}-{tool}.txt")
                if not os.path.exists(path):
                    continue
                o, t, median, low, high, count = row(path, tool, theirs_over_ours)
                verdict = ""
                if judge and goal is not None and state == "alternating":
                    met = median >= goal if sense == ">=" else median <= goal
                    verdict = f"{sense} {goal:g}: {'met' if met else 'not met'}"
                print(f"| {scanned} | {label} | {o:.2f} | {t:.2f} | {median:.2f} | {low:.2f} | {high:.2f} "
                      f"| {count} | {verdict} |")
        print()
    print("Load average (1, 5, 15 minutes) around each state:")
    print()
    for n in sizes:
        with open(os.path.join(out, n, "load.txt")) as f:
            print(f"- {n} processes: " + "; ".join(line.strip() for line in f if line.strip()))
    print()


if __name__ == "__main__":
    main()
