// The stamps on the device's records, the true timeline of a run: camsim-init's
// in the namespace sandbox, the agent's (camsim/board/agent.cpp) on the emulated board.
//
// The programs' console log and the NAND's watchdog.log carry no times, and
// the indicators' GPIO lines are plain files. Followed with inotify as they
// are written, each new line or level goes, stamped with the moment it was
// written, into /sim/log/stamped as a record (camsim/core/events.h) of its class:
//
//     out TEXT                  a line of /sim/log/console.log (carriage returns dropped)
//     plat CALL ARGS RESULT     a platform call with its result, and
//     shell PROGRAM PID COMMAND a command handed to the shell: the console log's lines
//                               marked as records (kStdoutRecordMark), which the programs
//                               write between their printed lines, their fields copied
//     log TEXT                  a line of /mnt/nand/watchdog.log (at the file's write time)
//     gpio LINE LEVEL           an indicator line's (82 to 85) new level, or "unset" once its file is gone
//
// The real programs, daemon and buttond, record no start of their own: an
// exec opens their file, and the new process is then found under /proc by
// its name: the event "start NAME PID" (no arguments), at the time of the open.
#pragma once

// Sets up the inotify watches and creates the records that are missing. What the
// records and the GPIO lines hold already is not stamped again (the board's
// agent starts at every boot; the records outlive it). False when inotify
// is not available: nothing is stamped then.
bool stamps_start();
// The descriptor to poll for input, and the poll's timeout in ms while a
// program's start is being looked for (-1 otherwise).
int stamps_fd();
int stamps_timeout_ms();
// Takes in whatever was written since the last call; never blocks.
void stamps_read();
// Before processes are reaped or ended: a start being looked for is found
// while the process still has its /proc entry, and every line is taken in.
void stamps_settle();
// Every process of the device has ended: no start is pending any more.
void stamps_forget_processes();
