#include "camsim/core/events.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The tail of a file read for its last sequence number: a few records.
constexpr std::size_t kTailBytes = 4096;
constexpr std::size_t kPathBytes = 512;

char root[kPathBytes] = "";

bool rooted(char (&out)[kPathBytes], const char *path) {
    const int used = snprintf(out, sizeof out, "%s%s", root, path);
    return used > 0 && static_cast<std::size_t>(used) < sizeof out;
}

// Seconds of a clock offset's text ("+3600", "-60"); 0 for anything else.
long clock_offset_seconds(const char *text) {
    char *end = nullptr;
    const long seconds = strtol(text, &end, 10);
    return end != text && (*end == '\0' || *end == '\n') ? seconds : 0;
}

// Milliseconds of a clock skew's text ("-412", "37"); 0 for anything else.
long long clock_skew_ms(const char *text) {
    char *end = nullptr;
    const long long ms = strtoll(text, &end, 10);
    return end != text && (*end == '\0' || *end == '\n') ? ms : 0;
}

// A small file's text, ended with '\0'; false when it cannot be read.
bool read_text(const char *path, char (&text)[32]) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return false;
    text[got] = '\0';
    return true;
}

// The number a record's line starts with, up to its first TAB; -1 for none.
long long line_sequence(std::string_view line) {
    const std::size_t tab = line.find('\t');
    if (tab == 0 || tab == std::string_view::npos || tab > 18) return -1;
    long long number = 0;
    for (const char c : line.substr(0, tab)) {
        if (c < '0' || c > '9') return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}

// The largest sequence number in the last lines of a file; 0 for none.
long long tail_sequence(const char *path) {
    char full[kPathBytes];
    if (!rooted(full, path)) return 0;
    const int fd = open(full, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat info {};
    char tail[kTailBytes];
    ssize_t got = 0;
    off_t from = 0;
    if (fstat(fd, &info) == 0) {
        from = info.st_size > static_cast<off_t>(sizeof tail) ? info.st_size - static_cast<off_t>(sizeof tail) : 0;
        got = pread(fd, tail, sizeof tail, from);
    }
    close(fd);
    if (got <= 0) return 0;
    std::string_view text(tail, static_cast<std::size_t>(got));
    // A tail that starts inside a line leaves that part out.
    if (from > 0) {
        const std::size_t newline = text.find('\n');
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    }
    long long largest = 0;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        largest = std::max(largest, line_sequence(text.substr(0, newline)));
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    }
    return largest;
}

long long files_sequence() { return std::max(tail_sequence(run_paths::kEvents), tail_sequence(run_paths::kStamped)); }

// The counter's number; -1 when it holds none (new, or unreadable).
long long counter_value(int fd) {
    char text[32] = {};
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return -1;
    char *end = nullptr;
    const long long number = strtoll(text, &end, 10);
    return end != text && (*end == '\n' || *end == '\0') && number >= 0 ? number : -1;
}

void store_counter(int fd, long long number) {
    char text[32];
    const int length = snprintf(text, sizeof text, "%lld\n", number);
    if (pwrite(fd, text, static_cast<std::size_t>(length), 0) == length && ftruncate(fd, length) == 0) return;
    // A counter that could not be written is read as empty: the next writer
    // takes the number from the files again.
}

// The counter, locked: the device's own file, where its directory exists;
// -1 elsewhere (the host writes only while the device is off).
int lock_counter() {
    char path[kPathBytes];
    if (!rooted(path, run_paths::kSequence)) return -1;
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        close(fd);
        return -1;
    }
    return fd;
}

bool fields_fit(const RecordClass &klass, std::string_view fields) {
    if (klass.fields == 0) return fields.empty();
    return std::ranges::count(fields, '\t') + 1 == klass.fields;
}

__attribute__((format(printf, 3, 0))) void event_formatted(const timespec &when, const char *klass, const char *format,
                                                           va_list args) {
    char fields[kRecordBytes];
    const int used = vsnprintf(fields, sizeof fields, format, args);
    if (used < 0) return;
    const std::size_t length = std::min(static_cast<std::size_t>(used), sizeof fields - 1);
    camsim_event_fields(when, klass, std::string_view(fields, length));
}

}  // namespace

const RecordClass *camsim_record_class(std::string_view name) {
    const auto *found = std::ranges::find(kRecordClasses, name, &RecordClass::name);
    return found == kRecordClasses.end() ? nullptr : found;
}

