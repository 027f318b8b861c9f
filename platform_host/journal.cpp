#include "platform_host/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform_host/faults.h"
#include "platform_host/state_dir.h"

namespace {

// Twice the line: a call text cut here is longer than any line once
// escaped, so it still ends in "...".
constexpr size_t kCallTextBytes = 2 * kJournalLineBytes;
constexpr char kCutMark[] = "...";
constexpr size_t kCutMarkLength = sizeof kCutMark - 1;

}  // namespace

size_t journal_format_line(char *out, size_t size, const char *text, size_t length) {
    // Room for at least the cut mark, the newline and the terminator.
    if (size < kCutMarkLength + 2) {
        if (size > 0) out[0] = '\0';
        return 0;
    }
    const size_t room = size - 2;  // the text's share, before '\n' and '\0'
    size_t used = 0;
    size_t i = 0;
    for (; i < length; ++i) {
        const bool newline = text[i] == '\n';
        if (used + (newline ? 2 : 1) > room) break;
        if (newline) {
            out[used++] = '\\';
            out[used++] = 'n';
        } else {
            out[used++] = text[i];
        }
    }
    if (i < length) {
        // Cut: step back far enough for the mark, never into half an escape.
        size_t keep = room - kCutMarkLength;
        if (keep < used && keep > 0 && out[keep - 1] == '\\' && out[keep] == 'n') --keep;
        memcpy(out + keep, kCutMark, kCutMarkLength);
        used = keep + kCutMarkLength;
    }
    out[used++] = '\n';
    out[used] = '\0';
    return used;
}

namespace {

// The text of the last call this thread journaled, for its result line.
thread_local char last_call[kJournalLineBytes];
// Whether that call's journal line was written: a state directory that
// cannot take the journal is complained about once a call, not twice.
thread_local bool last_call_journaled = false;

bool append_line(const char *name, const char *text, bool complaining) {
    char path[kStatePathBytes];
    char line[kJournalLineBytes];
    const size_t length = journal_format_line(line, sizeof line, text, strlen(text));
    if (!state_file(path, sizeof path, name)) {
        if (complaining) complain("cannot reach the %s in %s", name, state_dir());
        return false;
    }
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (complaining) complain("cannot open %s", path);
        return false;
    }
    // One write per line: O_APPEND places it whole at the end, whoever else
    // is writing. A short write is reported, not completed, as a second
    // write could land after another writer's line.
    const ssize_t written = write(fd, line, length);
    close(fd);
    const bool whole = written == static_cast<ssize_t>(length);
    if (!whole && complaining) complain("short %s write to %s", name, path);
    return whole;
}

// With PLATFORM_CALLS_ON_STDOUT=1 each calls-record line also goes to the
// program's standard output as a record, marked: kStdoutRecordMark, then
// "plat", CALL (the function), ARGS and RESULT, TAB separated. Whoever reads
// that output has the calls among the program's printed lines, in the
// order the program made them. Only to a regular file, so that a pipe whose
// reader is gone cannot end the program.
void echo_on_stdout(const char *call, const char *result) {
    const char *wanted = getenv("PLATFORM_CALLS_ON_STDOUT");
    if (wanted == nullptr || strcmp(wanted, "1") != 0) return;
    struct stat info {};
    if (fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return;
    // A field holds no TAB: one in the call's text is a space.
    char text[kJournalLineBytes];
    size_t length = 0;
    for (; length < sizeof text - 1 && call[length] != '\0'; ++length)
        text[length] = call[length] == '\t' ? ' ' : call[length];
    text[length] = '\0';
    const char *blank = strchr(text, ' ');
    const size_t name_length = blank == nullptr ? length : static_cast<size_t>(blank - text);
    const char *args = blank == nullptr ? "" : blank + 1;
    char line[kJournalLineBytes + 64];
    const int head = snprintf(line, sizeof line, "%cplat\t%.*s\t", kStdoutRecordMark, static_cast<int>(name_length),
                              text);
    char tail[64];
    const int tail_length = snprintf(tail, sizeof tail, "\t%s\n", result);
    if (head < 0 || tail_length < 0 || static_cast<size_t>(head + tail_length) + 8 > kJournalLineBytes) return;
    // The arguments as the journal writes them (a newline as "\n", cut to
    // the line), without the line's own newline.
    size_t used = static_cast<size_t>(head);
    used += journal_format_line(line + used, kJournalLineBytes - used - static_cast<size_t>(tail_length) + 1, args,
                                strlen(args)) -
            1;
    memcpy(line + used, tail, static_cast<size_t>(tail_length));
    used += static_cast<size_t>(tail_length);
    if (write(STDOUT_FILENO, line, used) < 0) {
        // The calls record has the line: nothing more to tell.
    }
}

void append_result(const char *result) {
    char text[kCallTextBytes];
    snprintf(text, sizeof text, "%s = %s", last_call, result);
    append_line("calls", text, last_call_journaled);
    echo_on_stdout(last_call, result);
}

}  // namespace

void journal_append(const char *text) {
    snprintf(last_call, sizeof last_call, "%s", text);
    last_call_journaled = append_line("journal", text, true);
}

int journal_result(int result) {
    char text[16];
    snprintf(text, sizeof text, "%d", result);
    append_result(text);
    return result;
}

void journal_started() { append_result("..."); }

void *journal_result_pointer(void *result) {
    append_result(result == nullptr ? "(null)" : "the record");
    return result;
}

void journal_call(const char *format, ...) {
    char text[kCallTextBytes];
    va_list args;
    va_start(args, format);
    const int used = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (used < 0) text[0] = '\0';
    journal_append(text);
}
