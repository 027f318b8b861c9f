#!/usr/bin/env python3
"""The session as a picture: one lane per program and per piece of the
camera's state on a common time axis, with a line at every boot, reboot and
power-off, and a legend of every colour and mark. A self-contained SVG (its
style inside it, no script, no font or image to fetch), built with the
standard library's ElementTree, which escapes every text; each span and mark
carries its lane and kind as data- attributes and its times as a tooltip.

Every text is placed from the widths of the font it is drawn in (DejaVu
Sans, Debian's default sans-serif), so that no two texts overlap, no mark
covers one and none runs past the edge, as a PNG shows it.

    camsim/console/timeline.py STREAM.log OUT.svg    (a stream.log of --records)
"""

import math
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import vocabulary  # noqa: E402
from model import Model  # noqa: E402
from text import clock, duration  # noqa: E402

SVG = "http://www.w3.org/2000/svg"
WIDTH = 1400
LEFT, RIGHT, EDGE = 150, 30, 6  # the axis's margins; no text comes closer than EDGE to a side
TOP = 64  # the first lane
BAND, ROW, GAP = 20, 13, 4  # a lane's band of spans, one row of labels under it, space between lanes
DOT = 4  # a mark's radius
STEPS = (1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200)
SHELL_LABEL_ROWS = 3  # more shell commands than fit there keep only their tooltip
SHELL_LABEL_CHARS = 36
LEGEND_LINE = 18

# DejaVu Sans advance widths of ASCII 32..126, in font units (2048 an em);
# any other character counts as the widest, an em.
FONT = "DejaVu Sans"
UNITS = 2048
ASCENT, DESCENT = 1901 / UNITS, 483 / UNITS
REGULAR = (
    651, 821, 942, 1716, 1303, 1946, 1597, 563, 799, 799, 1024, 1716, 651, 739, 651, 690, 1303, 1303, 1303, 1303,
    1303, 1303, 1303, 1303, 1303, 1303, 690, 690, 1716, 1716, 1716, 1087, 2048, 1401, 1405, 1430, 1577, 1294, 1178,
    1587, 1540, 604, 604, 1343, 1141, 1767, 1532, 1612, 1235, 1612, 1423, 1300, 1251, 1499, 1401, 2025, 1403, 1251,
    1403, 799, 690, 799, 1716, 1024, 1024, 1255, 1300, 1126, 1300, 1260, 721, 1300, 1298, 569, 569, 1186, 569, 1995,
    1298, 1253, 1300, 1300, 842, 1067, 803, 1298, 1212, 1675, 1212, 1212, 1075, 1303, 690, 1303, 1716)
BOLD = (
    713, 934, 1067, 1716, 1425, 2052, 1786, 627, 936, 936, 1071, 1716, 778, 850, 778, 748, 1425, 1425, 1425, 1425,
    1425, 1425, 1425, 1425, 1425, 1425, 819, 819, 1716, 1716, 1716, 1188, 2048, 1585, 1561, 1503, 1700, 1399, 1399,
    1681, 1714, 762, 762, 1587, 1305, 2038, 1714, 1741, 1501, 1741, 1577, 1475, 1397, 1663, 1585, 2259, 1579, 1483,
    1485, 936, 748, 936, 1716, 1024, 1024, 1382, 1466, 1214, 1466, 1389, 891, 1466, 1458, 702, 702, 1362, 702, 2134,
    1458, 1407, 1466, 1466, 1010, 1219, 979, 1458, 1335, 1892, 1321, 1335, 1192, 1458, 748, 1458, 1716)
WIDEST = 2259

# The texts' classes: (font size in px, bold).
TEXTS = {"title": (14, True), "lane-name": (11, True), "tick-label": (10, False), "span-label": (10, False),
         "mark-label": (10, False), "event-label": (10, False), "legend-label": (10, False),
         "legend-title": (10, True)}

