"""Mutants of the product code, made by rule.

Every mutant is one edit of one source file: a span of the file's text and
the text that replaces it. Its id is a hash of the file, the line, the rule,
the original and the replacement text (and which of several equal edits on
that line it is), so the same code always gives the same mutants with the
same ids, in the same order.

The rules work on a masked copy of each file in which comments, string and
character literals, preprocessor lines and attributes are blanked out, so
no edit lands inside them; offsets in the masked copy are offsets in the
file.
"""

from __future__ import annotations

import dataclasses
import hashlib
import re
from pathlib import Path

# The code that ships: the programs and the stand-in for the platform library.
PRODUCT_DIRS = ("watchdog", "keyservice", "os", "platform_host")
# Test helpers among them, which are not product code.
TEST_HELPERS = {"platform_host/test_state_dir.h"}

RULES = ("ror", "aor", "const", "del", "swap", "neg")


@dataclasses.dataclass(frozen=True)
class Mutant:
    id: str
    file: str  # relative to the repository root
    line: int  # 1-based line of the edit's start
    rule: str
    start: int  # offsets into the file's text
    end: int
    original: str
    replacement: str

    def apply(self, text: str) -> str:
        return text[: self.start] + self.replacement + text[self.end :]

    def describe(self) -> str:
        return f"{one_line(self.original)} -> {one_line(self.replacement) or '(deleted)'}"


def one_line(text: str) -> str:
    return " ".join(text.split())


def product_files(root: Path) -> list[str]:
    files = []
    for folder in PRODUCT_DIRS:
        for path in sorted((root / folder).rglob("*")):
            rel = path.relative_to(root).as_posix()
            if path.suffix not in (".cpp", ".h") or rel in TEST_HELPERS:
                continue
            if path.stem.endswith("_test"):
                continue
            files.append(rel)
    return files


# --- masking

def mask(text: str) -> str:
    """The text with comments, literals, preprocessor lines and attributes
    replaced by blanks (newlines kept, so offsets and lines stay)."""
    out = list(text)
    i = 0
    n = len(text)
    line_start = True

    def blank(a: int, b: int) -> None:
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if line_start and c == "#":
            j = i
            while j < n and text[j] != "\n":
                j = j + 2 if text[j] == "\\" else j + 1
            blank(i, min(j, n))
            i = j
            continue
        if c == "\n":
            line_start = True
            i += 1
            continue
        if c in " \t":
            i += 1
            continue
        line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():
                i += 1  # a digit separator, as in 1'000
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            blank(i, j + 1)
            i = j + 1
        elif text.startswith("[[", i):
            j = text.find("]]", i)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif text.startswith("__attribute__", i):
            j = closing_paren(text, text.find("(", i))
            blank(i, j + 1)
            i = j + 1
        else:
            i += 1
    return "".join(out)


def closing_paren(code: str, open_at: int) -> int:
    """Offset of the ')' that closes the '(' at open_at, or -1."""
    depth = 0
    for k in range(open_at, len(code)):
        if code[k] == "(":
            depth += 1
        elif code[k] == ")":
            depth -= 1
            if depth == 0:
                return k
    return -1


# --- rules
# Each yields (rule, start, end, replacement): found in the masked code, the
# replacement made of the file's own text.

# Binary operators stand between blanks in this code base (clang-format), so
# a blank on each side tells them from template brackets, pointers and
# unary signs.
RELATIONAL = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}
ARITHMETIC = {"+": "-", "-": "+", "*": "/", "/": "*", "%": "*", "+=": "-=", "-=": "+="}
BINARY_RE = re.compile(r"(?<= )(<=|>=|==|!=|\+=|-=|<|>|\+|-|\*|/|%)(?= )")
INCREMENT_RE = re.compile(r"\+\+|--")
NUMBER_RE = re.compile(r"(?<![\w.])(0[xX][0-9a-fA-F]+|\d+)([uUlL]*)(?![\w.])")


def rule_operators(code: str, _text: str):
    for m in BINARY_RE.finditer(code):
        op = m.group(1)
        if op in RELATIONAL:
            yield "ror", m.start(), m.end(), RELATIONAL[op]
        else:
            yield "aor", m.start(), m.end(), ARITHMETIC[op]
    for m in INCREMENT_RE.finditer(code):
        yield "aor", m.start(), m.end(), "--" if m.group() == "++" else "++"


def rule_constants(code: str, _text: str):
    for m in NUMBER_RE.finditer(code):
        digits = m.group(1)
        if digits.lower().startswith("0x"):
            value, form = int(digits, 16), lambda v: f"0x{v:0{len(digits) - 2}X}"
        elif len(digits) > 1 and digits.startswith("0"):
            value, form = int(digits, 8), lambda v: f"0{v:o}"
        else:
            value, form = int(digits), str
        for changed in (value + 1, value - 1):
            if changed >= 0:
                yield "const", m.start(1), m.end(1), form(changed)


# A whole statement on one line that only has an effect: a call ("f(" with
# no blank, unlike "int (*f)()"), an assignment, an increment. Declarations,
# returns and jumps are left alone.
STATEMENT_RE = re.compile(
    r"^[ \t]*((?:\+\+|--)?[A-Za-z_][\w:]*(?:(?:\.|->)[A-Za-z_]\w*|\[[^\]]*\])*"
    r"(?:\(|\s*(?:=[^=]|\+=|-=)|\+\+|--)[^;{}]*;)[ \t]*$",
    re.M,
)
NOT_STATEMENTS = {"return", "break", "continue", "goto", "delete", "throw", "case", "default", "if", "for", "while",
                  "switch", "do", "else", "sizeof"}


