"""Runs mutants of the product code against the unit suite.

Each worker has one copy of the tree and one build directory: a copy of the
host build (seen at the repository's own path through a private mount
namespace, in_view.sh), or, where namespaces cannot be had, a build of its
own with the host preset's settings. For each mutant the worker writes the
edit into its copy, rebuilds incrementally, and runs the unit tests of every
test program the rebuild relinked (a program the edit did not reach behaves
as before), e2e excluded, as ctest --preset host does. The original text goes
back before the worker edits another file.

A mutant that the host suite lets through runs again against the same tests
built with AddressSanitizer and UndefinedBehaviorSanitizer (the asan preset,
which the test command also runs): a read or write past a buffer often
changes no result, and only the sanitizers see it. Each worker copies that
build the first time it needs it.

Results: killed (a test failed), killed-asan (a test failed only under the
sanitizers), killed-by-build (it does not compile), timeout (a test ran past
its time: counted as detected), survived, or equivalent (listed in
equivalent.txt, with the reason; still run, so a listed mutant that a test
kills is reported).
"""

from __future__ import annotations

import argparse
import collections
import dataclasses
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no cache files beside the sources
sys.path.insert(0, str(Path(__file__).resolve().parent))
import mutants as mutgen  # noqa: E402

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
EQUIVALENT_LIST = HERE / "equivalent.txt"

# Per test. The longest unit test, the monitor thread beside the main
# thread's operations, runs 4 s and then waits for the thread's next command,
# which can take up to 50 s of real polls; it gives up after 60 s.
TEST_TIMEOUT_S = 100
# Per mutant, the whole ctest run; and one rebuild.
RUN_TIMEOUT_S = 300
BUILD_TIMEOUT_S = 900


@dataclasses.dataclass
class Outcome:
    mutant: mutgen.Mutant
    result: str  # killed, killed-asan, killed-by-build, timeout, survived
    tests: int  # unit tests run against it
    detail: str  # the failing test, the compiler's first error, ...
    seconds: float
    build_seconds: float = 0.0


def log(text: str) -> None:
    print(text, flush=True)


def run(cmd, *, cwd=None, timeout=None) -> tuple[int | None, str]:
    """Runs cmd in a process group of its own; (None, output) on timeout,
    after the whole group is ended."""
    proc = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            errors="replace", start_new_session=True)
    try:
        out, _ = proc.communicate(timeout=timeout)
        return proc.returncode, out
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate()
        return None, out