STYLE = "\n".join(
    [f"text {{ font-family: '{FONT}', sans-serif; fill: #222; }}"]
    + [f".{name} {{ font-size: {size}px; font-weight: {'bold' if bold else 'normal'}; }}"
       for name, (size, bold) in TEXTS.items()]
    + ["""
.page { fill: #fff; }
.tick-label { fill: #555; }
.lane { fill: #f6f6f6; } .lane.odd { fill: #ececec; }
.tick { stroke: #ccc; }
.span { stroke: #555; stroke-width: 0.5; }
.life { fill: #7cb87c; } .arming { fill: #f2d16b; } .power-on { fill: #b5d9f5; }
.key { fill: #e8874f; } .op { fill: #b99ad6; } .flag { fill: #f5b8d2; }
.led-unset { fill: #ffffff; } .led-00 { fill: #5a6b7b; } .led-01 { fill: #5cc25c; }
.led-10 { fill: #e05050; } .led-11 { fill: #f0c020; }
.link-up { fill: #9fd7a0; } .link-down { fill: #e99; }
.wifi-on { fill: #8fc0ef; } .wifi-off { fill: #ddd; } .power-off { fill: #888; }
.mark { stroke: #222; stroke-width: 1; }
.killed { fill: #d22; } .exited { fill: #d80; } .restart { fill: #28c; } .armed { fill: #2a2; }
.nostart { fill: #a00; } .test-up { fill: #2a2; } .test-down { fill: #d22; } .script { fill: #555; }
.shell { fill: #fff; } .factory { fill: #80f; }
.boot { stroke: #2a2; stroke-width: 1; }
.reboot { stroke: #d22; stroke-width: 1.5; stroke-dasharray: 5 3; }
.poweroff { stroke: #000; stroke-width: 2; }
.halo { fill: #fff; }
"""])

# Spans whose label is drawn under their lane when it does not fit inside;
# marks whose label is drawn under their lane (with a cap on its rows, or none).
LABELLED_SPANS = ("power-on", "power-off", "op", "key", "flag")
LABELLED_MARKS = {"script": None, "factory": None, "nostart": None, "shell": SHELL_LABEL_ROWS}

LEGEND = (
    ("rect", "life", "a program's life (name and pid)"),
    ("strip", "arming", "the watchdog arming"),
    ("rect", "power-on", "camera on (boot N)"),
    ("rect", "power-off", "camera off"),
    ("rect", "key", "reset key held"),
    ("rect", "op", "an op running"),
    ("rect", "flag", "flag file present"),
    ("rect", "led-unset", "LED pair unset"),
    ("rect", "led-00", "LED pair (0, 0)"),
    ("rect", "led-01", "LED pair (0, 1)"),
    ("rect", "led-10", "LED pair (1, 0)"),
    ("rect", "led-11", "LED pair (1, 1)"),
    ("rect", "link-up", "link up"),
    ("rect", "link-down", "link down"),
    ("rect", "wifi-on", "wifi_enable on"),
    ("rect", "wifi-off", "wifi_enable 0"),
    ("circle", "killed", "killed by a signal"),
    ("circle", "exited", "exited"),
    ("circle", "restart", "restarted by the watchdog"),
    ("circle", "armed", "watchdog armed"),
    ("circle", "nostart", "cannot start"),
    ("circle", "test-up", "link test: up"),
    ("circle", "test-down", "link test: down"),
    ("circle", "script", "a script runs"),
    ("circle", "shell", "a shell command (a program's or SystemCmd's)"),
    ("circle", "factory", "factory reset"),
    ("line", "boot", "boot"),
    ("line", "reboot", "reboot, its cause at the foot"),
    ("line", "poweroff", "power-off or power cut"),
)


def text_width(text, size, bold=False):
    widths = BOLD if bold else REGULAR
    units = sum(widths[ord(c) - 32] if 32 <= ord(c) < 127 else WIDEST for c in text)
    return units * size / UNITS


def text_box(node):
    """(left, top, right, bottom) of a text element of this picture."""
    size, bold = TEXTS[node.get("class")]
    x, y = float(node.get("x")), float(node.get("y"))
    return x, y - ASCENT * size, x + text_width(node.text or "", size, bold), y + DESCENT * size


def shortened(text, chars):
    return text if len(text) <= chars else text[:chars - 1] + "\u2026"


def fitted(text, size, room):
    """The text, cut with an ellipsis to fit room px."""
    while text and text_width(text, size) > room:
        text = text[:-2] + "\u2026" if len(text) > 1 else ""
    return text


def element(parent, tag, text=None, **attributes):
    node = ET.SubElement(parent, tag, {key.rstrip("_").replace("__", "-"): str(value) for key, value in attributes.items()})
    if text is not None:
        node.text = text
    return node


def tooltip(node, text):
    element(node, "title", text)


def label(parent, text, x, y, kind):
    return element(parent, "text", text, x=f"{x:.1f}", y=f"{y:.1f}", class_=kind)


