#!/bin/sh
# Inside the device sandbox only: arranges for buttond to be killed with
# SIGKILL at one step of the factory-reset sequence, exactly, by the system
# call that begins the step (strace fault injection):
#
#   reset_kill.sh write N   at its Nth write: 1 the printed "sync;sleep 1;restore",
#                           2 the journal line of delSystemCfgFile, 7 of
#                           CleanupFileMsgDrv, 10 of SysDrvExit (each call
#                           writes its journal line, its result to the calls
#                           record and that to its output; rm and chimer each
#                           their shell command to its output)
#   reset_kill.sh spawn N   at its Nth command: 1 rm, 2 chimer, 3 the reboot
#
# The watcher's polls make neither call, so the counts start with the
# sequence. Prints the pid of the buttond it is attached to.
# shellcheck source=camsim/core/paths.sh
. /opt/camsim/src/paths.sh
camsim_in_device || {
    echo "reset_kill.sh: runs only inside the device sandbox" >&2
    exit 1
}
pid=$(ps -eo pid=,comm= | awk '$2 == "buttond" { print $1; exit }')
[ -n "$pid" ] || {
    echo "reset_kill.sh: buttond is not running" >&2
    exit 1
}
case $1 in
write) calls="write" ;;
spawn) calls=clone,clone3,fork,vfork ;;
*)
    echo "reset_kill.sh write|spawn N" >&2
    exit 2
    ;;
esac
setsid strace -qq -o /dev/null -p "$pid" -e trace="$calls" -e inject="$calls:signal=KILL:when=$2" \
    </dev/null >/dev/null 2>&1 &
# strace is attached once the tracee shows a tracer.
for _ in $(seq 50); do
    tracer=$(awk '/^TracerPid:/ { print $2 }' "/proc/$pid/status")
    [ "${tracer:-0}" != 0 ] && break
    sleep 0.1
done
[ "${tracer:-0}" != 0 ] || {
    echo "reset_kill.sh: strace did not attach to $pid" >&2
    exit 1
}
echo "$pid"
