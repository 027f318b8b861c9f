"""The session's picture: what it draws for a known session, checked in the
SVG itself (its lanes, spans, marks and lines), that it is whole on its own,
and that it reads as rendered: a real renderer's PNG, with no two texts over
each other, no mark over a text and nothing cut at an edge."""

import itertools
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import timeline  # noqa: E402
import vocabulary as v  # noqa: E402
from model import Model  # noqa: E402

NS = {"svg": timeline.SVG}
SESSION = [
    (100.000, "boot", "1"),
    (100.004, "start", "streamcast", "126", ""),
    (100.005, "out", "streamcast: running, pid 126"),
    (100.006, "start", "buttond", "132", ""),
    (100.007, "start", "daemon", "133", ""),
    (100.008, "arming", "133"),
    (110.000, "control", "link", "down"),
    (112.000, "op-start", "40", "ap_mode_open"),
    (112.010, "plat", "setGpioValue", "82 1", "0"),
    (112.010, "gpio", "82", "1"),
    (112.011, "plat", "setGpioValue", "83 0", "0"),
    (113.000, "op-start", "41", "key_snap"),
    (114.000, "op-end", "41", "0"),
    (117.000, "op-end", "40", "0"),
    (125.000, "exit", "streamcast", "126", "signal", "9"),
    (125.300, "start", "streamcast", "230", ""),
    (128.300, "out", "the pid of streamcast: 230"),
    (130.000, "key-pressed"),
    (135.000, "key-released", "after 5 s"),
    (134.400, "out", "sync;sleep 1;restore"),
    (134.500, "script", "chimer", "", "4"),
    (140.000, "power-request", "reboot", "reboot -f", "sh<buttond"),
    (140.100, "gpio", "82", "unset"),
    (140.100, "gpio", "83", "unset"),
    (140.120, "ended", "reboot", "11 processes ended, /tmp cleared"),
    (140.200, "boot", "2"),
    (140.300, "start", "streamcast", "300", ""),
    (150.000, "power-request", "poweroff", "poweroff", "sh<camsim-op"),
    (150.100, "ended", "power off", "9 processes ended, /tmp cleared"),
]


def records(entries):
    """Records (t, class, field...) in time order, numbered in it."""
    return [v.make(klass, *fields, seq=seq, t=t)
            for seq, (t, klass, *fields) in enumerate(sorted(entries, key=lambda entry: entry[0]), 1)]


def picture(entries):
    model = Model()
    for record in records(entries):
        model.feed(record)
    model.finish(155.0, "quit")
    return ET.fromstring(timeline.render(model)), model


def drawn(root, tag, **attributes):
    found = []
    for node in root.iter(f"{{{timeline.SVG}}}{tag}"):
        if all(node.get(key.replace("_", "-")) == value for key, value in attributes.items()):
            found.append(node)
    return found


def span(node):
    return (node.get("data-label"), float(node.get("data-start")), float(node.get("data-end")))