def tick_step(seconds):
    for step in STEPS:
        if seconds / step <= 14:
            return step
    return STEPS[-1] * math.ceil(seconds / (14 * STEPS[-1]))


class Rows:
    """Rows of labels, each taken left to right: a label goes into the first
    row where it clears the one before by a space."""

    def __init__(self, limit=None):
        self.taken = []
        self.limit = limit

    def place(self, left, right):
        for row, taken in enumerate(self.taken):
            if taken + 4 <= left:
                self.taken[row] = right
                return row
        if self.limit is not None and len(self.taken) >= self.limit:
            return None
        self.taken.append(right)
        return len(self.taken) - 1


def slots_of(spans, end):
    """Each span's slot in its lane's bands: spans that overlap (ops) take one band each."""
    ends, slot = [], {}
    for span in sorted(spans, key=lambda span: span.start):
        stop = span.end if span.end is not None else end
        free = next((index for index, taken in enumerate(ends) if taken <= span.start), None)
        if free is None:
            ends.append(stop)
            free = len(ends) - 1
        ends[free] = stop
        slot[id(span)] = free
    return slot, max(len(ends), 1)


def gap_for(width, left, right, taken):
    """The first x in [left, right - width] clear of the taken intervals."""
    x = left
    for start, stop in sorted(taken):
        if stop <= x:
            continue
        if start >= x + width:
            break
        x = stop
    return x if x + width <= right else None


class Lane:
    """One lane's layout: its bands of spans, its marks and the labels under it."""

    def __init__(self, name, spans, marks, end, x):
        self.name = name
        self.strips = [span for span in spans if span.style == "arming"]
        self.spans = [span for span in spans if span.style != "arming"]
        self.marks = marks
        self.slot, self.bands = slots_of(self.spans, end)
        self.inside = []  # (span, x, text)
        self.under = []  # (row, x, text)
        dots = [(x(mark.t) - DOT - 1, x(mark.t) + DOT + 1) for mark in marks]
        taken = {band: list(dots) if band == 0 else [] for band in range(self.bands)}
        wanted = []  # (x, text, the most rows of its kind or None)
        for span in self.spans:
            left, right = x(span.start), x(span.end if span.end is not None else end)
            width = text_width(span.label, TEXTS["span-label"][0])
            band = self.slot[id(span)]
            at = gap_for(width, left + 3, right - 2, taken[band])
            if at is not None:
                taken[band].append((at, at + width))
                self.inside.append((span, at, span.label))
            elif span.style in LABELLED_SPANS:
                wanted.append((left, span.label, None))
        for mark in marks:
            if mark.style in LABELLED_MARKS:
                text = shortened(mark.label, SHELL_LABEL_CHARS) if mark.style == "shell" else mark.label
                wanted.append((x(mark.t) - DOT, text, LABELLED_MARKS[mark.style]))
        rows = {}  # the most rows -> its Rows
        placed = []
        for at, text, limit in sorted(wanted, key=lambda item: item[0]):
            width = text_width(text, TEXTS["mark-label"][0])
            at = max(LEFT, min(at, WIDTH - EDGE - width))
            row = rows.setdefault(limit, Rows(limit)).place(at, at + width)
            if row is not None:
                placed.append((limit, row, at, text))
        # The rows without a limit first, the capped ones under them.
        first, self.rows = {}, 0
        for limit in sorted(rows, key=lambda limit: limit is not None):
            first[limit] = self.rows
            self.rows += len(rows[limit].taken)
        self.under = [(first[limit] + row, at, text) for limit, row, at, text in placed]
        self.height = self.bands * BAND + self.rows * ROW


