#!/bin/sh
# The access-point script, simulated: records its arguments (the network
# name), starts the DHCP server and stays as the access point's process
# until it is killed ("killall hotspot.sh" finds a script by its own name).

# "<epoch seconds>.<ms>": the shell's own clock where it has one (bash,
# BusyBox's ash), date's otherwise (BusyBox's date has no %N).
now() {
    if [ -n "${EPOCHREALTIME:-}" ]; then t=$EPOCHREALTIME; t=${t%???}; else t=$(date +%s.%3N); fi
    # The records keep the true time: the camera clock's offset comes off.
    off=0
    [ -r /sim/state/clock ] && read -r off </sim/state/clock
    echo "$((${t%.*} - ${off#+})).${t#*.}"
}

echo "$*" >>/sim/log/hotspot.log
# Its pid: a count of the running scripts takes those whose end is not recorded.
echo "$(now) hotspot.sh[$$] $*" >>/sim/log/events
echo "hotspot.sh: access point $*"
udhcpd -f /etc/udhcpd.conf </dev/null >/dev/null 2>&1 &
while :; do sleep 1; done
