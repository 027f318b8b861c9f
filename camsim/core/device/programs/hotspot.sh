#!/bin/sh
# The access-point script, simulated: records its arguments (the network
# name), starts the DHCP server and stays as the access point's process
# until it is killed ("killall hotspot.sh" finds a script by its own name).

echo "$*" >>/sim/log/hotspot.log
# Its pid: a count of the running scripts takes those whose end is not recorded.
/opt/camsim/bin/camsim-event script hotspot.sh "$$" "$*"
echo "hotspot.sh: access point $*"
udhcpd -f /etc/udhcpd.conf </dev/null >/dev/null 2>&1 &
while :; do sleep 1; done
