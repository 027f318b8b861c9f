"""The console's checks of its outputs, made before anything boots."""

import tempfile
import unittest
from pathlib import Path

import console


class Outputs(unittest.TestCase):
    def test_outputs_refused_before_the_boot(self):
        with tempfile.TemporaryDirectory() as scratch:
            top = Path(scratch)
            (top / "used").mkdir()
            (top / "used" / "stream.log").write_text("")
            (top / "empty").mkdir()
            cases = (
                ({"records": top / "new" / "deeper"}, None),
                ({"records": top / "empty"}, None),
                ({"records": top / "used"}, f"--records {top}/used: the directory is not empty (two sessions' records would mix)"),
                ({"records": top / "used" / "stream.log"}, f"--records {top}/used/stream.log: not a directory"),
                ({"timeline": top / "x.svg"}, None),
                ({"timeline": top / "used" / "stream.log"}, None),
                ({"timeline": top / "gone" / "x.svg"}, f"--timeline {top}/gone/x.svg: {top}/gone is not a writable directory"),
                ({"timeline": top / "empty"}, f"--timeline {top}/empty: a directory, not a file"),
            )
            for given, refusal in cases:
                with self.subTest(given=given):
                    options = {"records": None, "timeline": None, **given}
                    self.assertEqual(console.unusable_output(options), refusal)
            self.assertFalse((top / "new").exists(), "a check makes no directory")


if __name__ == "__main__":
    unittest.main()
