// Fuzzes the stand-in's journal writer on arbitrary text and buffer sizes:
// one line, newline-terminated, nothing written past the buffer, the text
// escaped whole or cut cleanly with "..."; and journal_append on a real
// state directory writes exactly that line.
//
// Input layout: 2 bytes little-endian buffer size (mod 9000), then the text.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform_host/journal.h"

namespace {

std::string escaped(const std::string &text) {
    std::string out;
    for (const char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

const std::string &state_dir_for_run() {
    // Never destroyed: the clean-up at exit still needs it.
    static const std::string &dir = *new std::string([] {
        std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/jn.XXXXXX" : "/tmp/jn.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) abort();
        setenv("PLATFORM_STATE_DIR", pattern.c_str(), 1);
        atexit([] {
            unlink((state_dir_for_run() + "/journal").c_str());
            rmdir(state_dir_for_run().c_str());
        });
        return pattern;
    }());
    return dir;
}

[[noreturn]] void fail(const char *what, size_t size, size_t length) {
    fprintf(stderr, "journal_format_line into %zu bytes, text of %zu: %s\n", size, length, what);
    abort();
}

// Checks one formatted line of the text against the rule.
void check_line(const std::string &text, const char *out, size_t size, size_t used) {
    if (size < 5) {
        if (used != 0 || (size > 0 && out[0] != '\0')) fail("a buffer too small is not left empty", size, text.size());
        return;
    }
    if (used + 1 > size || out[used] != '\0' || used == 0 || out[used - 1] != '\n')
        fail("not one terminated line", size, text.size());
    const std::string line(out, used - 1);
    if (line.find('\n') != std::string::npos) fail("a newline inside the line", size, text.size());
    const std::string whole = escaped(text);
    if (whole.size() <= size - 2) {
        if (line != whole) fail("the text is not kept whole", size, text.size());
        return;
    }
    // Cut: some whole characters of the text, escaped, then "...".
    if (line.size() < 3 || line.compare(line.size() - 3, 3, "...") != 0)
        fail("a cut line without ...", size, text.size());
    const std::string kept = line.substr(0, line.size() - 3);
    if (kept.size() + 3 + 2 != size && kept.size() + 4 + 2 != size) fail("cut shorter than needed", size, text.size());
    size_t i = 0;
    std::string prefix;
    while (prefix.size() < kept.size() && i < text.size()) prefix += escaped(text.substr(i++, 1));
    if (prefix != kept) fail("the kept part is not whole characters of the text", size, text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const size_t buffer = (data[0] | static_cast<size_t>(data[1]) << 8) % 9000;
    const std::string text(reinterpret_cast<const char *>(data + 2), size - 2);

    // Exactly `buffer` bytes (none for 0), so a write past the end is caught.
    std::unique_ptr<char[]> out(new char[buffer == 0 ? 1 : buffer]);
    char *const start = buffer == 0 ? nullptr : out.get();
    std::unique_ptr<char[]> input(new char[text.size() == 0 ? 1 : text.size()]);
    if (!text.empty()) memcpy(input.get(), text.data(), text.size());
    const size_t used = journal_format_line(start, buffer, input.get(), text.size());
    check_line(text, start, buffer, used);

    // journal_append takes a C string: the text up to its first NUL.
    const std::string c_text = text.c_str();
    const std::string journal = state_dir_for_run() + "/journal";
    unlink(journal.c_str());
    journal_append(c_text.c_str());
    char expected[kJournalLineBytes];
    const size_t length = journal_format_line(expected, sizeof expected, c_text.c_str(), c_text.size());
    char written[kJournalLineBytes + 1];
    const int fd = open(journal.c_str(), O_RDONLY);
    if (fd < 0) abort();
    const ssize_t got = read(fd, written, sizeof written);
    close(fd);
    if (got != static_cast<ssize_t>(length) || memcmp(written, expected, length) != 0)
        fail("journal_append wrote another line", sizeof expected, c_text.size());
    return 0;
}
