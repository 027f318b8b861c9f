#!/usr/bin/env bash
# Power cuts on the emulated board (camsim/board/README.md): the emulator is killed
# without warning (SIGKILL) at random moments, then powered on again from the
# same NAND image, and the NAND is checked:
#
#     reliability/powercut.sh [-n CUTS] [-s SEED]      (default 4 cuts, seed 1)
#
# The cuts alternate between two moments:
#   append  while the watchdog appends to /mnt/nand/watchdog.log: streamcast
#           and boa cannot start, so every pass restarts one of them and its
#           stop command appends a line; the cut comes 0 to 0.9 s after the
#           watchdog's write to drop_caches, which leads each restart
#   reset   at one step of the factory reset (the steps in turn: the printed
#           line, delSystemCfgFile, the rm, the prompt, the 5 s sleep,
#           CleanupFileMsgDrv, SysDrvExit, the reboot), a random delay after
#           the step's record; the configuration files are put back on the
#           NAND before each reset
# After each cut, checked:
#   - the image, copied, checks clean with e2fsck once its journal is
#     replayed (the journal replay is the only change it makes)
#   - the board boots again: its start-up mounts the NAND without help
#     (the self-check proves it is the image's ext4) and the kernel reports
#     no file system error
#   - watchdog.log holds only whole lines: each one a restart's log line,
#     the file ending in a newline, no NUL byte
#   - each configuration file is either gone or byte for byte the seed's
# The run ends with the board powered off through "quit" (the NAND
# unmounted) and e2fsck of the image itself.
set -uo pipefail
# A run of the emulated board only (its NAND is an image the kill can tear).
export CAMSIM_BACKEND=board
# shellcheck source=reliability/lib/rel.sh
source "$(dirname "$0")/lib/rel.sh"

cuts_wanted=4
seed=1
while getopts "n:s:" option; do
    case $option in
    n) cuts_wanted=$OPTARG ;;
    s) seed=$OPTARG ;;
    *) exit 2 ;;
    esac
done
RANDOM=$seed
REL_NAME="powercut $cuts_wanted (seed $seed)"
command -v e2fsck >/dev/null || rel_fail "e2fsck is missing (apt-get install e2fsprogs)"

