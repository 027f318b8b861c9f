"""The paths of a run (camsim/core/run_paths), as the scripts of the host and
of the device read them too: PATHS maps each row's NAME to its path in the
device; host() is where the host sees one under /sim."""

from pathlib import Path

TABLE = Path(__file__).resolve().parent.parent / "core" / "run_paths"


def read(path=TABLE):
    paths = {}
    for number, line in enumerate(Path(path).read_text().splitlines(), 1):
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        if len(words) == 3 and words[0] == "path" and words[2].startswith("/"):
            paths[words[1]] = words[2]
        else:
            raise SystemExit(f"camera.sh: {path}:{number}: cannot read '{line}'")
    return paths


PATHS = read()


def in_run(name):
    """The path NAME relative to a run directory (sim/log/events)."""
    return PATHS[name].lstrip("/")


def host(run, name):
    """Where the host sees the path NAME in the run directory run."""
    return Path(run) / in_run(name)
