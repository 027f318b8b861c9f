#!/usr/bin/env bash
# Whole-program faults in the device sandbox, one run per sandbox:
#
#   reliability/faults.sh platform FUNCTION startup|running
#       the platform call fails through the stand-in's fail/ file, from the
#       boot on or switched on while the system runs; then works again
#   reliability/faults.sh proc start|after
#       /proc unreadable for the watchdog from its start, or once it is armed
#   reliability/faults.sh crashloop SECONDS
#       streamcast (a logging row) and peerlink (a silent one) exit at once
#       on every start, for SECONDS
#   reliability/faults.sh nandfull
#       /mnt/nand full while the logging rows are restarted
#   reliability/faults.sh clock
#       the wall clock stepped back and forward across 18:00 while the daily
#       check is called
#   reliability/faults.sh resetkill STEP
#       buttond killed at one step of the factory reset (faults.sh list shows them)
#   reliability/faults.sh list [short|long]
#       every run of a round, one a line (reliability/run.sh runs them)
#
# Each run checks what the system does and that nothing is lost or left
# behind (no zombie, the watchdog's memory and descriptors unchanged, every
# program running again), and prints RESULT lines (see lib/rel.sh).
set -uo pipefail
# One file per fault family in faults/; this file only dispatches.
# shellcheck source=reliability/lib/rel.sh
source "$(dirname "$0")/lib/rel.sh"
# shellcheck source=reliability/faults/common.sh
source "$REL_DIR/faults/common.sh"
# shellcheck source=reliability/faults/platform.sh
source "$REL_DIR/faults/platform.sh"
# shellcheck source=reliability/faults/proc.sh
source "$REL_DIR/faults/proc.sh"
# shellcheck source=reliability/faults/crashloop.sh
source "$REL_DIR/faults/crashloop.sh"
# shellcheck source=reliability/faults/nandfull.sh
source "$REL_DIR/faults/nandfull.sh"
# shellcheck source=reliability/faults/clock.sh
source "$REL_DIR/faults/clock.sh"
# shellcheck source=reliability/faults/resetkill.sh
source "$REL_DIR/faults/resetkill.sh"

list_runs() {
    local length=${1:-short} function mode step
    for function in "${PLATFORM_CALLS[@]}"; do
        for mode in startup running; do
            echo "platform $function $mode"
        done
    done
    echo "proc start"
    echo "proc after"
    if [ "$length" = long ]; then echo "crashloop 600"; else echo "crashloop 60"; fi
    echo "nandfull"
    echo "clock"
    for step in "${RESET_STEPS[@]}"; do
        echo "resetkill $step"
    done
}

case ${1:-} in
platform) run_platform "$2" "$3" ;;
proc) run_proc "$2" ;;
crashloop) run_crashloop "${2:-60}" ;;
nandfull) run_nandfull ;;
clock) run_clock ;;
resetkill) run_resetkill "$2" ;;
list) list_runs "${2:-short}" ;;
*)
    sed -n '2,/^set /p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