def balanced(text: str) -> bool:
    return text.count("(") == text.count(")") and text.count("[") == text.count("]")


def statements(code: str):
    """(start, end) of each one-line effect statement."""
    for m in STATEMENT_RE.finditer(code):
        stmt = m.group(1)
        first = re.match(r"[+-]*([A-Za-z_]\w*)", stmt).group(1)
        if first in NOT_STATEMENTS or not balanced(stmt):
            continue
        yield m.start(1), m.end(1)


CONTROL_RE = re.compile(r"\b(if|while|for)\s*\(")


def controls(code: str):
    """(keyword, open paren, close paren) of each if, while and for."""
    for m in CONTROL_RE.finditer(code):
        open_at = m.end() - 1
        close_at = closing_paren(code, open_at)
        if close_at > 0:
            yield m.group(1), open_at, close_at


def rule_delete(code: str, _text: str):
    for start, end in statements(code):
        yield "del", start, end, ""
    # The body of a one-line if or loop: "if (x) call();" loses the call.
    for keyword, _, close_at in controls(code):
        line_end = code.find("\n", close_at)
        line_end = len(code) if line_end < 0 else line_end
        body = code[close_at + 1 : line_end]
        stripped = body.strip()
        if not stripped.endswith(";") or "{" in stripped or not balanced(stripped) or stripped == ";":
            continue
        if re.match(r"(if|for|while|else)\b", stripped):
            continue
        start = close_at + 1 + body.index(stripped)
        yield "del", start, start + len(stripped), "{}"


def rule_swap(code: str, text: str):
    spans = sorted(statements(code))
    for (a_start, a_end), (b_start, b_end) in zip(spans, spans[1:]):
        if code[a_end:b_start].count("\n") != 1 or code[a_end:b_start].strip():
            continue
        first, second = text[a_start:a_end], text[b_start:b_end]
        if first == second:
            continue
        yield "swap", a_start, b_end, second + text[a_end:b_start] + first


def rule_negate(code: str, text: str):
    for keyword, open_at, close_at in controls(code):
        if keyword == "for":
            continue
        inner = code[open_at + 1 : close_at]
        # An init-statement ("if (int x = f(); x != 0)") keeps its part.
        semicolon = inner.rfind(";")
        cond_start = open_at + 1 + (semicolon + 1 if semicolon >= 0 else 0)
        cond = code[cond_start:close_at]
        if not cond.strip() or looks_like_declaration(cond):
            continue
        start = cond_start + len(cond) - len(cond.lstrip())
        original = text[start:close_at]
        # "!f(x)" becomes "f(x)", not "!(!f(x))".
        if original.startswith("!") and "(" in original and closing_paren(original, original.index("(")) == len(original) - 1:
            yield "neg", start, close_at, original[1:]
        else:
            yield "neg", start, close_at, f"!({original})"


def looks_like_declaration(cond: str) -> bool:
    return re.match(r"\s*(const\s+)?[A-Za-z_][\w:<>]*\s*[*&]?\s*[A-Za-z_]\w*\s*=[^=]", cond) is not None


# --- the mutants of a file

def mutants_of(root: Path, rel: str) -> list[Mutant]:
    text = (root / rel).read_text()
    code = mask(text)
    found = []
    for gen in (rule_operators, rule_constants, rule_delete, rule_swap, rule_negate):
        for rule, start, end, replacement in gen(code, text):
            found.append((start, end, rule, text[start:end], replacement))
    found.sort(key=lambda f: (f[0], RULES.index(f[2]), f[1], f[4]))
    mutants = []
    seen: dict[tuple, int] = {}
    for start, end, rule, original, replacement in found:
        line = text.count("\n", 0, start) + 1
        key = (rel, line, rule, original, replacement)
        ordinal = seen.get(key, 0)
        seen[key] = ordinal + 1
        digest = hashlib.sha1("\0".join(map(str, key + (ordinal,))).encode()).hexdigest()[:10]
        mutants.append(Mutant(digest, rel, line, rule, start, end, original, replacement))
    return mutants


def all_mutants(root: Path) -> list[Mutant]:
    mutants = []
    for rel in product_files(root):
        mutants.extend(mutants_of(root, rel))
    ids = [m.id for m in mutants]
    assert len(ids) == len(set(ids)), "two mutants with one id"
    return mutants


def sample(mutants: list[Mutant], size: int) -> list[Mutant]:
    """Every Nth mutant in the order of their ids: about size of them."""
    ordered = sorted(mutants, key=lambda m: m.id)
    step = max(1, len(ordered) // size)
    return ordered[::step][:size]


if __name__ == "__main__":
    import collections
    import sys

    repo = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    every = all_mutants(repo)
    for m in every:
        print(f"{m.id} {m.file}:{m.line} {m.rule} {m.describe()}")
    print(len(every), dict(collections.Counter(m.rule for m in every)), file=sys.stderr)
    print(dict(collections.Counter(m.file for m in every)), file=sys.stderr)
