// The NAND's watchdog.log, copied out by the board's agent
// (camsim/board/agent.cpp) and the remote camera's (camsim/remote/agent.cpp):
// the NAND is only the device's, so the host reads the log from
// /sim/log/nand-watchdog.log, every line appended to the copy as it comes.
#pragma once

// Where the NAND is mounted.
inline constexpr const char *kNand = "/mnt/nand";

// Watches the NAND for changes to watchdog.log and brings the copy up to
// the log; the inotify descriptor to poll, -1 when there is none.
int watch_nand_log();
// Takes in what the watch reports and copies what the log gained.
void read_nand_log_events(int fd);
