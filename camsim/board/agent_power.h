// The board's power as the agent (camsim/board/agent.cpp) sees it go. The power
// shim's "reboot -f" (SIGUSR1) and "poweroff -f" (SIGUSR2) come to the agent
// before BusyBox resets the board or switches it off, which ends every
// process at once: what was written is taken in, the control jobs get the
// status the reset gives them and the event is written first. A "poweroff"
// through init ends the agent with SIGTERM; that is recorded too.
#pragma once

#include <sys/types.h>

#include "camsim/core/run_paths.h"

// What the records say of the board: "on", "off" or "gone".
inline constexpr const char *kPowerState = run_paths::kPower;

// The board's own end: the records taken in, the NAND unmounted, the event
// "board ends (WHY), ENDED processes ended", the board switched off.
[[noreturn]] void power_off(const char *why, int ended);
// The shim's signal: a reset (reset) or a power-off is coming; the shim
// (when known) is answered once it is recorded.
void power_coming(pid_t shim, bool reset);
// init's SIGTERM: records the reboot or power-off the last power command asked.
[[noreturn]] void going_down();
