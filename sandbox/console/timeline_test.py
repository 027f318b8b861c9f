"""The session's picture: what it draws for a known session, checked in the
SVG itself (its lanes, spans, marks and lines), and that it is whole on its
own."""

import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import timeline  # noqa: E402
from model import Model  # noqa: E402

NS = {"svg": timeline.SVG}
SESSION = [
    (100.000, "sim", "boot 1"),
    (100.004, "sim", "start streamcast 126"),
    (100.005, "out", "streamcast: running, pid 126"),
    (100.006, "sim", "start buttond 132"),
    (100.007, "sim", "start daemon 133"),
    (100.008, "sim", "startup daemon 133 arming"),
    (110.000, "sim", "control link down"),
    (112.000, "sim", "control op ap_mode_open"),
    (112.010, "gpio", "82 1"),
    (112.011, "gpio", "83 0"),
    (117.000, "sim", "control op ended, status 0"),
    (125.000, "sim", "exit streamcast 126 signal 9"),
    (125.300, "sim", "start streamcast 230"),
    (128.300, "out", "the pid of streamcast: 230"),
    (130.000, "sim", "key pressed"),
    (135.000, "sim", "key released after 5 s"),
    (134.400, "out", "sync;sleep 1;restore"),
    (134.500, "sim", "chimer 4"),
    (140.000, "sim", "reboot reboot -f from sh<buttond"),
    (140.100, "gpio", "82 unset"),
    (140.100, "gpio", "83 unset"),
    (140.120, "sim", "reboot: 11 processes ended, /tmp cleared"),
    (140.200, "sim", "boot 2"),
    (140.300, "sim", "start streamcast 300"),
    (150.000, "sim", "poweroff poweroff from sh<camsim-op"),
    (150.100, "sim", "power off: 9 processes ended, /tmp cleared"),
]


def picture(entries):
    model = Model()
    for t, kind, text in sorted(entries, key=lambda entry: entry[0]):
        model.feed(t, kind, text)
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
        self.assertEqual([span(node) for node in drawn(self.root, "rect", data_lane="op")], [("op ap_mode_open", 112.0, 117.0)])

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
            stream.write_text("".join(f"{t:.3f} {kind} {text}\n" for t, kind, text in SESSION + [(155.0, "sim", "session ends: quit")]))
            model = timeline.model_of(stream)
        self.assertEqual(model.end_reason, "quit")
        self.assertEqual([boot.ended_by for boot in model.boots][:1],
                         ["reboot -f from buttond: factory reset (the reset key held)"])


if __name__ == "__main__":
    unittest.main()
