#!/bin/sh
# The camera's start-up, as its own boot scripts would run it: the camera's
# programs, the key service, then the watchdog. Started by camsim-init (on
# the emulated board by its agent) on every boot, after the self-check;
# output goes to the device's console log.

# shellcheck source=camsim/core/paths.sh
. /opt/camsim/src/paths.sh
camsim_in_device || {
    echo "boot.sh: runs only inside the device sandbox" >&2
    exit 1
}
cd /
# Each boot starts from the true time, as the board's comes from its RTC.
echo +0 >"$RUN_CLOCK.new" && mv -f "$RUN_CLOCK.new" "$RUN_CLOCK"
# shellcheck source=camsim/core/facts.sh
. "$RUN_SRC/facts.sh"
# The stand-ins, each as its row's program line says (the table read once).
standins=$(facts_programs standin)
while read -r program; do
    # shellcheck disable=SC2086 # the program line, split into its words
    $program &
done <<PROGRAMS
$standins
PROGRAMS
(
    # shellcheck disable=SC3045 # the device's shell has ulimit -s, as the watchdog's start commands expect
    ulimit -s 256
    /usr/app/bin/buttond &
)
/usr/app/bin/daemon &
"$RUN_BIN/camsim-event" arming "$!"
