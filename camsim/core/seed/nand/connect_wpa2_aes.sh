#!/bin/sh
# Wi-Fi connection script of the simulated camera: brings ra0 up and joins
# the network; in the simulator the link then reports connected.

# "<epoch seconds>.<ms>": the shell's own clock where it has one (bash,
# BusyBox's ash), date's otherwise (BusyBox's date has no %N).
now() { if [ -n "${EPOCHREALTIME:-}" ]; then t=$EPOCHREALTIME; echo "${t%???}"; else date +%s.%3N; fi; }

echo "$(now) connect_wpa2_aes.sh${*:+ $*}" >>/sim/log/events
echo "connect_wpa2_aes.sh: joining sim-network on ra0"
ifconfig ra0 up
echo up >/sim/net/link.new && mv -f /sim/net/link.new /sim/net/link
