// The children of the device's process keeper: camsim-init as the
// namespace's pid 1, the emulated board's agent as a subreaper.
#pragma once

// Reaps every child that has ended. Unless record is false, records how the
// camera's processes ended (name, pid, exit status or signal) while their
// zombie still has its name; a control job's status goes into its ID.rc.
void camsim_reap_children(bool record);
// Every other process the keeper may signal ends (kill(-1) spares only
// pid 1 and the keeper), repeated until no child is left, so a process
// forked while the signal went out does not survive. Returns how many of
// its children ended.
int camsim_end_all_processes();
