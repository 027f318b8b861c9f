// The Wi-Fi driver's connection status as the sandbox's "iwpriv ra0
// connStatus" prints it: a line "connStatus: Connected" or
// "connStatus: Disconnected".
#pragma once

#include <cstddef>

// 1 when the first line starting "connStatus:" (blanks before and after the
// colon allowed) says "Connected", as a whole word; 0 for anything else,
// no such line included. Reads text[0..length) only; a NUL is a plain byte.
int parse_conn_status(const char *text, size_t length);
