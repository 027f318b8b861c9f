#!/usr/bin/env python3
"""The session as a picture: one lane per program and per piece of the
camera's state on a common time axis, with a line at every boot, reboot and
power-off. A self-contained SVG (its style inside it, no script, no font or
image to fetch), built with the standard library's ElementTree, which
escapes every text; each span and mark carries its lane and kind as data-
attributes and its times as a tooltip.

    sandbox/console/timeline.py STREAM.log OUT.svg    (a stream.log of --records)
"""

import math
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from model import Model  # noqa: E402
from text import clock, duration  # noqa: E402

SVG = "http://www.w3.org/2000/svg"
WIDTH = 1400
LEFT, RIGHT, TOP = 150, 30, 70
LANE, GAP = 22, 4
CHAR_WIDTH = 6.2
LABEL_ROWS = 4
STEPS = (1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200)

STYLE = """
text { font: 11px sans-serif; fill: #222; }
.title { font-size: 14px; font-weight: bold; }
.lane-name { font-weight: bold; }
.lane { fill: #f6f6f6; } .lane.odd { fill: #ececec; }
.tick { stroke: #ccc; } .tick-label { fill: #666; font-size: 10px; }
.span { stroke: #555; stroke-width: 0.5; }
.life { fill: #7cb87c; } .arming { fill: #f2d16b; } .power-on { fill: #b5d9f5; }
.key { fill: #e8874f; } .op { fill: #b99ad6; }
.led-unset { fill: #ffffff; } .led-00 { fill: #5a6b7b; } .led-01 { fill: #5cc25c; }
.led-10 { fill: #e05050; } .led-11 { fill: #f0c020; }
.link-up { fill: #9fd7a0; } .link-down { fill: #e99; }
.wifi-on { fill: #8fc0ef; } .wifi-off { fill: #ddd; } .power-off { fill: #888; }
.span-label { font-size: 10px; fill: #111; }
.mark { stroke: #222; stroke-width: 1; }
.killed { fill: #d22; } .exited { fill: #d80; } .restart { fill: #28c; } .armed { fill: #2a2; }
.nostart { fill: #a00; } .test-up { fill: #2a2; } .test-down { fill: #d22; } .script { fill: #555; }
.boot { stroke: #2a2; stroke-width: 1; }
.reboot { stroke: #d22; stroke-width: 1.5; stroke-dasharray: 5 3; }
.poweroff { stroke: #000; stroke-width: 2; }
.event-label { font-size: 10px; }
"""


def element(parent, tag, text=None, **attributes):
    node = ET.SubElement(parent, tag, {key.rstrip("_").replace("__", "-"): str(value) for key, value in attributes.items()})
    if text is not None:
        node.text = text
    return node


def tooltip(node, text):
    element(node, "title", text)


def tick_step(seconds):
    for step in STEPS:
        if seconds / step <= 14:
            return step
    return STEPS[-1] * math.ceil(seconds / (14 * STEPS[-1]))