def render(model):
    """The SVG text of a model fed a whole session."""
    start = model.first if model.first is not None else 0.0
    end = max(model.last if model.last is not None else start, start + 1.0)
    scale = (WIDTH - LEFT - RIGHT) / (end - start)

    def x(t):
        return LEFT + (min(max(t, start), end) - start) * scale

    lanes = [Lane(name, [span for span in model.spans if span.lane == name],
                  [mark for mark in model.marks if mark.lane == name], end, x) for name in model.lanes]
    top = {}
    y = TOP
    for lane in lanes:
        top[lane.name] = y
        y += lane.height + GAP
    bottom = y - GAP
    ends = [mark for mark in model.marks if mark.lane == "" and mark.style != "boot"]
    causes_top = bottom + 10
    legend_top = causes_top + len(ends) * ROW + 14
    legend = legend_layout(legend_top)
    height = int(math.ceil(legend[-1][2] + 10))

    ET.register_namespace("", SVG)
    root = ET.Element(f"{{{SVG}}}svg", {"width": str(WIDTH), "height": str(height),
                                        "viewBox": f"0 0 {WIDTH} {height}", "data-start": f"{start:.3f}",
                                        "data-end": f"{end:.3f}"})
    title = f"camsim session {clock(start)} to {clock(end)} ({duration(end - start)})"
    element(root, "title", title)
    element(root, "desc", "Each program's life, the watchdog's arming, the key, the indicator pairs, the link, "
            "the operations, the scripts, the shell commands and the flag files; lines at boots, reboots and "
            "power-offs, each cause at the line's foot; a legend under it. Times are the device's own.")
    element(root, "style", STYLE)
    element(root, "rect", x=0, y=0, width=WIDTH, height=height, class_="page")
    label(root, title, 10, 20, "title")

    for index, lane in enumerate(lanes):
        group = element(root, "g", class_="lane-row", data__lane=lane.name)
        element(group, "rect", x=LEFT, y=top[lane.name], width=WIDTH - LEFT - RIGHT, height=lane.height,
                class_="lane odd" if index % 2 else "lane")
        name = fitted(lane.name, TEXTS["lane-name"][0], LEFT - 20)
        label(group, name, 10, top[lane.name] + BAND - 6, "lane-name")

    step = tick_step(end - start)
    t = start  # from the session's start, so that the times since it are round
    while t <= end:
        at = x(t)
        element(root, "line", x1=f"{at:.1f}", y1=TOP - 8, x2=f"{at:.1f}", y2=bottom, class_="tick")
        for text, row in ((f"+{t - start:.0f} s", TOP - 24), (clock(t)[:8], TOP - 11)):
            if at + 2 + text_width(text, TEXTS["tick-label"][0]) <= WIDTH - EDGE:
                label(root, text, at + 2, row, "tick-label")
        t += step

    for lane in lanes:
        lane_top = top[lane.name]
        for span in lane.spans + lane.strips:
            stop = span.end if span.end is not None else end
            left, right = x(span.start), x(stop)
            if span.style == "arming":  # under the program's life, at the foot of the band
                y, tall = lane_top + BAND - 5, 4
            else:
                y, tall = lane_top + lane.slot[id(span)] * BAND + 2, BAND - 4
            node = element(root, "rect", x=f"{left:.1f}", y=y, width=f"{max(right - left, 1.5):.1f}", height=tall,
                           class_=f"span {span.style}", data__lane=span.lane, data__kind=span.style,
                           data__start=f"{span.start:.3f}", data__end=f"{stop:.3f}", data__label=span.label)
            tooltip(node, f"{span.lane}: {span.label}, {clock(span.start)} to {clock(stop)} ({duration(stop - span.start)})")
        for mark in lane.marks:
            node = element(root, "circle", cx=f"{x(mark.t):.1f}", cy=f"{lane_top + BAND / 2:.1f}",
                           r=DOT - 1 if mark.style == "shell" else DOT, class_=f"mark {mark.style}",
                           data__lane=mark.lane, data__kind=mark.style, data__t=f"{mark.t:.3f}",
                           data__label=mark.label)
            tooltip(node, f"{mark.lane}: {mark.label} at {clock(mark.t)}")

    # Each reboot's and power-off's line runs down to its own row, the latest
    # highest, so that no line crosses the label of an earlier one; a label
    # that would run past the edge moves left over a white ground.
    size = TEXTS["event-label"][0]
    for mark in model.marks:
        if mark.lane != "":
            continue
        at = x(mark.t)
        foot = bottom
        if mark.style != "boot":
            foot = causes_top + (len(ends) - 1 - ends.index(mark)) * ROW + 9
        node = element(root, "line", x1=f"{at:.1f}", y1=TOP - 4, x2=f"{at:.1f}", y2=f"{foot:.1f}", class_=mark.style,
                       data__kind=mark.style, data__t=f"{mark.t:.3f}", data__label=mark.label)
        tooltip(node, f"{clock(mark.t)} {mark.label}")
        if mark.style == "boot":
            continue  # the power lane names the boot
        text = fitted(f"{clock(mark.t)[:8]} {mark.label}", size, WIDTH - LEFT - EDGE)
        width = text_width(text, size)
        left = min(at + 3, WIDTH - EDGE - width)
        if left < at + 3:
            element(root, "rect", x=f"{left - 1:.1f}", y=f"{foot - ASCENT * size:.1f}", width=f"{width + 2:.1f}",
                    height=f"{(ASCENT + DESCENT) * size:.1f}", class_="halo")
        label(root, text, left, foot, "event-label")

    # The lanes' texts over the lines; those under a lane on the lane's own
    # ground, which hides the lines there.
    size = TEXTS["mark-label"][0]
    for index, lane in enumerate(lanes):
        lane_top = top[lane.name]
        for span, at, text in lane.inside:
            label(root, text, at, lane_top + lane.slot[id(span)] * BAND + BAND - 7, "span-label")
        for row, at, text in lane.under:
            baseline = lane_top + lane.bands * BAND + row * ROW + 9
            element(root, "rect", x=f"{at - 1:.1f}", y=f"{baseline - ASCENT * size:.1f}",
                    width=f"{text_width(text, size) + 2:.1f}", height=f"{(ASCENT + DESCENT) * size:.1f}",
                    class_="lane odd" if index % 2 else "lane")
            label(root, text, at, baseline, "mark-label")

    for (kind, style, text), left, y in legend:
        if kind == "title":
            label(root, text, left, y, "legend-title")
            continue
        middle = y - 4
        if kind == "rect":
            element(root, "rect", x=left, y=f"{middle - 6:.1f}", width=16, height=12, class_=f"span {style}")
        elif kind == "strip":
            element(root, "rect", x=left, y=f"{middle + 1:.1f}", width=16, height=5, class_=f"span {style}")
        elif kind == "circle":
            element(root, "circle", cx=left + 8, cy=f"{middle:.1f}", r=DOT - 1 if style == "shell" else DOT,
                    class_=f"mark {style}")
        else:
            element(root, "line", x1=left + 8, y1=f"{middle - 7:.1f}", x2=left + 8, y2=f"{middle + 7:.1f}", class_=style)
        label(root, text, left + 20, y, "legend-label")

    ET.indent(root)
    return ET.tostring(root, encoding="unicode", xml_declaration=True) + "\n"


