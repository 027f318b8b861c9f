// The simulator's event log in the device, /sim/log/events: one line per
// event, "<epoch seconds>.<milliseconds> <text>", each appended with one
// write(2) on an O_APPEND descriptor, so lines of several processes never mix.
#pragma once

#include <time.h>

#include <cstddef>

#include "camsim/core/run_paths.h"

inline constexpr const char *kEventsPath = run_paths::kEvents;
// How far the camera's wall clock was moved, "+SECONDS" or "-SECONDS" (the
// clock control writes it; the namespace device's libfaketime reads it).
inline constexpr const char *kClockOffsetPath = run_paths::kClock;

// The true time: the wall clock, the camera clock's offset taken off, so
// the records stay in the host's time while the camera's clock is moved.
timespec camsim_now();
// "<seconds>.<milliseconds>" of a wall-clock time; returns its length.
int camsim_stamp(char *out, std::size_t size, const timespec &when);
// Appends "<stamp> <text>\n" to path with one write; a text too long for a
// line is cut. Nothing to report a failure to: the record is the report.
void camsim_append(const char *path, const timespec &when, const char *text);
void camsim_event(const char *format, ...) __attribute__((format(printf, 1, 2)));
void camsim_event_at(const timespec &when, const char *format, ...) __attribute__((format(printf, 2, 3)));
