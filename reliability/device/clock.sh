#!/bin/sh
# Inside the device sandbox only: runs the daily-check driver with a wall
# clock the host steps through /sim/rel/clock (libfaketime: the file holds
# an offset from the real clock, "+N" or "-N" seconds, read on every call).
# The device's real clock is the host's and is never changed.
#
#   clock.sh SECONDS    the driver's output goes to /sim/rel/clock.log
# shellcheck source=camsim/core/paths.sh
. /opt/camsim/src/paths.sh
camsim_in_device || {
    echo "clock.sh: runs only inside the device sandbox" >&2
    exit 1
}
lib=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1)
[ -n "$lib" ] || {
    echo "clock.sh: libfaketime is not installed (apt-get install faketime)" >&2
    exit 1
}
LD_PRELOAD=$lib FAKETIME_TIMESTAMP_FILE=/sim/rel/clock FAKETIME_NO_CACHE=1 \
    setsid /opt/camsim/bin/daily-check-driver "$1" </dev/null >>/sim/rel/clock.log 2>&1 &
echo $!
