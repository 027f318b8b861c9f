// The input audit: every command line the programs hand to the shell must be
// compiled-in text. The one line built at run time is the access-point start,
// which carries the radio's MAC address as hexadecimal text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Every command line the two programs may run, written out here again so a
// command built from anything else fails the audit.
const std::vector<std::string_view> &compiled_in_commands();

// True for a compiled-in line, and for the access-point start with an empty
// MAC text (its first start) or six two-digit upper-case hex numbers joined
// by colons.
bool command_is_compiled_in(std::string_view command);

// The command of a trace line that hands one to the shell ("system CMD", or
// "SystemCmd CMD" for the platform's command runner); false for other lines.
bool shell_command_of(const std::string &trace_line, std::string_view &command);
