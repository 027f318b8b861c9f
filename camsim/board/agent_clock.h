// The board's clock, set from the host's at each boot by the agent
// (camsim/board/agent.cpp), so the records of both sides share one clock. The
// emulated board has no clock of its own worth keeping: it starts at
// whatever the emulator gives it.
#pragma once

// Sets the real-time clock from the modification time the host gives a file
// written on the shared directory, and resets a clock control's offset.
void set_clock_from_host();
