"""What a session keeps when its flags ask: the run's records, the stream and
the picture. Each says on standard error why it could not be written, and
answers whether it was."""

import sys
import time
from pathlib import Path

import records as recs
import timeline
import vocabulary


def keep_records(run_dir, target):
    try:
        recs.copy_records(run_dir, target)
        return True
    except OSError as why:
        print(f"camera.sh: cannot copy the records: {why}", file=sys.stderr)
        return False


def keep_stream(target, stream):
    """The stream's records (the console's own among them) as the run's records are, one a line."""
    try:
        target.mkdir(parents=True, exist_ok=True)
        (target / "stream.log").write_text("".join(vocabulary.line(record) + "\n" for record in stream))
        return True
    except OSError as why:
        print(f"camera.sh: cannot write the stream into {target}: {why}", file=sys.stderr)
        return False


def keep_timeline(path, model, output):
    try:
        Path(path).write_text(timeline.render(model))
        output.show(time.time(), "sim", f"timeline: {path}")
        return True
    except OSError as why:
        print(f"camera.sh: cannot write the timeline {path}: {why}", file=sys.stderr)
        return False