timespec camsim_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Only the device's clock is moved or runs apart; a run's host keeps the true time.
    if (root[0] != '\0') return now;
    char text[32];
    if (read_text(kClockOffsetPath, text)) now.tv_sec -= clock_offset_seconds(text);
    // A camera's own clock, so many milliseconds ahead of the host's.
    if (read_text(run_paths::kClockSkew, text)) now = camsim_skewed_back(now, clock_skew_ms(text));
    return now;
}

timespec camsim_skewed_back(const timespec &when, long long skew_ms) {
    constexpr long long kBillion = 1000000000LL;
    const long long nanoseconds = static_cast<long long>(when.tv_sec) * kBillion + when.tv_nsec - skew_ms * 1000000LL;
    timespec back{};
    back.tv_sec = static_cast<time_t>(nanoseconds / kBillion);
    back.tv_nsec = static_cast<long>(nanoseconds % kBillion);
    return back;
}

int camsim_stamp(char *out, std::size_t size, const timespec &when) {
    return snprintf(out, size, "%lld.%03ld", static_cast<long long>(when.tv_sec), when.tv_nsec / 1000000);
}

bool camsim_parse_stamp(std::string_view text, timespec &when) {
    const std::size_t dot = text.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot > 12 || text.size() - dot != 4) return false;
    long long seconds = 0;
    long milliseconds = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == dot) continue;
        if (text[i] < '0' || text[i] > '9') return false;
        if (i < dot)
            seconds = seconds * 10 + (text[i] - '0');
        else
            milliseconds = milliseconds * 10 + (text[i] - '0');
    }
    when.tv_sec = static_cast<time_t>(seconds);
    when.tv_nsec = milliseconds * 1000000;
    return true;
}

void camsim_records_root(const char *dir) { snprintf(root, sizeof root, "%s", dir); }

std::size_t camsim_field(char *out, std::size_t size, std::string_view value) {
    if (size == 0) return 0;
    const std::size_t length = std::min(value.size(), size - 1);
    for (std::size_t i = 0; i < length; ++i) {
        const char c = value[i];
        out[i] = c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
    }
    out[length] = '\0';
    return length;
}

bool camsim_record(const char *path, const timespec &when, std::string_view klass, std::string_view fields) {
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = camsim_record_to(fd, when, klass, fields);
    close(fd);
    return written;
}

bool camsim_record_to(int fd, const timespec &when, std::string_view klass, std::string_view fields) {
    if (fd < 0) return false;
    const RecordClass *found = camsim_record_class(klass);
    if (found == nullptr || !fields_fit(*found, fields)) return false;
    char stamp[32];
    if (camsim_stamp(stamp, sizeof stamp, when) < 0) return false;
    const int counter = lock_counter();
    long long last = counter >= 0 && klass != kBootClass ? counter_value(counter) : -1;
    if (last < 0) last = files_sequence();
    char line[kRecordBytes];
    int head = snprintf(line, sizeof line, "%lld\t%s\t%.*s%s", last + 1, stamp, static_cast<int>(klass.size()),
                        klass.data(), found->fields == 0 ? "" : "\t");
    bool written = false;
    if (head > 0) {
        // The fields, cut where the line ends; a newline in them is a space.
        std::size_t used = static_cast<std::size_t>(head);
        for (std::size_t i = 0; i < fields.size() && used < sizeof line - 1; ++i)
            line[used++] = fields[i] == '\n' || fields[i] == '\r' ? ' ' : fields[i];
        line[used++] = '\n';
        written = write(fd, line, used) == static_cast<ssize_t>(used);
    }
    if (counter >= 0) {
        if (written) store_counter(counter, last + 1);
        close(counter);  // and with it the lock
    }
    return written;
}

bool camsim_event_fields(const timespec &when, std::string_view klass, std::string_view fields) {
    char path[kPathBytes];
    return rooted(path, kEventsPath) && camsim_record(path, when, klass, fields);
}

void camsim_event(const char *klass, const char *format, ...) {
    va_list args;
    va_start(args, format);
    event_formatted(camsim_now(), klass, format, args);
    va_end(args);
}

void camsim_event_at(const timespec &when, const char *klass, const char *format, ...) {
    va_list args;
    va_start(args, format);
    event_formatted(when, klass, format, args);
    va_end(args);
}
