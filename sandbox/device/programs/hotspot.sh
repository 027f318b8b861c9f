#!/bin/sh
# The access-point script, simulated: records its arguments (the network
# name), starts the DHCP server and stays as the access point's process
# until it is killed ("killall hotspot.sh" finds a script by its own name).
echo "$*" >>/sim/log/hotspot.log
echo "$(date +%s.%3N) hotspot.sh $*" >>/sim/log/events
echo "hotspot.sh: access point $*"
udhcpd -f /etc/udhcpd.conf </dev/null >/dev/null 2>&1 &
while :; do sleep 1; done
