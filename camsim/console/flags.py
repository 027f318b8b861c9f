"""The console's flags, and its checks of the outputs they ask for, made
before anything boots."""

import os
import subprocess
import textwrap
from pathlib import Path

from controls import CAMSIM_DIR
from text import escaped

PROJECT = CAMSIM_DIR.parent

def backend_settings():
    """Every folder of the simulator whose backend.sh makes it a backend, with
    what its CAMSIM_BACKEND_ABOUT says of it and the variable its
    CAMSIM_BACKEND_ARGUMENT names (its flag then takes a value, exported
    as that variable; None for a flag alone); the default first."""
    found = {}
    for script in sorted(CAMSIM_DIR.glob("*/backend.sh")):
        settings = {"CAMSIM_BACKEND_ABOUT": "", "CAMSIM_BACKEND_ARGUMENT": None}
        for line in script.read_text().splitlines():
            name, equals, value = line.partition("=")
            if equals and name in settings:
                settings[name] = value.strip("\"'") or None
        found[script.parent.name] = (settings["CAMSIM_BACKEND_ABOUT"] or "", settings["CAMSIM_BACKEND_ARGUMENT"])
    return dict(sorted(found.items(), key=lambda item: item[0] != DEFAULT_BACKEND))


def backends():
    """Every backend with the line its CAMSIM_BACKEND_ABOUT says of it; the default first."""
    return {name: about for name, (about, _) in backend_settings().items()}


DEFAULT_BACKEND = "namespace"
# What a backend's flag that takes a value calls it.
ARGUMENT = "TARGET"


def backend_flag(name, argument):
    return f"--{name}" + (f" {ARGUMENT}" if argument else "")


def usage_line():
    """The usage's first line, wrapped at 80 columns under its first flag."""
    groups = [f"[{backend_flag(name, argument)}]"
              for name, (_, argument) in backend_settings().items() if name != DEFAULT_BACKEND]
    groups += ["[--timeline FILE.svg]", "[--records DIR]", "[--no-build]"]
    # A group's own blanks do not break: a flag stays with its value.
    joined = " ".join(group.replace(" ", "\0") for group in groups)
    start = "usage: camsim/camera.sh "
    return textwrap.fill(joined, 80, initial_indent=start, subsequent_indent=" " * len(start),
                         break_on_hyphens=False, break_long_words=False).replace("\0", " ")


def backend_lines():
    lines = ""
    for name, (about, argument) in backend_settings().items():
        if name == DEFAULT_BACKEND:
            continue
        same = f"CAMSIM_BACKEND={name}" + (f" {argument}={ARGUMENT}" if argument else "")
        lines += f"  {backend_flag(name, argument):<19}{about}\n{'':21}(the same as {same})\n"
    return lines


USAGE = """\
{usage}
       camsim/camera.sh --help | --version

Boots the simulated camera in a device sandbox, shows what happens in it as
one stream in time order, and takes commands, one a line, on standard input
(a script works as well as a keyboard). The end of the input, quit or Ctrl-C
ends the session: every process of the sandbox ends and its directories go.

{backends}  --timeline FILE    at the end, a picture of the session: each program's
                     life, the watchdog, reboots, key, LEDs, link (SVG)
  --records DIR      at the end, the run's records copied into DIR, with the
                     stream (stream.log) and the picture (timeline.svg)
  --no-build         the programs as they are built, without a build first
  -h, --help         this text
  --version          the console's version
""".format(usage=usage_line(), backends=backend_lines())

EXAMPLE = """\
example:
  printf 'sleep 22\\nkill streamcast\\nsleep 5\\nhold 5\\nsleep 12\\nstatus\\nquit\\n' |
      ./camsim/camera.sh --timeline /tmp/session.svg

records: while a session runs, its records are in $TMPDIR/camsim.XXXXXX
  (sim/log/events, sim/log/stamped, sim/log/console.log, sim/platform/journal
  and calls, nand/watchdog.log, on the board sim/log/nand-watchdog.log ...:
  camsim/README.md); they go at its end unless --records keeps them.
environment: CAMSIM_BUILD (the build directory, build/host by default),
  CAMSIM_BACKEND ({names}){arguments}, TMPDIR,
  NO_COLOR. As root, missing Debian packages are installed first.
""".format(names=" or ".join(backends()),
           arguments="".join(f", {argument}" for _, argument in backend_settings().values() if argument))

