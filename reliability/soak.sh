#!/usr/bin/env bash
# Soak in the device sandbox: kills the supervised programs of rows 2 to 7
# (streamcast, dvrcore, peerlink, buttond, lanbeacon, boa) with SIGKILL at
# random times, a random row each time, and checks that every kill is
# answered by exactly one restart:
#
#     reliability/soak.sh [-n KILLS] [-s SEED]      (default 24 kills, seed 1)
#
# - one "the pid of NAME: PID" line per kill, with the real pid of the new
#   process (the stand-in's own start record, or the running buttond);
# - one line in /mnt/nand/watchdog.log per kill of a logging row, none for
#   peerlink and buttond;
# - no zombie at any sample; the watchdog's descriptors constant and its
#   anonymous memory within the lookup's directory buffer; every buttond
#   instance with the same descriptors and memory.
# A row is killed again only once its restart has been reported, so the
# kills of different rows overlap but each kill meets a recorded process.
# 1000 kills take about an hour: the watchdog waits 3 s after each start.
set -uo pipefail
# shellcheck source=reliability/lib/rel.sh
source "$(dirname "$0")/lib/rel.sh"

kills_wanted=24
seed=1
while getopts "n:s:" option; do
    case $option in
    n) kills_wanted=$OPTARG ;;
    s) seed=$OPTARG ;;
    *) exit 2 ;;
    esac
done
RANDOM=$seed
REL_NAME="soak $kills_wanted"

declare -A current pending kills restarts
seen=0
samples=0
buttond_instances=0
buttond_footprint=
watchdog_footprint=
watchdog_pid=

# Takes in the lookup lines printed since the last call.
take_restarts() {
    local line row pid
    while IFS= read -r line; do
        seen=$((seen + 1))
        [[ $line =~ ^the\ pid\ of\ ([^:]+):\ (-?[0-9]+)$ ]] || rel_fail "not a lookup line: $line"
        row=${BASH_REMATCH[1]}
        pid=${BASH_REMATCH[2]}
        [ -n "${pending[$row]:-}" ] || rel_fail "$row restarted without a kill ($line)"
        [ "$pid" != -1 ] && [ "$pid" != "${pending[$row]}" ] || rel_fail "$row's lookup found '$pid' after the kill of ${pending[$row]}"
        if [ "$row" = buttond ]; then
            local running
            running=$(rel_pid buttond)
            rel_eq "$running" "$pid" "the running buttond"
            check_buttond "$pid"
        else
            [ -n "$(rel_event first start name="$row" pid="$pid")" ] || rel_fail "no start record of $row with pid $pid"
        fi
        current[$row]=$pid
        restarts[$row]=$((${restarts[$row]:-0} + 1))
        unset "pending[$row]"
    done < <(camsim_lines "$console" | grep -E '^the pid of ' | tail -n +$((seen + 1)))
}