SEED_DIR=$REL_PROJECT/camsim/core/seed/nand
read -ra CONFIG_FILES <<<"$(facts_nand settings factory)"
logging_rows=$(facts_rows log)
logging_rows=${logging_rows//./\\.}
LOG_LINE="^(${logging_rows// /|}), [A-Z][a-z]{2} [A-Z][a-z]{2} +[0-9]+ [0-9:]{8} [A-Z]+ [0-9]{4}\$"
# step|record file|its line (of the events: the reader's query, its words
# comma-separated)|delay from ms|to ms
RESET_STEPS=(
    "print|console|^sync;sleep 1;restore$|0|150"
    "delSystemCfgFile|journal|^delSystemCfgFile 0$|0|100"
    "rm|journal|^delSystemCfgFile 0$|100|600"
    "chimer|events|script,program=chimer,pid=,args=4|0|150"
    "sleep|events|script,program=chimer,pid=,args=4|1000|4500"
    "CleanupFileMsgDrv|journal|^CleanupFileMsgDrv$|0|150"
    "SysDrvExit|journal|^SysDrvExit$|0|600"
    "reboot|events|power-request,action=reboot,command=reboot -f|0|300"
)

boots=1
cuts=0
append_cuts=0
reset_cuts=0
replays=0
recounts=0
log_lines=0
deleted_seen=0
intact_seen=0
declare -A step_cuts=()
check_dir=

random_ms() { echo $(($1 + RANDOM % ($2 - $1 + 1))); }
sleep_ms() { sleep "$(awk -v ms="$1" 'BEGIN { printf "%.3f", ms / 1000 }')"; }

# The emulator, killed: no warning, nothing flushed, as a power cut.
cut_power() {
    local pid
    pid=$(cat "$CAMSIM_RUN/board/qemu.pid" 2>/dev/null)
    [[ $pid =~ ^[0-9]+$ ]] || rel_fail "no emulator to cut ($1)"
    kill -KILL "$pid"
    rel_expect_event 10 "the launcher seeing the cut" power-cut 'what=the emulator ended by signal 9'
    cuts=$((cuts + 1))
    rel_note "cut $cuts: $1"
}

# A copy of the image as the cut left it: e2fsck replays its journal and
# may find nothing to mend but the superblock's free block and inode totals,
# which ext4 does not journal and recounts at every mount.
check_image_copy() {
    local copy=$check_dir/nand.img rc=0 output mended
    cp --sparse=always "$CAMSIM_RUN/board/nand.img" "$copy"
    output=$(e2fsck -fy "$copy" 2>&1) || rc=$?
    # 0: clean; 1: mended (the journal's replay alone counts as mending).
    [ $rc -le 1 ] || rel_fail "cut $cuts: e2fsck of the image found errors it could not mend (status $rc): $output"
    mended=$(grep -v -E '^(e2fsck [0-9.]+ |nand: recovering journal$|Pass [1-5][A-Z]?: |Free (blocks|inodes) count wrong \(|Fix\? yes$|$|nand: \*+ FILE SYSTEM WAS MODIFIED \*+$|nand: [0-9]+/[0-9]+ files )' <<<"$output" || true)
    [ -z "$mended" ] || rel_fail "cut $cuts: e2fsck mended more than the free totals: $output"
    if grep -q 'recovering journal' <<<"$output"; then replays=$((replays + 1)); fi
    if grep -q '^Free .* count wrong' <<<"$output"; then recounts=$((recounts + 1)); fi
    rm -f "$copy"
}

# Power on again (the launcher takes "reboot" while the board is off) and
# check the NAND from the board.
power_on_and_check() {
    check_image_copy
    # A cut after the reset's reboot may come once the next boot has begun.
    boots=$(($(cat "$CAMSIM_RUN$RUN_BOOTS") + 1))
    rel_ctl reboot >/dev/null
    rel_expect_event 240 "the boot after cut $cuts" boot n="$boots"
    local start
    start=$(grep -n -- '--- .* board start-up' "$CAMSIM_RUN$RUN_LOG/board.log" | tail -n 1 | cut -d: -f1)
    local this_boot
    this_boot=$(tail -n +"$start" "$CAMSIM_RUN$RUN_LOG/board.log")
    grep -q '^rcS: NAND mounted: /dev/vda /mnt/nand ext4 rw' <<<"$this_boot" ||
        rel_fail "cut $cuts: the NAND did not mount: $this_boot"
    if grep -E -i 'EXT4-fs (error|warning)|JBD2: .*(error|corrupt)' <<<"$this_boot"; then
        rel_fail "cut $cuts: the kernel reported file system errors"
    fi
    local deleted_before=$deleted_seen
    check_log
    check_config
    rel_note "after cut $cuts: boot $boots mounted the NAND; watchdog.log $log_lines whole lines; $((deleted_seen - deleted_before)) of ${#CONFIG_FILES[@]} configuration files deleted, the rest intact"
}

check_log() {
    local log=$check_dir/watchdog.log
    camsim_nand_cat watchdog.log >"$log" 2>/dev/null || : >"$log"
    if [ -s "$log" ]; then
        [ "$(tail -c 1 "$log" | od -An -tx1 | tr -d ' ')" = 0a ] || rel_fail "cut $cuts: watchdog.log ends in a torn line: $(tail -c 120 "$log" | od -c | tail -n 4)"
        [ "$(tr -d '\000' <"$log" | wc -c)" = "$(wc -c <"$log")" ] || rel_fail "cut $cuts: watchdog.log holds NUL bytes"
        local bad
        bad=$(grep -E -v -- "$LOG_LINE" "$log" | head -n 3)
        [ -z "$bad" ] || rel_fail "cut $cuts: watchdog.log holds lines that are not whole log lines: $bad"
    fi
    log_lines=$(wc -l <"$log")
}

check_config() {
    local name copy
    for name in "${CONFIG_FILES[@]}"; do
        copy=$check_dir/$name
        if camsim_nand_cat "$name" >"$copy" 2>/dev/null; then
            cmp -s "$copy" "$SEED_DIR/$name" || rel_fail "cut $cuts: $name is neither deleted nor intact: $(od -c "$copy" | head -n 5)"
            intact_seen=$((intact_seen + 1))
        else
            # Gone, or the board's cat failed: it must be gone from the listing.
            if camsim_ctl run ls -a /mnt/nand | grep -q -x -- "$name"; then
                rel_fail "cut $cuts: $name is listed but cannot be read"
            fi
            deleted_seen=$((deleted_seen + 1))
        fi
        rm -f "$copy"
    done
}

wait_armed_now() {
    rel_wait_armed "$boots"
}

cut_while_appending() {
    wait_armed_now
    local before drops target delay
    before=$(rel_count "$console" '^the pid of (streamcast|boa): ')
    # A restart or two first, then the cut in the middle of another.
    target=$((before + 1 + RANDOM % 2))
    rel_wait_count "$console" '^the pid of (streamcast|boa): ' "$target" 30 "the restarts of streamcast and boa"
    drops=$(stat -c %y "$CAMSIM_RUN$RUN_DROP_CACHES" 2>/dev/null)
    local deadline=$((SECONDS + 15))
    while [ "$(stat -c %y "$CAMSIM_RUN$RUN_DROP_CACHES" 2>/dev/null)" = "$drops" ]; do
        [ $SECONDS -lt $deadline ] || rel_fail "no restart within 15 s"
        sleep 0.02
    done
    delay=$(random_ms 0 900)
    sleep_ms "$delay"
    cut_power "while appending, ${delay} ms after the restart's cache drop"
    append_cuts=$((append_cuts + 1))
    power_on_and_check
}

cut_during_reset() {
    local entry=$1 step source regex from to file query delay
    IFS='|' read -r step source regex from to <<<"$entry"
    case $source in
    console) file=$console ;;
    journal) file=$journal ;;
    events) IFS=, read -ra query <<<"$regex" ;;
    esac
    rel_expect "$journal" '^GetSysInfo$' 60 "buttond's start-up" >/dev/null
    sleep 0.5
    # The configuration back on the NAND, as it was seeded, before the reset.
    local name
    for name in "${CONFIG_FILES[@]}"; do
        rel_ctl run cp -p "$RUN_SRC/seed/nand/$name" "/mnt/nand/$name" >/dev/null
    done
    rel_ctl run sync >/dev/null
    local seen
    if [ "$source" = events ]; then
        seen=$(rel_last_seq "${query[@]}")
        rel_ctl press >/dev/null
        rel_expect_event 30 "the reset's step $step" --after "$seen" "${query[@]}"
    else
        seen=$(rel_count "$file" "$regex")
        rel_ctl press >/dev/null
        rel_wait_count "$file" "$regex" $((seen + 1)) 30 "the reset's step $step"
    fi
    delay=$(random_ms "$from" "$to")
    sleep_ms "$delay"
    cut_power "factory reset at $step, ${delay} ms after its record"
    # The key let go while the board is off (the board's own "release"
    # needs the board): the run's key file, as camsim_prepare lays out others.
    printf '1\n' >"$CAMSIM_RUN$RUN_GPIO/66.new" && mv -f "$CAMSIM_RUN$RUN_GPIO/66.new" "$CAMSIM_RUN$RUN_GPIO/66"
    reset_cuts=$((reset_cuts + 1))
    step_cuts[$step]=$((${step_cuts[$step]:-0} + 1))
    power_on_and_check
}

