// The key service's entry: platform start-up, then the reset-key watcher,
// which factory-resets the device when the key is held a little over four
// seconds.
#pragma once

// What key_service_start returns when the service goes on to watch the key.
inline constexpr int kKeepRunning = -1;
// Exit status of every path that ends the service: the watchdog starts it again.
inline constexpr int kExitFailure = 1;

inline constexpr int kResetKeyLine = 66;
inline constexpr unsigned kPollIntervalUs = 200000;
// Consecutive polls whose level differs from the start-up level before the
// reset runs: 21 intervals, 4.2 seconds after the first one.
inline constexpr int kResetHoldPolls = 22;

// Brings up the drivers, sets sys_info and reads the key's reference level.
// Returns kKeepRunning, or the status the process ends with.
int key_service_start();
// One poll of the key and the sleep after it. Returns false once the service
// must end: the reset ran and its reboot came back.
bool reset_key_poll();
// Deletes the configuration, plays the prompt, releases the drivers, reboots.
void factory_reset();
// The whole service: start-up, then polls until it must end. Returns the
// process's exit status.
int key_service_run();