# Every buttond the watchdog starts has the same descriptors and the same
# anonymous memory (the stack apart, see rel_flat).
buttond_min=
buttond_max=
check_buttond() {
    local now anon fds
    now=$(rel_flat "$1")
    anon=${now% *}
    fds=${now#* }
    buttond_instances=$((buttond_instances + 1))
    if [ -z "$buttond_footprint" ]; then
        buttond_footprint=$now
        buttond_min=$anon
        buttond_max=$anon
    fi
    rel_eq "$fds" "${buttond_footprint#* }" "buttond instance $buttond_instances: open descriptors"
    [ "$anon" -lt "$buttond_min" ] && buttond_min=$anon
    [ "$anon" -gt "$buttond_max" ] && buttond_max=$anon
    [ "$buttond_max" = "$buttond_min" ] ||
        rel_fail "buttond instances between $buttond_min and $buttond_max kB of anonymous memory"
}

sampled_min=
sampled_max=
sample() {
    local now anon
    rel_eq "$(rel_zombies)" 0 "zombie processes after $1 kills"
    rel_eq "$(rel_pid daemon)" "$watchdog_pid" "the watchdog's pid after $1 kills"
    now=$(rel_flat "$watchdog_pid")
    rel_same_footprint "$watchdog_footprint" "$now" "the watchdog after $1 kills"
    anon=${now% *}
    [ -z "$sampled_min" ] || [ "$anon" -lt "$sampled_min" ] && sampled_min=$anon
    [ -z "$sampled_max" ] || [ "$anon" -gt "$sampled_max" ] && sampled_max=$anon
    samples=$((samples + 1))
}

rel_boot
rel_wait_armed
watchdog_pid=$(rel_pid daemon)
for row in "${REL_ROWS[@]}"; do
    current[$row]=$(rel_pid "$row")
    [[ ${current[$row]} =~ ^[0-9]+$ ]] || rel_fail "$row is not running"
    kills[$row]=0
    restarts[$row]=0
done
boot_buttond=$(rel_flat "${current[buttond]}")
watchdog_footprint=$(rel_flat "$watchdog_pid")
rel_note "armed: watchdog $watchdog_pid (anonymous kB, fds: $watchdog_footprint), buttond ${current[buttond]} ($boot_buttond)"

total=0
started=$SECONDS
# About twenty samples a run, at least every 50 kills.
sample_every=$(((kills_wanted + 19) / 20))
[ $sample_every -gt 50 ] && sample_every=50
while [ $total -lt "$kills_wanted" ]; do
    take_restarts
    free=()
    for row in "${REL_ROWS[@]}"; do
        [ -z "${pending[$row]:-}" ] && free+=("$row")
    done
    if [ ${#free[@]} -eq 0 ]; then
        sleep 0.2
        continue
    fi
    row=${free[RANDOM % ${#free[@]}]}
    camsim_ctl run kill -9 "${current[$row]}" >/dev/null || rel_fail "cannot kill $row (${current[$row]})"
    pending[$row]=${current[$row]}
    kills[$row]=$((kills[$row] + 1))
    total=$((total + 1))
    if [ $((total % sample_every)) -eq 0 ]; then
        sample $total
        rel_note "$total kills in $((SECONDS - started)) s"
    fi
    # A random pause of 0 to 1.5 s before the next kill.
    sleep "$((RANDOM % 1500 / 1000)).$(printf '%03d' $((RANDOM % 1000)))"
done
deadline=$((SECONDS + 60))
while [ ${#pending[@]} -gt 0 ]; do
    [ $SECONDS -lt $deadline ] || rel_fail "restarts still missing: ${!pending[*]}"
    sleep 0.5
    take_restarts
done
sleep 1
take_restarts
sample $total

summary=
for row in "${REL_ROWS[@]}"; do
    rel_eq "${restarts[$row]}" "${kills[$row]}" "$row's restarts against its kills"
    logged=$(rel_count "$nand/watchdog.log" "^$row, ")
    case " ${REL_LOGGING_ROWS[*]} " in
    *" $row "*) rel_eq "$logged" "${kills[$row]}" "$row's log lines" ;;
    *) rel_eq "$logged" 0 "$row's log lines (a silent row)" ;;
    esac
    summary+="$row ${kills[$row]}, "
done
rel_eq "$(rel_count "$console" '^the pid of ')" "$total" "lookup lines"
rel_eq "$(rel_count "$console" '^the pid of mediahub.out: ')" 0 "row 1 restarts"
end_footprint=$(rel_flat "$watchdog_pid")
logging=0
for row in "${REL_LOGGING_ROWS[@]}"; do logging=$((logging + kills[$row])); done
rel_note "kills: ${summary%, }; $((SECONDS - started)) s"
rel_result soak "$total kills of rows 2-7 at random times (seed $seed; ${summary%, })" "$total kills" \
    "$total restarts, each with one lookup line holding the new pid; $logging log lines for the logging rows, none for peerlink and buttond; 0 zombies in $samples samples; watchdog fds ${watchdog_footprint#* } throughout, anonymous memory ${watchdog_footprint% *} kB when armed, $sampled_min-$sampled_max kB over the samples, ${end_footprint% *} kB at the end; $buttond_instances restarted buttond instances alike (${buttond_footprint#* } fds, $buttond_min-$buttond_max kB anonymous; the boot's ${boot_buttond% *} kB)"
