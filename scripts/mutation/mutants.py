"""Mutants of the product code, made by rule.

Every mutant is one edit of one source file: a span of the file's text and
the text that replaces it. Its id is a hash of the file, the rule, the text
of the statement the edit lies in and the original and replacement text, all
without comments and blanks (and which of several equal edits of equal
statements it is), so the same code always gives the same mutants with the
same ids, in the same order, however it is laid out.

The rules work on a masked copy of each file in which comments, string and
character literals, preprocessor lines and attributes are blanked out, so
no edit lands inside them but the str rule's, which edits the literals the
mask found; offsets in the masked copy are offsets in the file.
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

RULES = ("ror", "aor", "const", "del", "swap", "neg", "call", "str", "ret", "reread")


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

def mask(text: str, literals: list | None = None, comments_only: bool = False) -> str:
    """The text with comments, literals, preprocessor lines and attributes
    replaced by blanks (newlines kept, so offsets and lines stay). The
    (start, end) of each string literal, quotes included, go to literals;
    with comments_only, only the comments are blanked."""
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
            if not comments_only:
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
            if c == '"' and literals is not None:
                literals.append((i, j + 1))
            if not comments_only:
                blank(i, j + 1)
            i = j + 1
        elif text.startswith("[[", i) and not comments_only:
            j = text.find("]]", i)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif text.startswith("__attribute__", i) and not comments_only:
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


# A C library call, flag or stream replaced by its sibling: the same shape,
# another meaning, so the edit compiles and only a test of the real call
# can tell. Both ways where both occur.
SIBLINGS = {
    "localtime": "gmtime", "gmtime": "localtime",
    "F_OK": "X_OK", "X_OK": "F_OK",
    "stdout": "stderr", "stderr": "stdout",
    "sleep": "usleep", "usleep": "sleep",
    "os_sleep": "os_usleep", "os_usleep": "os_sleep",
    "os_printf": "os_eprintf", "os_eprintf": "os_printf",
    "os_puts": "os_perror", "os_perror": "os_puts",
    "O_RDONLY": "O_WRONLY", "O_WRONLY": "O_RDONLY",
    "O_APPEND": "O_TRUNC", "O_TRUNC": "O_APPEND",
    "memchr": "memrchr", "memrchr": "memchr",
    "strchr": "strrchr", "strrchr": "strchr",
    "tm_sec": "tm_min", "tm_min": "tm_hour", "tm_hour": "tm_min",
}
SIBLING_RE = re.compile(r"(?<![\w.])(?:" + "|".join(sorted(SIBLINGS, key=len, reverse=True)) + r")(?!\w)")


def rule_call(code: str, _text: str):
    for m in SIBLING_RE.finditer(code):
        yield "call", m.start(), m.end(), SIBLINGS[m.group()]


# One character of a string literal: the last one dropped, the first letter
# or digit changed. Escapes count as one character; printf conversions are
# left whole (a broken one fails the build, which says nothing of the tests).
STRING_UNIT_RE = re.compile(r"\\(?:x[0-9a-fA-F]+|[0-7]{1,3}|.)|%[-+ #0]*\d*(?:\.\d+)?(?:hh|h|ll|l|z|j|t)?[a-zA-Z%]|.",
                            re.S)


def changed_char(c: str) -> str:
    if c.isdigit():
        return str((int(c) + 1) % 10)
    if c.isalpha():
        return c.swapcase()
    return "_" if c != "_" else "-"


def rule_string(_code: str, text: str, literals: list):
    for start, end in literals:
        if re.search(r"\bextern\s*$", text[max(0, start - 20):start]):
            continue  # extern "C": a language linkage, not a text
        units = [(start + 1 + m.start(), start + 1 + m.end()) for m in STRING_UNIT_RE.finditer(text[start + 1:end - 1])]
        plain = [u for u in units if not text[u[0]] == "%" or text[u[0]:u[1]] == "%%"]
        if plain:
            a, b = plain[-1]
            yield "str", a, b, ""
        for a, b in plain:
            c = text[a:b]
            if len(c) == 1 and c.isalnum():
                yield "str", a, b, changed_char(c)
                break
        else:
            for a, b in plain:
                if len(text[a:b]) == 1:
                    yield "str", a, b, changed_char(text[a:b])
                    break


# A returned value replaced by 0 and by -1 (a bool gets false, true; a
# pointer only the null pointer).
RETURN_RE = re.compile(r"\breturn\s+([^;]+?)\s*;")


def rule_return(code: str, text: str):
    for m in RETURN_RE.finditer(code):
        value = text[m.start(1):m.end(1)]
        if value in ("nullptr", "NULL") or "::k" in value:
            continue  # no pointer or enumerator is -1
        for replacement in ("0", "-1"):
            if value == replacement or (value == "false" and replacement == "0"):
                continue
            if replacement == "-1" and value in ("true", "false"):
                continue
            yield "ret", m.start(1), m.end(1), replacement


# A read of a shared value that is read again later in the same block: the
# later read takes the first one's value. The first read moves into a local
# just before its statement, and both reads use it. Shared values are those
# another thread, process or the platform may change: the calls that read
# them, and the platform's system-information record.
SHARED_READ_RE = re.compile(
    r"(?<![\w.>])(?:(?:get|wifi_enable_now|os_time|os_access|getGpioValue|Wifi_ConnStatus_Parse|read_int_file"
    r"|radio_is_ready|__atomic_load_n)\s*\(|sys_info->\w)")
STATEMENT_STARTS_BAD = re.compile(r"\s*(else|case|default|return)\b|\s*$")


def shared_reads(code: str):
    """(start, end) of each shared read in the masked code."""
    for m in SHARED_READ_RE.finditer(code):
        start = m.start()
        if code[m.end() - 1] == "(":
            close_at = closing_paren(code, m.end() - 1)
            if close_at > 0:
                yield start, close_at + 1
        else:
            j = m.end() - 1
            while j < len(code) and (code[j].isalnum() or code[j] == "_"):
                j += 1
            if code[j:j + 1] != "(":  # a method call is not a read
                yield start, j


def depths(code: str):
    """Brace and paren depth before each offset."""
    brace, paren = [0] * (len(code) + 1), [0] * (len(code) + 1)
    b = p = 0
    for k, c in enumerate(code):
        brace[k], paren[k] = b, p
        b += (c == "{") - (c == "}")
        p += (c == "(") - (c == ")")
    brace[len(code)], paren[len(code)] = b, p
    return brace, paren


def rule_reread(code: str, text: str):
    brace, paren = depths(code)
    reads = list(shared_reads(code))
    key = [re.sub(r"\s+", "", text[a:b]) for a, b in reads]
    for j, (a2, b2) in enumerate(reads):
        for i in range(j):
            a1, b1 = reads[i]
            if key[i] != key[j] or brace[a1] == 0 or a2 < b1:
                continue
            # The statement of the first read: after the last ';', '{' or
            # '}' outside any parenthesis.
            s = a1
            while s > 0 and not (code[s - 1] in "{}" or (code[s - 1] == ";" and paren[s - 1] == 0)):
                s -= 1
            if STATEMENT_STARTS_BAD.match(code[s:a1]) or min(brace[s:a2 + 1]) < brace[s]:
                continue
            blanks = len(code[s:a1]) - len(code[s:a1].lstrip())
            lead = text[s:s + blanks]
            yield ("reread", s, b2, f"{lead}const auto reread_first = {text[a1:b1]};{lead or ' '}"
                   f"{text[s + blanks:a1]}reread_first{text[b1:a2]}reread_first")
            break


# --- the mutants of a file

def statement_around(code: str, start: int, end: int) -> tuple[int, int]:
    """The statement (or the head of a block) an edit lies in: from after
    the last ';', '{' or '}' before it to the next one at or after its end."""
    before = max(code.rfind(c, 0, start) for c in ";{}") + 1
    after = [k for k in (code.find(c, max(start, end - 1)) for c in ";{}") if k >= 0]
    return before, (min(after) + 1 if after else len(code))


def squeeze(text: str) -> str:
    return "".join(text.split())


def mutants_of(root: Path, rel: str) -> list[Mutant]:
    text = (root / rel).read_text()
    literals: list = []
    code = mask(text, literals)
    uncommented = mask(text, comments_only=True)
    found = []
    gens = [rule_operators, rule_constants, rule_delete, rule_swap, rule_negate, rule_call, rule_return, rule_reread,
            lambda c, t: rule_string(c, t, literals)]
    for gen in gens:
        for rule, start, end, replacement in gen(code, text):
            found.append((start, end, rule, text[start:end], replacement))
    found.sort(key=lambda f: (f[0], RULES.index(f[2]), f[1], f[4]))
    mutants = []
    seen: dict[tuple, int] = {}
    for start, end, rule, original, replacement in found:
        line = text.count("\n", 0, start) + 1
        # The key names the edit by the text around it, not by its place:
        # the statement it lies in, without comments or blanks, so that
        # reformatting or an edit elsewhere in the file keeps every id. Equal
        # edits of equal statements are told apart by their order.
        around = statement_around(code, start, end)
        key = (rel, rule, squeeze(uncommented[around[0]:around[1]]), squeeze(original), squeeze(replacement))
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