def render(model):
    """The SVG text of a model fed a whole session."""
    start = model.first if model.first is not None else 0.0
    end = max(model.last if model.last is not None else start, start + 1.0)
    scale = (WIDTH - LEFT - RIGHT) / (end - start)

    def x(t):
        return LEFT + (min(max(t, start), end) - start) * scale

    lanes = list(model.lanes)
    height = TOP + len(lanes) * (LANE + GAP) + 20 + 12 * LABEL_ROWS
    ET.register_namespace("", SVG)
    root = ET.Element(f"{{{SVG}}}svg", {"width": str(WIDTH), "height": str(height),
                                        "viewBox": f"0 0 {WIDTH} {height}", "data-start": f"{start:.3f}",
                                        "data-end": f"{end:.3f}"})
    title = f"camsim session {clock(start)} to {clock(end)} ({duration(end - start)})"
    element(root, "title", title)
    element(root, "desc", "Each program's life, the watchdog's arming, the key, the indicator pairs, the link, "
            "the operations; lines at boots, reboots and power-offs. Times are the device's own.")
    element(root, "style", STYLE)
    element(root, "text", title, x=10, y=20, class_="title")

    lane_top = {}
    for index, lane in enumerate(lanes):
        top = TOP + index * (LANE + GAP)
        lane_top[lane] = top
        group = element(root, "g", class_="lane-row", data__lane=lane)
        element(group, "rect", x=LEFT, y=top, width=WIDTH - LEFT - RIGHT, height=LANE,
                class_="lane odd" if index % 2 else "lane")
        element(group, "text", lane, x=10, y=top + LANE - 7, class_="lane-name")

    step = tick_step(end - start)
    bottom = TOP + len(lanes) * (LANE + GAP)
    first_tick = math.ceil(start / step) * step
    t = first_tick
    while t <= end:
        element(root, "line", x1=f"{x(t):.1f}", y1=TOP - 8, x2=f"{x(t):.1f}", y2=bottom, class_="tick")
        element(root, "text", f"+{t - start:.0f} s", x=f"{x(t) + 2:.1f}", y=TOP - 22, class_="tick-label")
        element(root, "text", clock(t)[:8], x=f"{x(t) + 2:.1f}", y=TOP - 11, class_="tick-label")
        t += step

    for span in model.spans:
        if span.lane not in lane_top:
            continue
        stop = span.end if span.end is not None else end
        left, right = x(span.start), x(stop)
        node = element(root, "rect", x=f"{left:.1f}", y=lane_top[span.lane] + 3, width=f"{max(right - left, 1.5):.1f}",
                       height=LANE - 6, class_=f"span {span.style}", data__lane=span.lane, data__kind=span.style,
                       data__start=f"{span.start:.3f}", data__end=f"{stop:.3f}", data__label=span.label)
        tooltip(node, f"{span.lane}: {span.label}, {clock(span.start)} to {clock(stop)} ({duration(stop - span.start)})")
        if len(span.label) * CHAR_WIDTH + 6 < right - left:
            element(root, "text", span.label, x=f"{left + 3:.1f}", y=lane_top[span.lane] + LANE - 7, class_="span-label")

    label_rows = [0.0] * LABEL_ROWS  # where each row of labels under the lanes is taken up to
    for mark in model.marks:
        at = x(mark.t)
        if mark.lane == "":
            node = element(root, "line", x1=f"{at:.1f}", y1=TOP - 4, x2=f"{at:.1f}", y2=bottom, class_=mark.style,
                           data__kind=mark.style, data__t=f"{mark.t:.3f}", data__label=mark.label)
            tooltip(node, f"{clock(mark.t)} {mark.label}")
            short = mark.label if mark.style == "boot" else mark.label.split(" (")[0]
            room = int((WIDTH - at - 6) / CHAR_WIDTH)
            if len(short) > room:
                short = short[:max(room - 1, 0)] + "\u2026"
            row = next((index for index, taken in enumerate(label_rows) if taken < at), None)
            if row is None:
                continue  # no room: the tooltip says it
            label_rows[row] = at + len(short) * CHAR_WIDTH + 6
            element(root, "text", short, x=f"{at + 3:.1f}", y=bottom + 14 + 12 * row, class_="event-label")
            continue
        if mark.lane not in lane_top:
            continue
        middle = lane_top[mark.lane] + LANE / 2
        node = element(root, "circle", cx=f"{at:.1f}", cy=f"{middle:.1f}", r=4, class_=f"mark {mark.style}",
                       data__lane=mark.lane, data__kind=mark.style, data__t=f"{mark.t:.3f}", data__label=mark.label)
        tooltip(node, f"{mark.lane}: {mark.label} at {clock(mark.t)}")

    ET.indent(root)
    return ET.tostring(root, encoding="unicode", xml_declaration=True) + "\n"


def model_of(stream_path):
    """A model fed a stream.log: "<epoch> <kind> <text>" a line."""
    model = Model()
    reason = "?"
    for line in Path(stream_path).read_text().splitlines():
        t, kind, text = (line.split(" ", 2) + ["", ""])[:3]
        model.feed(float(t), kind, text)
        if kind == "sim" and text.startswith("session ends: "):
            reason = text[len("session ends: "):]
    model.finish(model.last or 0.0, reason)
    return model


def main(argv):
    if len(argv) != 2:
        print("usage: sandbox/console/timeline.py STREAM.log OUT.svg", file=sys.stderr)
        return 2
    Path(argv[1]).write_text(render(model_of(argv[0])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
