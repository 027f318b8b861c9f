// Failures on demand and loud complaints.
#pragma once

// True while <state dir>/fail/<function> exists: the call then fails.
bool call_fails(const char *function);
// A line on standard error, "platform_host: ...": what the stand-in was
// asked and does not do.
void complain(const char *format, ...) __attribute__((format(printf, 1, 2)));
