// Limits of a control line ("ID WORD...\n" on /sim/ctl/fifo), the same for
// camsim-init, which reads the lines, camsim-op, which takes the op words,
// and the console (camsim/console/), which reads the numbers from here.
#pragma once

#include <cstddef>

// A whole control line, its newline included: one atomic write into the FIFO.
inline constexpr std::size_t kControlLineBytes = 4096;
// A line's id, its terminator included.
inline constexpr std::size_t kControlIdBytes = 32;
// A console input line: with the id, a blank and the newline it still fits.
inline constexpr std::size_t kConsoleLineBytes = 4000;
static_assert(kConsoleLineBytes + kControlIdBytes + 1 <= kControlLineBytes, "a console line fits a control line");

// Calls of one camsim-op run ("op CALL..."): all of them run, or none.
inline constexpr std::size_t kMaxOpCalls = 64;
// Words after the id: the command and its arguments. Room for more than an
// op's calls, so camsim-op itself refuses a call too many, with its limit.
inline constexpr std::size_t kMaxControlWords = 2 * kMaxOpCalls;
static_assert(kMaxControlWords > kMaxOpCalls + 1, "an op with a call too many reaches camsim-op");
