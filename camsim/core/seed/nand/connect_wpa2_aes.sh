#!/bin/sh
# Wi-Fi connection script of the simulated camera: brings ra0 up and joins
# the network; in the simulator the link then reports connected.

/opt/camsim/bin/camsim-event script connect_wpa2_aes.sh "" "$*"
echo "connect_wpa2_aes.sh: joining sim-network on ra0"
ifconfig ra0 up
echo up >/sim/net/link.new && mv -f /sim/net/link.new /sim/net/link