def read_equivalents() -> dict[str, str]:
    """id -> reason, from lines "ID  reason" ('#' starts a comment line)."""
    found = {}
    for number, line in enumerate(EQUIVALENT_LIST.read_text().splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        parts = line.split(None, 1)
        if len(parts) < 2:
            sys.exit(f"{EQUIVALENT_LIST.name}:{number}: an equivalent mutant needs a reason")
        found[parts[0]] = parts[1]
    return found


class Worker:
    def __init__(self, index: int, base: Path, isolated: bool):
        self.name = f"w{index}"
        self.dir = base / self.name
        self.copy = self.dir / "src"  # the worker's tree; its build is copy/build/host
        self.isolated = isolated
        # Where the worker's commands see its tree: the repository's own path
        # inside the namespace, else the copy itself.
        self.view = ROOT if isolated else self.copy
        self.edited: str | None = None
        # Per preset: test name -> the program it runs, as the view sees it.
        self.tests: dict[str, dict[str, str]] = {}

    def command(self, *cmd: str) -> list[str]:
        if self.isolated:
            return [str(HERE / "in_view.sh"), str(self.copy), str(ROOT), *cmd]
        return list(cmd)

    def prepare(self) -> None:
        if self.dir.exists():
            shutil.rmtree(self.dir)
        self.dir.mkdir(parents=True)
        shutil.copytree(ROOT, self.copy, symlinks=True, ignore=lambda d, names: (
            [n for n in names if n in ("build", ".git")] if Path(d) == ROOT else []))
        if self.isolated:
            (self.copy / "build").mkdir()
        self.prepare_build("host")

    def prepare_build(self, preset: str) -> None:
        """The worker's copy of build/<preset>, built unmutated, passing its
        unit tests, and the list of those tests."""
        if self.isolated:
            # cp keeps the times, so make finds the copy up to date. The
            # original text goes back first, so the copy matches it.
            self.restore()
            subprocess.run(["cp", "-a", str(ROOT / "build" / preset), str(self.copy / "build" / preset)], check=True)
        else:
            code, out = run(["cmake", "--preset", preset], cwd=self.copy)
            if code != 0:
                sys.exit(f"{self.name}: configuring {preset} failed:\n{out}")
        code, out = self.build(preset)
        if code != 0:
            sys.exit(f"{self.name}: the unmutated tree does not build ({preset}):\n{out[-3000:]}")
        code, out = self.ctest(preset, [])
        if code != 0:
            sys.exit(f"{self.name}: the unmutated tree fails its unit tests ({preset}):\n{out[-3000:]}")
        code, out = run(self.command("ctest", "--preset", preset, "--show-only=json-v1"), cwd=self.view)
        if code != 0:
            sys.exit(f"{self.name}: cannot list the tests ({preset}):\n{out[-3000:]}")
        listing = json.loads(out[out.index("{"):])
        # Only the test programs the build makes can link the product code;
        # a test run by an interpreter (the sandbox's Python tests) cannot.
        build_dir = str(self.view / "build" / preset) + "/"
        self.tests[preset] = {t["name"]: t["command"][0] for t in listing["tests"]
                              if t.get("command") and t["command"][0].startswith(build_dir)}

    def build(self, preset: str) -> tuple[int | None, str]:
        # One job per worker: -j N workers use N cores.
        return run(self.command("cmake", "--build", str(self.view / "build" / preset), "-j1"), cwd=self.view,
                   timeout=BUILD_TIMEOUT_S)

    def ctest(self, preset: str, names: list[str]) -> tuple[int | None, str]:
        cmd = ["ctest", "--preset", preset, "-j1", "--timeout", str(TEST_TIMEOUT_S), "--no-tests=error"]
        if preset != "host":
            cmd += ["-LE", "e2e"]  # as the host preset leaves them out
        if names:
            cmd += ["--stop-on-failure", "-R", "^(" + "|".join(re.escape(n) for n in names) + ")$"]
        return run(self.command(*cmd), cwd=self.view, timeout=RUN_TIMEOUT_S)

    def real(self, view_path: str) -> Path:
        return self.copy / Path(view_path).relative_to(self.view)

    def restore(self) -> None:
        if self.edited is not None:
            (self.copy / self.edited).write_text((ROOT / self.edited).read_text())
            self.edited = None

    def write_mutant(self, m: mutgen.Mutant) -> int:
        """Writes the mutant into the copy; returns the file's new time."""
        if self.edited != m.file:
            self.restore()
        path = self.copy / m.file
        path.write_text(m.apply((ROOT / m.file).read_text()))
        self.edited = m.file
        return path.stat().st_mtime_ns

    def try_mutant(self, m: mutgen.Mutant) -> Outcome:
        started = time.monotonic()
        written = self.write_mutant(m)
        built = started

        def outcome(result: str, tests: int, detail: str) -> Outcome:
            return Outcome(m, result, tests, detail, time.monotonic() - started, built - started)

        tests = 0
        for preset, killed in (("host", "killed"), ("asan", "killed-asan")):
            if preset not in self.tests:
                self.prepare_build(preset)
                written = self.write_mutant(m)
            code, out = self.build(preset)
            if preset == "host":
                built = time.monotonic()
            if code is None:
                return outcome("timeout", tests, f"the {preset} build ran past its time")
            if code != 0:
                return outcome("killed-by-build", tests, first_error(out))
            programs = self.tests[preset]
            relinked = {p for p in set(programs.values()) if self.real(p).stat().st_mtime_ns >= written}
            names = sorted(n for n, p in programs.items() if p in relinked)
            if not names:
                return outcome("survived", tests, "no unit test program links it")
            tests = max(tests, len(names))
            code, out = self.ctest(preset, names)
            if code is None or re.search(r"\*\*\*Timeout", out):
                return outcome("timeout", tests, failing_test(out) or "ctest ran past its time")
            if code != 0:
                return outcome(killed, tests, failing_test(out) or last_line(out))
        return outcome("survived", tests, "")


def first_error(out: str) -> str:
    for line in out.splitlines():
        if "error:" in line:
            return line.split("error:", 1)[1].strip()[:80]
    return last_line(out)


def failing_test(out: str) -> str:
    m = re.search(r"Test\s+#\d+: (\S+) \.+\s*(\*\*\*\w+|Failed|Subprocess \w+|Exception|Not Run)", out)
    return m.group(1) if m else ""


def last_line(out: str) -> str:
    lines = [line for line in out.splitlines() if line.strip()]
    return lines[-1][:80] if lines else ""


def namespaces_work(base: Path) -> bool:
    probe = base / "probe"
    probe.mkdir(parents=True, exist_ok=True)
    (probe / "marker").write_text("")
    code, _ = run([str(HERE / "in_view.sh"), str(probe), str(ROOT), "test", "-e", str(ROOT / "marker")], timeout=60)
    shutil.rmtree(probe)
    return code == 0


# --- the table

def cell(text: str) -> str:
    return text.replace("|", "\\|").replace("`", "'")


def report(outcomes: list[Outcome], equivalents: dict[str, str], title: str, wall: float, jobs: int) -> tuple[str, list]:
    rows = []
    counts = collections.Counter()
    gaps = []
    wrongly_listed = []
    for o in sorted(outcomes, key=lambda o: (o.mutant.file, o.mutant.line, o.mutant.rule, o.mutant.id)):
        m = o.mutant
        result, detail = o.result, o.detail
        if m.id in equivalents:
            if result == "survived":
                result, detail = "equivalent", equivalents[m.id]
            else:
                wrongly_listed.append(o)
        elif result == "survived":
            gaps.append(o)
        counts[result] += 1
        rows.append(f"| {m.id} | {m.file}:{m.line} | {m.rule} | `{cell(m.describe())}` | {result} | {o.tests} | "
                    f"{cell(detail)} |")
    total = len(outcomes)
    detected = counts["killed"] + counts["killed-asan"] + counts["killed-by-build"] + counts["timeout"]
    scored = total - counts["equivalent"]
    lines = [f"# Mutation run: {title}", "",
             "| id | where | rule | original -> mutant | result | tests | detail |",
             "|---|---|---|---|---|---|---|", *rows, "",
             "## Summary", "",
             "| figure | count |", "|---|---|",
             f"| mutants | {total} |",
             f"| killed by a test | {counts['killed']} |",
             f"| killed by a test under ASan+UBSan only | {counts['killed-asan']} |",
             f"| killed by the build | {counts['killed-by-build']} |",
             f"| timeout | {counts['timeout']} |",
             f"| equivalent | {counts['equivalent']} |",
             f"| survived | {counts['survived']} |",
             f"| score (detected / non-equivalent) | {detected}/{scored} "
             f"({100.0 * detected / scored if scored else 100.0:.1f} %) |",
             f"| wall time | {wall:.0f} s with {jobs} workers |", ""]
    if wrongly_listed:
        lines += ["Listed as equivalent but not surviving (remove them from equivalent.txt):", ""]
        lines += [f"- {o.mutant.id} {o.mutant.file}:{o.mutant.line}: {o.result}" for o in wrongly_listed]
        lines.append("")
    return "\n".join(lines), gaps


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    what = parser.add_mutually_exclusive_group(required=True)
    what.add_argument("--full", action="store_true", help="every mutant")
    what.add_argument("--sample", type=int, metavar="N", help="a fixed sample of about N mutants")
    what.add_argument("--ids", nargs="+", metavar="ID", help="these mutants only")
    what.add_argument("--list", action="store_true", help="list the mutants and stop")
    parser.add_argument("--rules", help="only these rules, comma-separated (with --full or --list)")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1, help="workers (default: nproc)")
    parser.add_argument("--report", type=Path, help="where the table goes (default: build/mutation/<run>.md)")
    parser.add_argument("--no-namespace", action="store_true", help="give each worker a build of its own")
    parser.add_argument("--keep", action="store_true", help="keep the workers' trees")
    args = parser.parse_args()

    every = mutgen.all_mutants(ROOT)
    equivalents = read_equivalents()
    known = {m.id for m in every}
    if args.rules:
        rules = args.rules.split(",")
        unknown_rules = set(rules) - set(mutgen.RULES)
        if unknown_rules:
            sys.exit(f"no such rule: {' '.join(sorted(unknown_rules))}")
        every = [m for m in every if m.rule in rules]
    stale = sorted(set(equivalents) - known)
    for mid in stale:
        log(f"warning: {EQUIVALENT_LIST.name} lists {mid}, which the code no longer gives")

    if args.list:
        for m in every:
            mark = " (equivalent)" if m.id in equivalents else ""
            print(f"{m.id} {m.file}:{m.line} {m.rule} {m.describe()}{mark}")
        return 0
    if args.full:
        chosen, title = every, "full"
    elif args.sample:
        chosen, title = mutgen.sample(every, args.sample), "sample"
    else:
        unknown = set(args.ids) - known
        if unknown:
            sys.exit(f"no such mutant: {' '.join(sorted(unknown))}")
        chosen, title = [m for m in every if m.id in set(args.ids)], "chosen"

    base = ROOT / "build" / "mutation"
    base.mkdir(parents=True, exist_ok=True)
    jobs = max(1, min(args.jobs, len(chosen)))
    isolated = not args.no_namespace and (ROOT / "build/host/CMakeCache.txt").exists() and namespaces_work(base)
    log(f"{len(chosen)} of {len(every)} mutants, {jobs} workers, "
        + ("each with a copy of build/host" if isolated else "each with a build of its own"))

    started = time.monotonic()
    workers = [Worker(i, base, isolated) for i in range(jobs)]
    with_errors = []

    def prepare(w: Worker) -> None:
        try:
            w.prepare()
        except SystemExit as e:
            with_errors.append(str(e))

    threads = [threading.Thread(target=prepare, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if with_errors:
        log("\n".join(with_errors))
        return 2
    log(f"workers ready after {time.monotonic() - started:.0f} s")

    todo: queue.Queue = queue.Queue()
    # By file, so a worker mostly edits the file it edited last.
    for m in sorted(chosen, key=lambda m: (m.file, m.line, m.id)):
        todo.put(m)
    outcomes: list[Outcome] = []
    lock = threading.Lock()

    def work(w: Worker) -> None:
        while True:
            try:
                m = todo.get_nowait()
            except queue.Empty:
                break
            try:
                o = w.try_mutant(m)
            except Exception as e:  # a worker that cannot go on fails the run, never shortens it
                with lock:
                    with_errors.append(f"{w.name}: {m.id} {m.file}:{m.line}: {type(e).__name__}: {e}")
                break
            with lock:
                outcomes.append(o)
                mark = " (listed equivalent)" if m.id in equivalents and o.result == "survived" else ""
                log(f"[{len(outcomes)}/{len(chosen)}] {m.id} {m.file}:{m.line} {m.rule} {m.describe()[:60]}: "
                    f"{o.result}{mark} ({o.build_seconds:.0f} s build, {o.seconds:.0f} s in all)")
        w.restore()

    threads = [threading.Thread(target=work, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = time.monotonic() - started
    if with_errors or len(outcomes) != len(chosen):
        log("\n".join(with_errors))
        log(f"the run is incomplete: {len(outcomes)} of {len(chosen)} mutants ran")
        return 2

    text, gaps = report(outcomes, equivalents, title, wall, jobs)
    out = args.report or base / f"{title}.md"
    out.write_text(text)
    log(text[text.index("## Summary"):])
    log(f"table: {out}")
    if not args.keep:
        for w in workers:
            shutil.rmtree(w.dir, ignore_errors=True)
    if gaps:
        log("surviving mutants not listed as equivalent:")
        for o in gaps:
            log(f"  {o.mutant.id} {o.mutant.file}:{o.mutant.line} {o.mutant.rule} {o.mutant.describe()}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