def legend_layout(legend_top):
    """The legend's entries in rows across the picture: (entry, x, baseline)."""
    placed = [(("title", "", "legend:"), 10, legend_top + 10)]
    at, y = LEFT, legend_top + 10
    for entry in LEGEND:
        width = 20 + text_width(entry[2], TEXTS["legend-label"][0])
        if at + width > WIDTH - EDGE:
            at, y = LEFT, y + LEGEND_LINE
        placed.append((entry, at, y))
        at += width + 16
    return placed


# --- reading a kept stream


class NotAStream(Exception):
    pass


def model_of(stream_path):
    """A model fed a stream.log: the session's records, one a line, as the vocabulary reads them."""
    lines = Path(stream_path).read_text(errors="backslashreplace").splitlines()
    if not lines:
        raise NotAStream("it is empty")
    records = [vocabulary.parsed(line) for line in lines]
    bad = next((number for number, record in enumerate(records, 1) if record is None), None)
    if bad is not None:
        raise NotAStream(f"line {bad} is not a record (SEQ, TIME, CLASS and its fields, a TAB apart)")
    if not any(record.klass in vocabulary.CONSOLE_CLASSES for record in records):
        # The run's own records have none of the console's lines.
        raise NotAStream("it has no line of the console's own (the run's events? give the stream.log that --records keeps)")
    model = Model()
    reason = "?"
    for record in records:
        model.feed(record)
        if isinstance(record.event, vocabulary.SessionEnds):
            reason = record.event.reason
    model.finish(model.last or 0.0, reason)
    return model


def main(argv):
    if len(argv) != 2:
        print("usage: camsim/console/timeline.py STREAM.log OUT.svg", file=sys.stderr)
        return 2
    source, target = argv
    try:
        model = model_of(source)
    except OSError as why:
        print(f"timeline.py: cannot read {source}: {why.strerror or why}", file=sys.stderr)
        return 2
    except NotAStream as why:
        print(f"timeline.py: {source} is not a console stream: {why}", file=sys.stderr)
        return 2
    try:
        Path(target).write_text(render(model))
    except OSError as why:
        print(f"timeline.py: cannot write {target}: {why.strerror or why}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
