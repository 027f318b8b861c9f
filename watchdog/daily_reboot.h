// The watchdog's time-of-day reboot. Nothing in the watchdog calls it yet.
#pragma once

#include <ctime>

// Time of the first call, 0 until then.
extern time_t first_seen;

// Reboots the device at 18:00:01 to 18:00:04 local time, once an hour has
// passed since the first call. Returns 1 when it started a reboot, else 0.
int check_daily_reboot();
