// Fuzzes the stand-in's driver-status parser on arbitrary bytes: against a
// plain reference of its rule, with two properties of "the first status
// line decides", and through Wifi_ConnStatus_Parse on a file (first 4096
// bytes).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/device_platform.h"
#include "platform_host/conn_status.h"

namespace {

constexpr size_t kFileReadBytes = 4096;

bool blank(char c) { return c == ' ' || c == '\t'; }

// -1: not a status line; else 1 for "Connected" as a whole word, 0 otherwise.
int reference_line(const std::string &line) {
    size_t i = 0;
    while (i < line.size() && blank(line[i])) ++i;
    if (line.compare(i, 11, "connStatus:") != 0) return -1;
    i += 11;
    while (i < line.size() && blank(line[i])) ++i;
    if (line.compare(i, 9, "Connected") != 0) return 0;
    i += 9;
    return i == line.size() || blank(line[i]) || line[i] == '\r' ? 1 : 0;
}

int reference(const std::string &text, bool &has_status_line) {
    size_t start = 0;
    has_status_line = false;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const int status = reference_line(text.substr(start, end - start));
        if (status >= 0) {
            has_status_line = true;
            return status;
        }
        start = end + 1;
    }
    return 0;
}

// Exactly as many bytes as given, so a read past the end is caught.
int parse_exact(const std::string &text) {
    std::unique_ptr<char[]> copy(new char[text.size()]);
    if (!text.empty()) memcpy(copy.get(), text.data(), text.size());
    return parse_conn_status(copy.get(), text.size());
}

const std::string &scratch_dir() {
    // Never destroyed: the clean-up at exit still needs it.
    static const std::string &dir = *new std::string([] {
        std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/cs.XXXXXX" : "/tmp/cs.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) abort();
        // The stand-in journals every call into its state directory.
        setenv("PLATFORM_STATE_DIR", pattern.c_str(), 1);
        atexit([] {
            const std::string dir_path = scratch_dir();
            unlink((dir_path + "/status").c_str());
            unlink((dir_path + "/journal").c_str());
            rmdir((dir_path + "/fail").c_str());
            rmdir(dir_path.c_str());
        });
        return pattern;
    }());
    return dir;
}

[[noreturn]] void fail(const char *what, const std::string &text, int got, int want) {
    fprintf(stderr, "%s: got %d, want %d, text of %zu bytes\n", what, got, want, text.size());
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    bool has_status_line = false;
    const int want = reference(text, has_status_line);
    const int got = parse_exact(text);
    if (got != want) fail("parse_conn_status", text, got, want);

    // Whatever follows the deciding line does not count; without one, a
    // status line appended on its own line decides.
    const int appended = parse_exact(text + "\nconnStatus: Connected\n");
    if (appended != (has_status_line ? want : 1))
        fail("a later status line", text, appended, has_status_line ? want : 1);

    // Through the platform call: the file's first 4096 bytes decide.
    const std::string path = scratch_dir() + "/status";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) abort();
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
    close(fd);
    unlink((scratch_dir() + "/journal").c_str());
    const int from_file = Wifi_ConnStatus_Parse(path.c_str());
    const int want_file = parse_exact(text.substr(0, kFileReadBytes));
    if (from_file != want_file) fail("Wifi_ConnStatus_Parse", text, from_file, want_file);
    return 0;
}
