#!/usr/bin/env bash
# The cases' and the reliability runs' questions about the event records
# (camsim/e2e/records.sh, reliability/lib/rel.sh), asked of hand-written
# records: each question's answer, or its failure's message, in order.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
project=$(dirname "$(dirname "$here")")
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

# shellcheck source=reliability/lib/rel.sh
source "$project/reliability/lib/rel.sh"
# shellcheck source=camsim/e2e/records.sh
source "$here/records.sh"
# A failure ends the question it was asked in (a subshell), with its message.
# shellcheck disable=SC2317 # called by the helpers under test
fail() {
    echo "FAIL: $*"
    exit 1
}
# shellcheck disable=SC2317 # called by the helpers under test
rel_fail() {
    echo "FAILED: $*"
    exit 1
}

CAMSIM_RUN=$work/run
events=$CAMSIM_RUN$RUN_EVENTS
mkdir -p "$CAMSIM_RUN$RUN_LOG"
# records FILE: one record a line from "|"-separated words, TAB-separated.
records() { tr '|' '\t' >>"$1"; }
records "$events" <<'EOF'
1|100.000|boot|1
2|100.500|start|streamcast|41|
4|101.000|arming|57
6|102.000|exit|streamcast|41|signal|9
7|102.100|start|streamcast|63|
8|102.200|power-request|reboot|reboot -f|sh<daemon
9|103.000|boot|2
10|103.500|arming|88
11|104.000|script|hotspot.sh|90|Quorvexa
12|104.100|script|chimer||4
14|104.200|control|wifi_enable|1
15|104.300|key-released|after 0.3 s
EOF
records "$CAMSIM_RUN$RUN_STAMPED" <<'EOF'
3|100.900|out|the pid of streamcast: 41
5|101.200|shell|daemon|57|ulimit -s 256;/usr/app/bin/streamcast&
13|104.150|plat|setGpioValue|83 1|-1
EOF

# Each question in a shell of its own: what it printed, then its status.
asked() {
    (eval "$1") 2>/dev/null
    echo "-> $?"
}
trace=$(
    asked 'expect_event 0 "the second boot" boot n=2; echo "$RECORD_SEQ $RECORD_TIME"'
    asked 'expect_event 0 "its watchdog" --after 9 arming; echo "$RECORD_LINE"'
    asked 'expect_event 0 "the third boot" boot n=3'
    asked 'expect_record "$CAMSIM_RUN$RUN_STAMPED" 0 "the plat line" plat call=setGpioValue "args=83 1" result=-1; echo "$RECORD_LINE"'
    asked 'expect_no_event "a power-off" power-request action=poweroff'
    asked 'expect_no_event "a reboot" power-request action=reboot'
    asked 'count_events start name=streamcast args='
    asked 'count_events boot nosuch=1'
    asked 'event_time exit name=streamcast pid=41 how=signal n=9'
    asked 'event_time boot n=3'
    asked "event_seq power-request action=reboot command='reboot -f' 'chain~^(sh<)?daemon\$'"
    asked "stamped_time shell program=daemon 'command=ulimit -s 256;/usr/app/bin/streamcast&'"
    asked "stamped_time out 'text=the pid of streamcast: 41'"
    asked "event_field pid script program=hotspot.sh 'pid~^[0-9]+\$'"
    asked 'event_field nosuch script'
    asked "expect_events_once 'the controls' <<<'control|name=wifi_enable|rest=1
key-released|remark=after 0.3 s'"
    asked "expect_events_once 'the starts' <<<'start|name=streamcast'"
    asked 'expect_whole_records "the records"'
    asked 'rel_expect_event 0 "its watchdog" --after 9 arming; echo "$RECORD_SEQ $RECORD_TIME"'
    asked 'rel_expect_event 0 "boot 3" boot n=3'
    asked 'rel_count_events arming'
    asked 'rel_last_seq start name=streamcast'
    asked 'rel_last_seq boot n=3'
    asked 'rel_event_time boot n=2'
)
expected=$(
    cat <<'EOF'
9 103.000
-> 0
10 103.500 startup daemon 88 arming
-> 0
FAIL: the third boot: no record 'boot n=3' in sim/log/events within 0 s (of its class: 1 100.000 boot 1|9 103.000 boot 2|)
-> 1
13 104.150 setGpioValue 83 1 = -1
-> 0
-> 0
FAIL: a reboot: unexpected record in sim/log/events: 8 102.200 reboot reboot -f from sh<daemon
-> 1
2
-> 0
FAIL: the records' reader cannot answer 'boot nosuch=1' (status 2)
-> 1
102.000
-> 0

-> 0
8
-> 0
101.200
-> 0
100.900
-> 0
90
-> 0
FAIL: the records' reader cannot answer 'field nosuch script' (status 2)
-> 1
-> 0
FAIL: the starts: 2 events 'start name=streamcast' (of its class: 2 100.500 start streamcast 41|7 102.100 start streamcast 63|)
-> 1
-> 0
10 103.500
-> 0
FAILED: boot 3: no event 'boot n=3' within 0 s
-> 1
2
-> 0
7
-> 0
0
-> 0
103.000
-> 0
EOF
)
status=0
diff <(echo "$expected") <(echo "$trace") || status=1

# Records that are not whole: a line that is no record, SEQs out of order,
# one missing and one twice; SEQs past the last of the events may still come.
bad_run() {
    mkdir -p "$work/$1$RUN_LOG"
    records "$work/$1$RUN_EVENTS" <<<"$2"
    records "$work/$1$RUN_STAMPED" <<<"$3"
}
bad_run torn $'1|100.000|boot|1\nboot 2\n2|100.100|arming|57' '3|100.200|log|x'
bad_run order $'2|100.000|boot|1\n1|100.100|arming|57' '4|100.200|log|x'
bad_run gap $'1|100.000|boot|1\n2|100.100|arming|57\n4|100.200|key-pressed' $'2|100.050|log|x\n6|100.300|log|y'
trace=$(
    for run in torn order gap; do
        asked "CAMSIM_RUN=$work/$run; events=\$CAMSIM_RUN\$RUN_EVENTS; expect_whole_records $run"
    done
)
expected=$(
    cat <<EOF
FAIL: torn: $work/torn/sim/log/events: not a record: 'boot 2'
-> 1
FAIL: order: $work/order/sim/log/events: SEQs out of order: [2, 1]
-> 1
FAIL: gap: SEQs 1 to 4: a gap or a repeat: [1, 2, 2, 4]
-> 1
EOF
)
diff <(echo "$expected") <(echo "$trace") || status=1
[ "$status" = 0 ] && echo "records helpers: every answer as expected"
exit "$status"