class Picture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root, cls.model = picture(SESSION)

    def test_a_self_contained_svg_with_a_row_for_every_lane(self):
        self.assertEqual(self.root.tag, f"{{{timeline.SVG}}}svg")
        self.assertEqual((self.root.get("data-start"), self.root.get("data-end")), ("100.000", "155.000"))
        self.assertEqual([row.get("data-lane") for row in drawn(self.root, "g")], self.model.lanes)
        for node in self.root.iter():
            self.assertNotIn(node.tag.split("}")[1], ("script", "image", "foreignObject", "use"))
            for name, value in node.attrib.items():
                self.assertFalse("href" in name or "url(" in value, (node.tag, name, value))
        self.assertIn("camsim session", self.root.find("svg:title", NS).text)

    def test_each_program_life_with_its_kill_and_restart(self):
        lives = [span(node) for node in drawn(self.root, "rect", data_lane="streamcast", data_kind="life")]
        self.assertEqual(lives, [("streamcast 126", 100.004, 125.0), ("streamcast 230", 125.3, 140.12),
                                 ("streamcast 300", 140.3, 150.1)])
        marks = [(node.get("data-kind"), node.get("data-label")) for node in drawn(self.root, "circle", data_lane="streamcast")]
        self.assertEqual(marks, [("killed", "streamcast 126 killed by signal 9"), ("restart", "restarted, pid 230")])
        self.assertEqual([span(node) for node in drawn(self.root, "rect", data_lane="buttond")], [("buttond 132", 100.006, 140.12)])

    def test_the_watchdog_arming_and_armed(self):
        arming = [span(node) for node in drawn(self.root, "rect", data_lane="watchdog", data_kind="arming")]
        self.assertEqual(arming, [("arming", 100.008, 120.008)])
        self.assertEqual([node.get("data-t") for node in drawn(self.root, "circle", data_kind="armed")], ["120.008"])

    def test_boots_reboots_and_power_offs_across_every_lane(self):
        lines = [(node.get("data-kind"), node.get("data-t"), node.get("data-label")) for node in drawn(self.root, "line")
                 if node.get("data-kind")]
        self.assertEqual(lines, [
            ("boot", "100.000", "boot 1"),
            ("reboot", "140.000", "reboot -f from buttond: factory reset (the reset key held) (boot 1 ends after 40.0 s)"),
            ("boot", "140.200", "boot 2"),
            ("poweroff", "150.000", "poweroff from camsim-op (boot 2 ends after 9.8 s); the camera stays off until reboot"),
        ])
        power = [(node.get("data-kind"), node.get("data-label")) for node in drawn(self.root, "rect", data_lane="power")]
        self.assertEqual(power, [("power-on", "boot 1"), ("power-on", "boot 2"), ("power-off", "off")])

    def test_key_leds_link_and_operations(self):
        self.assertEqual([span(node) for node in drawn(self.root, "rect", data_lane="key")], [("held 5.0 s", 130.0, 135.0)])
        leds = [(node.get("data-kind"), node.get("data-label"), node.get("data-start")) for node in
                drawn(self.root, "rect", data_lane="LED A")]
        self.assertEqual(leds, [("led-unset", "(unset, unset)", "100.000"), ("led-10", "(1, 0)", "112.011"),
                                ("led-unset", "(unset, unset)", "140.100")])
        link = [(node.get("data-kind"), node.get("data-start")) for node in drawn(self.root, "rect", data_lane="link")]
        self.assertEqual(link, [("link-up", "100.000"), ("link-down", "110.000")])
        # Overlapping ops, each with its own end.
        self.assertEqual([span(node) for node in drawn(self.root, "rect", data_lane="op")],
                         [("op ap_mode_open", 112.0, 117.0), ("op key_snap", 113.0, 114.0)])

    def test_drawn_within_the_axis(self):
        width = float(self.root.get("width"))
        for node in drawn(self.root, "rect"):
            if node.get("data-lane") is None:
                continue  # the page, the legend's swatches
            left = float(node.get("x"))
            self.assertTrue(timeline.LEFT <= left and left + float(node.get("width")) <= width - timeline.RIGHT + 1.6,
                            (node.get("data-lane"), node.get("data-label"), left, node.get("width")))

    def test_rebuilt_from_a_stream_log(self):
        with tempfile.TemporaryDirectory() as directory:
            stream = Path(directory) / "stream.log"
            stream.write_text("".join(v.line(record) + "\n" for record in records(SESSION + [(155.0, "session-ends", "quit")])))
            model = timeline.model_of(stream)
        self.assertEqual(model.end_reason, "quit")
        self.assertEqual([boot.ended_by for boot in model.boots][:1],
                         ["reboot -f from buttond: factory reset (the reset key held)"])


def busy_session():
    """A crowded session: restarts close together, overlapping ops, scripts
    and shell commands in bursts, the flag files, a 7 s boot among long
    ones, and reboots near the right edge, so that labels compete for room."""
    entries = [(1000.0, "boot", "1"), (1000.01, "arming", "83"), (1000.01, "start", "daemon", "83", "")]
    for index, name in enumerate(("mediahub.out", "streamcast", "dvrcore", "peerlink", "buttond", "lanbeacon", "boa")):
        entries.append((1000.02 + index / 100, "start", name, str(180 + index), ""))
    for round_ in range(6):
        t = 1030.0 + round_ * 4
        entries += [(t, "exit", "dvrcore", str(1299 + round_ if round_ else 182), "signal", "9"),
                    (t + 0.3, "start", "dvrcore", str(1300 + round_), ""),
                    (t + 0.2, "plat", "SystemCmd", "killall -9 dvrcore;echo dvrcore, `date` >> /mnt/nand/watchdog.log", "..."),
                    (t + 0.25, "plat", "SystemCmd", "ulimit -s 256;/usr/app/dvrcore&", "..."),
                    (t + 3.3, "out", f"the pid of dvrcore: {1300 + round_}")]
    entries += [
        (1060.0, "op-start", "501", "ap_mode_open"), (1060.5, "op-start", "502", "key_snap set_led_b_alternate"),
        (1061.0, "script", "hotspot.sh", "", "start"), (1061.1, "script", "udhcpd", "", "-f"), (1061.2, "script", "chimer", "", "2"),
        (1061.5, "op-end", "502", "0"), (1075.0, "op-end", "501", "1"),
        (1062.0, "plat", "setGpioValue", "84 1", "0"), (1062.0, "plat", "setGpioValue", "85 0", "0"),
        (1062.2, "plat", "setGpioValue", "84 0", "0"), (1062.2, "plat", "setGpioValue", "85 1", "0"),
        (1065.0, "control", "link", "down"), (1066.0, "link-test", "down"),
        (1070.0, "control", "cgireboot", ""), (1071.0, "control", "image", "on"), (1090.0, "control", "image", "off"),
        (1095.0, "key-pressed"), (1100.0, "key-released", "after 5 s"),
        (1100.2, "out", "sync;sleep 1;restore"), (1100.3, "script", "chimer", "", "4"),
        (1101.0, "power-request", "reboot", "reboot -f", "sh<buttond"), (1101.1, "ended", "reboot", "11 processes ended, /tmp cleared"),
        (1101.2, "boot", "2"), (1101.3, "arming", "90"),
        (1108.2, "control", "reboot", ""), (1108.2, "power-request", "reboot", "reboot -f", "sh"),
        (1108.3, "ended", "reboot", "8 processes ended, /tmp cleared"),
        (1108.4, "boot", "3"), (1108.5, "arming", "95"), (1109.0, "nostart", "boa", "0"),
        (1290.0, "exit", "mediahub.out", "400", "signal", "9"), (1293.0, "power-request", "reboot", "reboot -f", "daemon"),
        (1293.1, "ended", "reboot", "8 processes ended, /tmp cleared"), (1293.2, "boot", "4"),
        (1296.0, "op-start", "600", "key_poweroff"), (1296.5, "power-request", "poweroff", "poweroff", "sh<camsim-op"),
        (1296.6, "ended", "power off", "7 processes ended, /tmp cleared"),
    ]
    model = Model()
    for record in records(entries):
        model.feed(record)
    model.finish(1300.0, "quit")
    return model


