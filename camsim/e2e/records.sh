# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154 # RECORD_*: read by the cases; $events: set by run.sh
# The end-to-end cases' questions about the event records (sim/log/events,
# sim/log/stamped), sourced by camsim/e2e/run.sh: each a thin wrapper over
# their one reader, camsim_records (camsim/core/host.sh). They read the
# run's $events and $CAMSIM_RUN, and end the case through its fail.
#
# A QUERY is "[--after SEQ] CLASS [FIELD=VALUE | FIELD~REGEX]...", the
# fields named as the reader's table names them (name, pid, args ...); a
# match is "SEQ TIME TEXT".

# The reader's status above 1 is a question it cannot answer: the case's own fault.
records_answered() {
    local rc=$1
    shift
    [ "$rc" -le 1 ] || fail "the records' reader cannot answer '$*' (status $rc)"
}

# What FILE holds of the QUERY's class (its last five), for a failure's message.
records_seen() {
    local file=$1
    shift
    local class=()
    [ "$1" = --after ] && class=("$1" "$2") && shift 2
    class+=("$1")
    camsim_records "$file" all "${class[@]}" 2>&1 | tail -n 5 | tr '\n' '|'
}

# expect_record FILE SECONDS WHAT QUERY...: waits for a matching record; its
# SEQ, TIME and line go into RECORD_SEQ, RECORD_TIME and RECORD_LINE.
RECORD_SEQ='' RECORD_TIME='' RECORD_LINE=''
expect_record() {
    local file=$1 seconds=$2 what=$3 rc=0
    shift 3
    RECORD_LINE=$(camsim_records "$file" wait "$seconds" "$@") || rc=$?
    records_answered "$rc" "$@"
    [ "$rc" = 0 ] ||
        fail "$what: no record '$*' in ${file#"$CAMSIM_RUN"/} within $seconds s (of its class: $(records_seen "$file" "$@"))"
    read -r RECORD_SEQ RECORD_TIME _ <<<"$RECORD_LINE"
}

# expect_event SECONDS WHAT QUERY...: expect_record of the events.
expect_event() {
    expect_record "$events" "$@"
}

# expect_no_event WHAT QUERY...: no event matches.
expect_no_event() {
    local what=$1 line
    shift
    line=$(first_record "$events" "$@")
    [ -z "$line" ] || fail "$what: unexpected record in ${events#"$CAMSIM_RUN"/}: $line"
}

# count_records FILE QUERY...: how many records match; count_events QUERY...
# of the events.
count_records() {
    local file=$1 rc=0
    shift
    camsim_records "$file" count "$@" || rc=$?
    records_answered "$rc" "$@"
}
count_events() { count_records "$events" "$@"; }

# first_record FILE QUERY...: the first matching record's line (none: nothing).
first_record() {
    local file=$1 rc=0
    shift
    camsim_records "$file" first "$@" || rc=$?
    records_answered "$rc" "$@"
}

# record_time FILE QUERY...: the device's time of the first matching record
# (when it happened, not when a case saw it); none: empty.
record_time() {
    local time
    read -r _ time _ <<<"$(first_record "$@")"
    echo "$time"
}
event_time() { record_time "$events" "$@"; }
stamped_time() { record_time "$CAMSIM_RUN$RUN_STAMPED" "$@"; }

# event_seq QUERY...: the SEQ of the first matching event; none: empty.
event_seq() {
    local seq
    read -r seq _ <<<"$(first_record "$events" "$@")"
    echo "$seq"
}

# expect_events_once WHAT <ROWS: each row a QUERY, its words "|"-separated,
# that exactly one event matches.
expect_events_once() {
    local row query n
    while IFS= read -r row; do
        IFS='|' read -r -a query <<<"$row"
        n=$(count_events "${query[@]}")
        [ "$n" = 1 ] || fail "$1: $n events '${query[*]}' (of its class: $(records_seen "$events" "${query[@]}"))"
    done
}

# record_field FILE FIELD QUERY...: that field of each matching record, one
# a line, read by the reader's own module (its command line shows the line,
# not the fields).
record_field() {
    local found rc=0
    found=$(
        "${CAMSIM_PYTHON:-python3}" -B - "$CAMSIM_DIR/console" "$@" 2>&1 <<'PY'
import sys

sys.path.insert(0, sys.argv[1])
import vocabulary

path, name, query = sys.argv[2], sys.argv[3], sys.argv[4:]
try:
    asked = vocabulary.question([path, "all", *query])
except (vocabulary.Refused, IndexError) as why:
    sys.exit(why)
names = vocabulary.CLASSES[asked.klass].fields
if name not in names:
    sys.exit(f"class {asked.klass} has no field '{name}'")
for record in vocabulary.Reader(asked.path).new_records():
    if asked.matches(record):
        print(record.fields[names.index(name)])
PY
    ) || rc=$?
    [ "$rc" = 0 ] || fail "the records' reader cannot answer '${*:3}' for its $2: $found"
    [ -z "$found" ] || printf '%s\n' "$found"
}
event_field() { record_field "$events" "$@"; }

# expect_whole_records WHAT: every line of the events and the stamped records
# is a record, and their SEQs, one counter for both files, run 1, 2, 3 ...
# without a gap or a repeat, each file in its order. Up to the last SEQ of
# the file read first: a record written since may lie in the other.
expect_whole_records() {
    local complaint
    complaint=$(
        "${CAMSIM_PYTHON:-python3}" -B - "$CAMSIM_DIR/console" "$events" "$CAMSIM_RUN$RUN_STAMPED" <<'PY'
import sys
from pathlib import Path

sys.path.insert(0, sys.argv[1])
import vocabulary

files = [(path, vocabulary.read_lines(Path(path).read_bytes())) for path in sys.argv[2:]]
seqs = []
for path, records in files:
    for record in records:
        if record.klass == "malformed":
            print(f"{path}: not a record: {record.text!r}")
    order = [record.seq for record in records if record.klass != "malformed"]
    if order != sorted(order):
        print(f"{path}: SEQs out of order: {order}")
    seqs += order
upto = max([record.seq for record in files[0][1]], default=0)
seen = sorted(seq for seq in seqs if seq <= upto)
if seen != list(range(1, upto + 1)):
    print(f"SEQs 1 to {upto}: a gap or a repeat: {seen}")
PY
    ) || fail "$1: the records could not be read: $complaint"
    [ -z "$complaint" ] || fail "$1: $complaint"
}
