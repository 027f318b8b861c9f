// The shell commands' recorder (shell_record.cpp), preloaded into the
// device's processes: each command a program hands to the shell through
// system() is appended to the platform's calls record before it runs,
//
//     shell NAME[PID]: COMMAND
//
// so that it keeps its place among the program's platform calls (one
// file, each line one write by the calling thread). The records' stamper
// makes these lines the stream's "shell" kind.
#pragma once

#include <string_view>

inline constexpr std::string_view kShellRecordPrefix = "shell ";
