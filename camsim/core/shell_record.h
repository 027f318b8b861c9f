// The shell commands' recorder (shell_record.cpp), preloaded into the
// device's processes: each command a program hands to the shell through
// system() is written to the program's standard output before it runs,
//
//     <record mark>shell<TAB>PROGRAM<TAB>PID<TAB>COMMAND
//
// marked as the platform stand-in marks its calls there (kStdoutRecordMark,
// platform_host/journal.h), so that the device's console log has it among
// the program's printed lines and platform calls, in the order the program
// made them, as a record's class and fields (camsim/core/events.h), which the
// records' stamper copies into the stamped file.
#pragma once

#include <string_view>

inline constexpr std::string_view kShellRecordKind = "shell";