def texts(root):
    return [(node.text, timeline.text_box(node)) for node in root.iter(f"{{{timeline.SVG}}}text")]


def overlap(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


class Labels(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = ET.fromstring(timeline.render(busy_session()))
        cls.texts = texts(cls.root)

    def test_ops_scripts_flags_the_reset_and_a_short_boot_labelled_in_the_picture(self):
        shown = [text for text, _ in self.texts]
        for wanted in ("op ap_mode_open (status 1)", "op key_snap set_led_b_alternate", "op key_poweroff",
                       "hotspot.sh start", "udhcpd -f", "chimer 2", "chimer 4", "cgireboot", "image",
                       "factory reset", "cannot start", "boot 2", "boot 3", "boot 4", "held 5.0 s"):
            self.assertIn(wanted, shown)
        self.assertTrue(any(text.startswith("killall -9 dvrcore;") for text in shown), shown)
        causes = [text for text in shown if "reboot -f from" in text or "poweroff from" in text]
        self.assertEqual(len(causes), 4, causes)
        self.assertTrue(all(not text.endswith("\u2026") for text in causes), causes)

    def test_no_text_over_another_or_under_a_mark_or_past_an_edge(self):
        width, height = float(self.root.get("width")), float(self.root.get("height"))
        for (one, a), (other, b) in itertools.combinations(self.texts, 2):
            self.assertFalse(overlap(a, b), (one, a, other, b))
        for node in self.root.iter(f"{{{timeline.SVG}}}circle"):
            cx, cy, r = (float(node.get(key)) for key in ("cx", "cy", "r"))
            for text, box in self.texts:
                self.assertFalse(overlap((cx - r, cy - r, cx + r, cy + r), box), (node.get("data-label"), text))
        for text, (left, top, right, bottom) in self.texts:
            self.assertTrue(left >= 2 and top >= 2 and right <= width - 2 and bottom <= height - 2, (text, left, right))

    def test_a_legend_entry_for_every_colour_and_mark_drawn(self):
        legend = {style for _, style, _ in timeline.LEGEND}
        drawn_kinds = {node.get("data-kind") for node in self.root.iter() if node.get("data-kind")}
        self.assertEqual(drawn_kinds - legend, set())
        every = {span.style for span in busy_session().spans} | {mark.style for mark in busy_session().marks}
        self.assertEqual(every - legend, set())


class Command(unittest.TestCase):
    def test_refuses_a_missing_input_and_the_events_file_in_one_line(self):
        with tempfile.TemporaryDirectory() as directory:
            folder = Path(directory)
            (folder / "events").write_text("1\t100.000\tboot\t1\n2\t100.004\tstart\tstreamcast\t126\t\n")
            (folder / "text.log").write_text("100.000 sim boot 1\n")
            (folder / "empty.log").write_text("")
            (folder / "stream.log").write_text("".join(v.line(record) + "\n" for record in records(
                SESSION + [(155.0, "session-ends", "quit")])))
            cases = [
                ([folder / "nosuch.log", folder / "out.svg"], 2, f"timeline.py: cannot read {folder}/nosuch.log: No such file or directory"),
                ([folder / "events", folder / "out.svg"], 2, f"timeline.py: {folder}/events is not a console stream: it has no line "
                 "of the console's own (the run's events? give the stream.log that --records keeps)"),
                ([folder / "text.log", folder / "out.svg"], 2, f"timeline.py: {folder}/text.log is not a console stream: line 1 "
                 "is not a record (SEQ, TIME, CLASS and its fields, a TAB apart)"),
                ([folder / "empty.log", folder / "out.svg"], 2, f"timeline.py: {folder}/empty.log is not a console stream: it is empty"),
                ([folder, folder / "out.svg"], 2, f"timeline.py: cannot read {folder}: Is a directory"),
                ([folder / "stream.log", folder / "no" / "out.svg"], 1, f"timeline.py: cannot write {folder}/no/out.svg: No such file or directory"),
                ([folder / "stream.log"], 2, "usage: camsim/console/timeline.py STREAM.log OUT.svg"),
                ([folder / "stream.log", folder / "out.svg"], 0, ""),
            ]
            for argv, status, message in cases:
                run = subprocess.run([sys.executable, "-B", timeline.__file__, *map(str, argv)], capture_output=True, text=True)
                self.assertEqual((run.returncode, run.stderr.strip(), run.stdout), (status, message, ""), argv)
            self.assertEqual(ET.parse(folder / "out.svg").getroot().tag, f"{{{timeline.SVG}}}svg")


def read_png(data):
    """(width, height, bytes a pixel, rows) of an 8-bit RGB or RGBA PNG, not interlaced."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, chunks, header = 8, [], None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(chunks))
    stride = width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride) if kind else ():
            a = line[i - step] if i >= step else 0
            b = previous[i]
            c = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 255
            else:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        previous = line
    return width, height, step, rows


FONT_FILE = Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")


def renderer():
    """rsvg-convert and the font the texts are placed for, installed (Debian's
    librsvg2-bin, fonts-dejavu-core) when one is missing and this runs as root."""
    missing = shutil.which("rsvg-convert") is None or not FONT_FILE.is_file()
    if missing and os.geteuid() == 0:
        packages = Path(__file__).resolve().parents[2] / "scripts/lib/packages.sh"
        subprocess.run(["bash", "-c", f'source "{packages}" && need_packages librsvg2-bin fonts-dejavu-core'],
                       check=True, stdout=subprocess.DEVNULL)
    return shutil.which("rsvg-convert") if FONT_FILE.is_file() else None


class Rendered(unittest.TestCase):
    """The picture as a real renderer draws it (with the font whose widths place the texts)."""

    @classmethod
    def setUpClass(cls):
        cls.converter = renderer()
        if cls.converter is None:
            raise unittest.SkipTest("rsvg-convert or DejaVu Sans is missing (Debian librsvg2-bin, fonts-dejavu-core; "
                                    "installed when run as root)")
        cls.svg = timeline.render(busy_session())
        cls.root = ET.fromstring(cls.svg)

    def png(self, svg):
        with tempfile.TemporaryDirectory() as directory:
            source, target = Path(directory) / "picture.svg", Path(directory) / "picture.png"
            source.write_text(svg)
            subprocess.run([self.converter, "-b", "white", "-o", str(target), str(source)], check=True)
            return read_png(target.read_bytes())

    def test_the_whole_picture_with_a_clear_margin(self):
        width, height, step, rows = self.png(self.svg)
        self.assertEqual((width, height), (int(self.root.get("width")), int(self.root.get("height"))))
        white = bytes([255]) * step
        for y, row in enumerate(rows):
            for x in range(width) if y < 2 or y >= height - 2 else (0, 1, width - 2, width - 1):
                self.assertEqual(bytes(row[x * step:(x + 1) * step]), white, (x, y))

    def test_every_text_drawn_within_its_box(self):
        # Only the texts, black: every pixel they ink lies in a box computed from the font's widths.
        only_text = self.svg.replace("</style>", "rect, circle, line { display: none; } text { fill: #000; }</style>")
        width, height, step, rows = self.png(only_text)
        boxes = [box for _, box in texts(self.root)]
        inked = outside = 0
        for y, row in enumerate(rows):
            near = [(left - 1, right + 1) for left, top, right, bottom in boxes if top - 1 <= y + 0.5 <= bottom + 1]
            for x in range(width):
                if row[x * step] < 200:
                    inked += 1
                    if not any(left <= x + 0.5 <= right for left, right in near):
                        outside += 1
        self.assertGreater(inked, 10000)
        self.assertEqual(outside, 0)


if __name__ == "__main__":
    unittest.main()
