// camsim-op's output belongs to two places: the control command's answer
// (its standard output, a file) and the device's console log. A pipe to a
// copier would be inherited by what the operations start in the background
// (hotspot.sh ...), which would hold it open or die writing to it; so the
// output stays a file, and a thread appends what is written to it to the
// console log as it comes.
#pragma once

// Starts the copy into path; nothing when standard output is not a file.
void start_console_copy(const char *path);
// Copies what is left and ends the copy.
void finish_console_copy();