rel_boot --nostart streamcast --nostart boa
check_dir=$CAMSIM_RUN/check
mkdir -p "$check_dir"
# Runs with consecutive seeds take the steps on from each other.
step_index=$(((seed - 1) * (cuts_wanted / 2)))
for ((i = 0; i < cuts_wanted; i++)); do
    if ((i % 2 == 0)); then
        cut_while_appending
    else
        cut_during_reset "${RESET_STEPS[$((step_index % ${#RESET_STEPS[@]}))]}"
        step_index=$((step_index + 1))
    fi
done

# The end: powered off through the board (NAND unmounted), then the image
# itself must check clean.
image=$CAMSIM_RUN/board/nand.img
camsim_ctl quit >/dev/null 2>&1
for _ in $(seq 150); do
    kill -0 "$CAMSIM_LAUNCH_PID" 2>/dev/null || break
    sleep 0.1
done
final=$(e2fsck -fn "$image" 2>&1) || rel_fail "the image after the last boot does not check clean: $final"
steps=""
for entry in "${RESET_STEPS[@]}"; do
    step=${entry%%|*}
    [ -n "${step_cuts[$step]:-}" ] && steps="$steps${steps:+, }$step ${step_cuts[$step]}"
done
rel_result powercut "emulator killed (SIGKILL) while appending ($append_cuts) and during the factory reset ($reset_cuts${steps:+: $steps})" \
    "$cuts cuts" \
    "every boot mounted the NAND by itself; e2fsck of the image after each cut: $replays journal replays, nothing to mend but the unjournaled free totals (after $recounts cuts), clean at the end; watchdog.log whole lines only ($log_lines at the end, no NUL); configuration files deleted ($deleted_seen) or intact ($intact_seen), never torn"
