// The camera's network modes: Wi-Fi client on "ra0", wired on "eth0",
// access point on "p2p0", and radio off. Each mode drives indicator pair A,
// rewrites the interfaces through the shell and hands the two network items
// to the platform.
#pragma once

#include <atomic>

// 1 once the first-time steps of Wi-Fi client or access-point mode have run
// since the last radio-off. Shared with the link monitor thread: relaxed
// atomic, no lock.
extern std::atomic<unsigned char> radio_ready;

// Indicator pair A.
constexpr int kPairAFirstLine = 82;
constexpr int kPairASecondLine = 83;
void set_pair_a(int first, int second);
// SYSDATA_NET_UP as the platform takes it: a four-byte int, 0 or 1.
int set_net_up(int up);

// Each returns 0.
int wifi_mode_open();    // Wi-Fi client mode, if the platform's scan check allows it
int wifi_mode_switch();  // Wi-Fi client mode without scan check or connection script
int eth0_mode_open();    // wired mode with a fixed address
int ap_mode_open();      // access-point mode
int ap_wifi_close();     // radio off; re-arms the first-time steps

// Writes the MAC text of "ra0" ("00:11:22:AA:BB:CC") into out, which holds
// at least 18 bytes. Returns 0.
int format_radio_mac(char *out);
// One attempt to bring "ra0" up: 0 when it came up, otherwise -1.
int radio_up_probe();
// Up to three probes 3 seconds apart, then Wi-Fi client mode (want_wifi
// non-zero) or access-point mode; radio off if the radio never came up.
// Returns the result of the mode operation it ran.
int radio_start(int want_wifi);