class Usage(Exception):
    pass


def parse_flags(argv):
    """The options the flags ask for; "environment" holds what the device's
    session is given besides CAMSIM_BACKEND (a backend flag's value)."""
    settings = backend_settings()
    options = {"backend": os.environ.get("CAMSIM_BACKEND") or DEFAULT_BACKEND, "timeline": None, "records": None,
               "build": True, "environment": {}}
    arguments = list(argv)
    while arguments:
        flag = arguments.pop(0)
        value = None
        if flag.startswith("--") and "=" in flag:
            flag, value = flag.split("=", 1)
        name = flag[2:] if flag.startswith("--") else None
        if flag in ("-h", "--help"):
            options["help"] = True
        elif flag == "--version":
            options["version"] = True
        elif name in settings and name != DEFAULT_BACKEND and settings[name][1] is None and value is None:
            options["backend"] = name
        elif name in settings and name != DEFAULT_BACKEND and settings[name][1] is not None:
            if value is None:
                if not arguments:
                    raise Usage(f"{flag} needs a {ARGUMENT}")
                value = arguments.pop(0)
            if not value:
                raise Usage(f"{flag} needs a {ARGUMENT}, not an empty word")
            options["backend"] = name
            options["environment"] = {settings[name][1]: value}
        elif flag == "--no-build":
            options["build"] = False
        elif flag in ("--timeline", "--records"):
            if value is None:
                if not arguments:
                    raise Usage(f"{flag} needs a {'FILE' if flag == '--timeline' else 'DIR'}")
                value = arguments.pop(0)
            options[flag[2:]] = Path(value).resolve()
        elif flag.startswith("-"):
            raise Usage(f"unknown option '{escaped(flag)}'")
        else:
            raise Usage(f"no arguments are taken, got '{escaped(flag)}' (commands come on standard input)")
    if options["backend"] not in settings:
        raise Usage(f"unknown backend '{escaped(options['backend'])}' in CAMSIM_BACKEND ({' or '.join(settings)})")
    # A backend whose flag takes a value has it from the flag or the environment.
    argument = settings[options["backend"]][1]
    if argument and not options["environment"] and not os.environ.get(argument):
        flag = backend_flag(options["backend"], argument)
        raise Usage(f"the {options['backend']} backend needs {flag} (or {argument})")
    return options


def unusable_output(options):
    """Why an output asked for cannot be written, found before anything boots; else None."""
    records, picture = options["records"], options["timeline"]
    if records is not None and records.exists():
        if not records.is_dir():
            return f"--records {records}: not a directory"
        if any(records.iterdir()):
            return f"--records {records}: the directory is not empty (two sessions' records would mix)"
    if records is not None and not writable_directory(records):
        return f"--records {records}: cannot create it (its parent is not a writable directory)"
    if picture is not None:
        if picture.is_dir():
            return f"--timeline {picture}: a directory, not a file"
        # The picture's directory is not made for it.
        if not (picture.parent.is_dir() and os.access(picture.parent, os.W_OK | os.X_OK)):
            return f"--timeline {picture}: {picture.parent} is not a writable directory"
        if picture.exists() and not os.access(picture, os.W_OK):
            return f"--timeline {picture}: not writable"
    return None


def writable_directory(path):
    """PATH is, or could be made as, a directory this user can write into."""
    while not path.exists():
        if path.parent == path:
            return False
        path = path.parent
    return path.is_dir() and os.access(path, os.W_OK | os.X_OK)


def version():
    try:
        found = subprocess.run(["git", "-C", str(PROJECT), "describe", "--always", "--dirty"],
                               capture_output=True, text=True, check=True, timeout=10)
        return found.stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return "unknown"
