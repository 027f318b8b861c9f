// The key commands: settings reset, network-mode selection, snapshot and
// power-off, reached through one dispatcher by command code.
#pragma once

// Runs the handler for code (1 settings reset, 3 network mode, 5 snapshot,
// 6 power-off) and returns its result; any other code is reported on the
// console and the print's result returned.
int key_dispatch(unsigned code, int arg);

// Deletes the network set-up and system configuration files, then forces a
// reboot; returns 0 if the reboot returns.
int key_net_reset();
// Access-point mode, or Wi-Fi client mode once the radio is ready and arg is
// 0; returns the mode operation's result.
int key_net_mode(int arg);
// Asks the platform for a snapshot; returns 0.
int key_snap();
// Stops the watchdog and the recorder, lights every indicator and powers the
// device off; returns the result of "poweroff".
int key_poweroff();

// Indicator pair B to (0, 1).
void set_led_b_alternate();
// Hands text to the platform as SYSDATA_TEXT; returns the platform's result.
int send_text_item(const char *text);
