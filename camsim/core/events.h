// The run's records: /sim/log/events (the simulator's events) and
// /sim/log/stamped (the programs' lines, stamped). One record a line,
//
//     SEQ<TAB>TIME<TAB>CLASS<TAB>FIELD...
//
// SEQ counts the records of a run across both files (and the host's
// launcher's, written while the device is off); TIME is the true time,
// "<epoch seconds>.<milliseconds>"; CLASS is a name of kRecordClasses,
// which fixes how many fields follow. A field holds no TAB and no newline:
// the writer makes them spaces. Each record is appended with one write(2)
// on an O_APPEND descriptor, under the lock of the counter
// (/run/camsim/sequence, the device's own), so each file's order is its
// sequence order.
#pragma once

#include <time.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "camsim/core/run_paths.h"

inline constexpr const char *kEventsPath = run_paths::kEvents;
// How far the camera's wall clock was moved, "+SECONDS" or "-SECONDS" (the
// clock control writes it; the namespace device's libfaketime reads it).
inline constexpr const char *kClockOffsetPath = run_paths::kClock;

// A record's class: its name, how many fields it has, and whether it
// belongs in the stamped file (the stamper's) or the events file.
struct RecordClass {
    std::string_view name;
    int fields;
    bool stamped;
};

inline constexpr std::array kRecordClasses = {
    // the events file
    RecordClass{"control", 2, false},        // NAME, REST
    RecordClass{"op-start", 2, false},       // ID, CALLS
    RecordClass{"op-end", 2, false},         // ID, STATUS
    RecordClass{"link-monitor", 1, false},   // REPORT
    RecordClass{"boot", 1, false},           // N
    RecordClass{"arming", 1, false},         // PID
    RecordClass{"start", 3, false},          // NAME, PID, ARGS
    RecordClass{"exit", 4, false},           // NAME, PID, HOW (status|signal), N
    RecordClass{"nostart", 2, false},        // NAME, PID
    RecordClass{"power-request", 3, false},  // ACTION, COMMAND, CHAIN
    RecordClass{"ended", 2, false},          // ACTION, REMARK
    RecordClass{"power-cut", 1, false},      // WHAT
    RecordClass{"power-on", 0, false},       //
    RecordClass{"device-ends", 2, false},    // DEVICE, REMARK
    RecordClass{"key-pressed", 0, false},    //
    RecordClass{"key-released", 1, false},   // REMARK
    RecordClass{"link-test", 1, false},      // RESULT
    RecordClass{"script", 3, false},         // PROGRAM, PID, ARGS
    RecordClass{"toolfail", 2, false},       // COMMAND, STATUS
    RecordClass{"drop-caches", 2, false},    // VALUE, REMARK
    RecordClass{"note", 1, false},           // TEXT
    // the stamped file
    RecordClass{"out", 1, true},    // TEXT
    RecordClass{"plat", 3, true},   // CALL, ARGS, RESULT
    RecordClass{"shell", 3, true},  // PROGRAM, PID, COMMAND
    RecordClass{"log", 1, true},    // TEXT
    RecordClass{"gpio", 2, true},   // LINE, LEVEL
};

// The class of that name; null for none.
const RecordClass *camsim_record_class(std::string_view name);

// The record that re-reads the counter from the files: the first of every
// boot (the host may have written while the device was off).
inline constexpr std::string_view kBootClass = "boot";

// Longest record, its newline included; a longer one is cut.
inline constexpr std::size_t kRecordBytes = 4352;

// The true time: the wall clock, the camera clock's offset taken off, so
// the records stay in the host's time while the camera's clock is moved,
// and a camera's own skew from the host's clock (run_paths::kClockSkew).
timespec camsim_now();
// when, skew_ms milliseconds earlier (later for a negative skew).
timespec camsim_skewed_back(const timespec &when, long long skew_ms);
// "<seconds>.<milliseconds>" of a wall-clock time; returns its length.
int camsim_stamp(char *out, std::size_t size, const timespec &when);
// Reads a stamp back ("1734567890.123"); false for anything else.
bool camsim_parse_stamp(std::string_view text, timespec &when);

// Where the run's files are: "" in the device (the default), the run's
// directory on the host (camsim-event --root), a test's directory.
void camsim_records_root(const char *dir);

// Copies value into out as one field: TABs, newlines and carriage returns
// become spaces; cut to fit. Returns the length written (out ends in '\0').
std::size_t camsim_field(char *out, std::size_t size, std::string_view value);

// Appends one record to path (a file of the run, its root included): fields
// TAB separated, as many as the class has (newlines in them become spaces).
// False, and nothing written, for an unknown class or another number of
// fields, or when the file cannot be written.
bool camsim_record(const char *path, const timespec &when, std::string_view klass, std::string_view fields);

// The same into a file the caller keeps open for appending (the stamper's,
// which writes a record a line: no open and close each time).
bool camsim_record_to(int fd, const timespec &when, std::string_view klass, std::string_view fields);

// camsim_record into the events file (under the root).
bool camsim_event_fields(const timespec &when, std::string_view klass, std::string_view fields);

// A record of the events file, its fields from a printf format, TAB
// separated: camsim_event("exit", "%s\t%d\tstatus\t%d", comm, pid, code).
void camsim_event(const char *klass, const char *format, ...) __attribute__((format(printf, 2, 3)));
void camsim_event_at(const timespec &when, const char *klass, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
