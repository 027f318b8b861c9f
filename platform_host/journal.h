// The stand-in's journal: one line per platform call, in call order, in
// <state dir>/journal, the way tests and the simulator see what a program
// asked of the hardware.
#pragma once

#include <cstddef>

// Longest line written, its newline included; longer ones end in "...".
inline constexpr size_t kJournalLineBytes = 4096;

// Writes text[0..length) into out as one journal line: a newline inside the
// text becomes the two characters "\n", so a call stays one line; a text
// too long for out is cut and ends in "..."; the line ends in '\n' and out
// in a terminator. Returns the line's length (0 when size is below 5).
size_t journal_format_line(char *out, size_t size, const char *text, size_t length);

// Appends text as one line with a single write(2) on an O_APPEND
// descriptor, so lines written at once by several processes never mix.
void journal_append(const char *text);
void journal_call(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The calls record, <state dir>/calls: each journaled call again as it
// returns, "<journal line> = <result>", so that a failing call reads as one.
// The line is the last one this thread journaled. Each returns its argument.
int journal_result(int result);
// "= ...": a call that may not return (a command that reboots), before it runs.
void journal_started();
// "= (null)" or "= the record".
void *journal_result_pointer(void *result);

// The byte that starts a record's line on a program's standard output, then
// the record's class and fields, TAB separated ("plat<TAB>CALL<TAB>ARGS<TAB>RESULT"
// for the calls record, with PLATFORM_CALLS_ON_STDOUT=1): the ASCII record
// separator, which no program prints, so a reader tells these lines from the
// program's own.
inline constexpr char kStdoutRecordMark = '\x1e';

// A string argument as it is journaled.
inline const char *journal_text(const char *s) { return s == nullptr ? "(null)" : s; }
