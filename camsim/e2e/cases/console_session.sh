# What a person expects of the console in one session: the help with every
# command and the op calls, a status of the camera's own processes and its
# NAND, start lines for daemon and buttond, a restart told in the order it
# happened, a reboot request held back and its separator with the cause,
# the link monitor's next test, every LED state an op wrote, the summary at
# the end, the records kept and the timeline picture with what happened in
# it.
CASE_NEEDS="link console"
source "$here/cases/console.inc"

run_case() {
    local records=$console_tmp/records picture=$console_tmp/session.svg
    console_start --records "$records" --timeline "$picture"

    console_mark
    console_type help
    console_expect '>' '^  run PROGRAM ARG\.\.\. ' 5 "help: run" >/dev/null
    local usage
    for usage in help status 'kill NAME' press release 'hold SECONDS' 'wifi on\|off' 'link up\|down' 'scan N' cgireboot \
        'image on\|off' 'op CALL\.\.\.' 'nostart NAME on\|off' 'fail FUNCTION on\|off' 'pidof NAME' reboot 'sleep SECONDS' quit; do
        console_expect '>' "^  $usage " 0 "help: $usage" >/dev/null
    done
    console_mark
    console_type "help op"
    for usage in 'ap_mode_open' 'key_dispatch:CODE:ARG' 'send_text_item:TEXT' 'sleep:SECONDS'; do
        console_expect '>' "^  $usage +[a-zA-Z]" 5 "help op: $usage" >/dev/null
    done

    console_seen=0
    console_expect sim '^start daemon [0-9]+$' 5 "the watchdog's start line" >/dev/null
    console_expect sim '^start buttond [0-9]+$' 5 "the key service's start line" >/dev/null

    # The machine the camera's programs run on (the host's, or the board's 32-bit ARM).
    local machine=$CAMSIM_MACHINE
    console_mark
    console_type "run uname -m"
    console_expect '>' "^$machine$" "$console_answer_seconds" "run uname -m" >/dev/null

    console_mark
    console_type status
    console_expect '>' '^watchdog\.log(: empty or absent| \(last 5 lines\):)$' "$console_answer_seconds" "status" >/dev/null
    local processes
    processes=$(console_lines '>' '' | sed -n '/^processes of the camera:$/,/^LED pair/p' | awk 'NR > 2 && !/^LED/ { print $4 }' | sort | tr '\n' ' ')
    expect_eq "$processes" "boa buttond daemon dvrcore lanbeacon mediahub.out peerlink streamcast " "the processes status shows"
    console_expect '>' '^LED pair A \(82, 83\): \(unset, unset\)  pair B \(84, 85\): \(unset, unset\)$' 0 "status: the LEDs" >/dev/null
    console_expect '>' '^  unset: not written since power-on$' 0 "status: unset explained" >/dev/null
    console_expect '>' '^  NET\.TXT +101 B  [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}$' 0 "status: a NAND file" >/dev/null

    console_expect watch '^watchdog armed: supervising every 0\.5 s$' 25 "the watchdog arming" >/dev/null
    console_mark
    console_type "kill streamcast"
    local line new
    line=$(console_expect watch '^streamcast restarted, pid [0-9]+$' $((console_answer_seconds + 5)) "the restart")
    new=${line##* }
    local order="" pattern
    for pattern in "^exit streamcast [0-9]+ signal 9$" "^streamcast, " "^start streamcast $new$" "^streamcast: running, pid $new$" \
        "^the pid of streamcast: $new$" "^streamcast restarted, pid $new$"; do
        order+=$(tail -n +$((console_seen + 1)) "$console_out" | cut -c20- | grep -n -m1 -E "$pattern" | cut -d: -f1)" "
    done
    expect_eq "$(tr ' ' '\n' <<<"$order" | grep -v '^$' | sort -n -c 2>&1 && echo ordered)" ordered "the restart's lines in order: $order"
    # The watchdog's three commands, each once, in the order it ran them
    # (one record), then the lookup's line.
    order=""
    for pattern in "^exit streamcast [0-9]+ signal 9$" '^daemon\[[0-9]+\]: echo 3 > /proc/sys/vm/drop_caches$' \
        '^daemon\[[0-9]+\]: killall -9 streamcast;echo streamcast, `date` >> /mnt/nand/watchdog\.log$' \
        '^daemon\[[0-9]+\]: ulimit -s 256;/usr/app/bin/streamcast&$' "^the pid of streamcast: $new$"; do
        order+=$(tail -n +$((console_seen + 1)) "$console_out" | cut -c20- | grep -n -E "$pattern" | cut -d: -f1 | tr '\n' ,)" "
    done
    expect_eq "$(tr ' ' '\n' <<<"$order" | grep -v '^$' | grep -c -v ',.*,')" 5 "the restart's commands, each once: $order"
    expect_eq "$(tr ' ' '\n' <<<"${order//,/ }" | grep -v '^$' | sort -n -c 2>&1 && echo ordered)" ordered "the restart's commands in order: $order"

    console_mark
    console_type "image on"
    console_type cgireboot
    console_expect watch '^reboot request held back by /tmp/image: ' "$console_answer_seconds" "the held reboot request" >/dev/null
    console_type "sleep 2"
    console_type "image off"
    console_expect '=====' "^reboot -f from daemon: the web interface's request \(/tmp/cgireboot\) \(boot 1 ends after " \
        "$console_answer_seconds" "the reboot's separator" >/dev/null
    console_expect sim '^boot 2$' "$reboot_seconds" "the second boot" >/dev/null

    # The op keeps the monitor running until its next link test is told;
    # on a slow device the mode switch before it runs its commands several
    # times slower (link_monitor_reconnect), so the op lives longer there.
    local lifetime wait
    lifetime=$(slowed 8 16) wait=$(slowed 10 30)
    console_mark
    console_type "op start_net_monitor sleep:$lifetime"
    console_expect link '^wifi_enable 0, no keep-alive step and no link test until it is on$' "$wait" "the monitor's wait" >/dev/null
    console_type "wifi on"
    console_expect link '^next link test in about 2\.4 s \(keep-alive step 5, now 1, every 50\)$' $((wait + 5)) "the next link test" >/dev/null
    console_type "wifi off"
    console_expect '>' '^a running link monitor makes no keep-alive steps and tests no link until it is on again$' \
        "$console_answer_seconds" "wifi off" >/dev/null
    console_expect '>' "^op start_net_monitor sleep:$lifetime: ended, status 0$" $((lifetime + wait)) "the op's end" >/dev/null

    # Every pair a program writes is shown, however short: key_snap's B (1, 0)
    # and then set_led_b_alternate's (0, 1), written within a millisecond.
    local four="eth0_mode_open ap_wifi_close key_snap set_led_b_alternate"
    console_mark
    console_type "op $four"
    console_expect '>' "^op $four: ended, status " $((wait + 5)) "the four-call op's end" >/dev/null
    local pairs
    pairs=$(console_lines led ' B \([01], [01]\)' | sed 's/.* B /B /' | uniq | tr '\n' ' ')
    expect_eq "$pairs" "B (1, 0) B (0, 1) " "pair B as the four-call op wrote it"
    # Its printed lines, platform calls and shell commands in the order the
    # runner made them (one record on both backends), whatever the machine's
    # load; its killall's answers are the backend's own and left out.
    local made
    made=$(tail -n +$((console_seen + 1)) "$console_out" | awk '{ k = substr($0, 14, 5); sub(/ +$/, "", k) }
        (k == "out" || k == "plat" || k == "shell") && !/no process (found|killed)$/ { print k " " substr($0, 20) }' |
        sed -n '/^plat SysDrvInit 10 = 0$/,/^out camsim-op: set_led_b_alternate returned 0$/p' | sed 's/^shell camsim-op\[[0-9]*\]/shell camsim-op/')
    expect_eq "$made" "$(cat "$here/cases/four_call_op.expected")" "the four-call op's lines in its own order"

    console_mark
    console_type quit
    console_end || console_fail "the console's exit status"
    console_expect sum '^session of .*, ended by quit: camera on .*, 2 boot\(s\)$' 0 "the summary" >/dev/null
    console_expect sum "^  boot 1: .*, reboot -f from daemon: the web interface's request \(/tmp/cgireboot\)$" 0 "the summary's boot 1" >/dev/null
    console_expect sum '^  restarts by the watchdog: streamcast 1$' 0 "the summary's restarts" >/dev/null
    console_expect sum '^  factory resets: 0, power-offs: 0$' 0 "the summary's resets" >/dev/null
    console_seen=0
    expect_eq "$(console_lines led 'unset: not written since power-on' | wc -l)" 1 "the unset LED explained once"
    expect_nothing_left "what the session left"

    local kept
    for kept in events stamped console.log journal stream.log timeline.svg; do
        [ -s "$records/$kept" ] || console_fail "no $kept in the kept records"
    done
    cmp -s "$records/timeline.svg" "$picture" || console_fail "the two pictures differ"
    # The picture holds this session: streamcast killed and restarted, the
    # reboot with its cause, the watchdog armed, wifi_enable on, the op.
    "${CAMSIM_PYTHON:-python3}" - "$picture" <<'PY' || console_fail "the timeline's content"
import sys
import xml.etree.ElementTree as ET

root = ET.parse(sys.argv[1]).getroot()
ns = "{http://www.w3.org/2000/svg}"
def kinds(lane):
    return [node.get("data-kind") for node in root.iter() if node.get("data-lane") == lane and node.tag != ns + "g"]
checks = {
    "streamcast lives, its kill, its restart": kinds("streamcast").count("life") >= 3 and "killed" in kinds("streamcast") and "restart" in kinds("streamcast"),
    "the watchdog arming, then armed": "arming" in kinds("watchdog") and "armed" in kinds("watchdog"),
    "wifi_enable on and off": kinds("wifi_enable").count("wifi-on") == 1 and kinds("wifi_enable").count("wifi-off") == 2,
    "the two ops": kinds("op") == ["op", "op"],
    "the reboot with its cause": any("/tmp/cgireboot" in (node.get("data-label") or "") for node in root.iter(ns + "line")),
    "two boots": sum(1 for node in root.iter(ns + "line") if node.get("data-kind") == "boot") == 2,
}
failed = [what for what, held in checks.items() if not held]
print("timeline: missing " + ", ".join(failed) if failed else "timeline: all there")
sys.exit(1 if failed else 0)
PY
}
