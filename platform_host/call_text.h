// How a platform call is written as one line of text. The host stand-in
// journals calls in this form and the unit tests' fake traces them the same
// way, so a line means the same thing in both.
#pragma once

#include <cstddef>

// "QvControlSystemData 0x204A 1 01": the item in hex, the length, then the
// data bytes in hex (upper case, no separators). Lines that would not fit
// end in "..." (the line always ends in a terminator). Returns the text's length.
int format_system_data_call(char *out, size_t size, int item, const void *data, int length);
