"""scripts/readme_links.py against a small tree: each kind of link that
resolves, and each kind that does not, with the line it reports."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import readme_links  # noqa: E402

README = """\
# Top

## The part two
[other](sub/README.md) and [its part](sub/README.md#details), [here](#the-part-two),
[web](https://example.org/x.md), `sub/README.md`, `build/report.md`, ![a picture](pic.svg)
```
[not a link](nowhere.md) `nowhere.md`
```
[gone](missing.md)
[no such part](sub/README.md#nothing)
`/elsewhere/contract.md`
[up and out](../../outside.md)
`sub/tool.sh` is there, `sub/gone.sh` moved away, `tool.sh` is a bare name
"""


class Links(unittest.TestCase):
    def test_a_tree_with_each_kind_of_link(self):
        with tempfile.TemporaryDirectory() as scratch:
            root = Path(scratch) / "repo"
            (root / "sub").mkdir(parents=True)
            (root / "README.md").write_text(README)
            (root / "pic.svg").write_text("<svg/>")
            (root / "sub" / "tool.sh").write_text("")
            (root / "sub" / "README.md").write_text("# Sub\n\n### Details\n[back](../README.md#top)\n")
            (root / "build").mkdir()
            (root / "build" / "README.md").write_text("[ignored](nowhere.md)\n")
            found = [line for readme in readme_links.readmes(root) for line in readme_links.broken(readme, root)]
            self.assertEqual(found, [
                "README.md:9: missing.md: no such file",
                "README.md:10: sub/README.md#nothing: no heading #nothing in sub/README.md",
                "README.md:11: /elsewhere/contract.md: outside the repository",
                "README.md:12: ../../outside.md: outside the repository",
                "README.md:13: sub/gone.sh: no such file",
            ])

    def test_the_repository_itself(self):
        self.assertEqual(readme_links.main([]), 0)


if __name__ == "__main__":
    unittest.main()
