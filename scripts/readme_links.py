#!/usr/bin/env python3
"""Every link of every README.md in the project resolves: a relative link to
a file or directory of the repository (its #anchor to a heading there), an
anchor to a heading of the same file, and a document cited by its path in
a code span (`camsim/board/README.md`, from the README's folder or the repository's
top), and so is a source file cited by a path of a folder and a name
(`core/host.sh`). Web links are not fetched.

    scripts/readme_links.py [ROOT]      status 1 and one line per broken link
"""

import re
import sys
from pathlib import Path

LINK = re.compile(r"(?<!!)\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)|!\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^\s*(```|~~~)")
CITED = re.compile(r"`([^`\s]+\.md)(#[^`\s]*)?`")
# A source file named by its path in a code span (`core/host.sh`): a folder
# and a name with a source file's suffix, so moved files leave no stale path.
CITED_SOURCE = re.compile(r"`([\w.-]+(?:/[\w.-]+)*/[\w.-]+\.(?:sh|py|cpp|h|txt|inc|expected|json|cmake))`")
SKIPPED_DIRS = {"build", ".git", "node_modules"}


def anchor(heading):
    """The anchor a heading gets: lower case, punctuation dropped, blanks as dashes."""
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    found = set()
    inside = False
    for line in path.read_text(encoding="utf-8").splitlines():
        if FENCE.match(line):
            inside = not inside
        elif not inside and (heading := re.match(r"#{1,6}\s+(.*)", line)):
            found.add(anchor(heading.group(1)))
    return found


def links(path):
    """(line number, target, cited) of each link outside code blocks and code
    spans, and of each document a code span cites."""
    inside = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if FENCE.match(line):
            inside = not inside
            continue
        if inside:
            continue
        for found in LINK.finditer(re.sub(r"`[^`]*`", "", line)):
            yield number, found.group(1) or found.group(2), False
        for found in CITED.finditer(line):
            if found.group(1).startswith("build/"):
                continue  # a report the build writes, not a document of the repository
            yield number, found.group(1) + (found.group(2) or ""), True
        for found in CITED_SOURCE.finditer(line):
            if not found.group(1).startswith("build/"):
                yield number, found.group(1), True


def broken(readme, root):
    """Why each link of one README does not resolve."""
    for number, target, cited in links(readme):
        if re.match(r"[a-z][a-z0-9+.-]*:", target, re.IGNORECASE):
            continue  # a web or mail address
        place, _, fragment = target.partition("#")
        file = (readme.parent / place).resolve() if place else readme
        if cited and not file.exists() and not place.startswith("/"):
            file = (root / place).resolve()
        where = f"{readme.relative_to(root)}:{number}: {target}"
        if root.resolve() not in (file, *file.parents):
            yield f"{where}: outside the repository"
        elif not file.exists():
            yield f"{where}: no such file"
        elif fragment and file.suffix == ".md" and fragment not in anchors(file):
            yield f"{where}: no heading #{fragment} in {file.relative_to(root.resolve())}"


def readmes(root):
    for path in sorted(root.rglob("README.md")):
        if not SKIPPED_DIRS.intersection(path.relative_to(root).parts[:-1]):
            yield path


def main(argv):
    root = Path(argv[0] if argv else Path(__file__).resolve().parent.parent).resolve()
    problems = [line for readme in readmes(root) for line in broken(readme, root)]
    for line in problems:
        print(f"readme_links: {line}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
