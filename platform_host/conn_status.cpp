#include "platform_host/conn_status.h"

#include <string_view>

namespace {

constexpr std::string_view kKey = "connStatus:";
constexpr std::string_view kConnected = "Connected";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    return s;
}

// 1 or 0 for a status line, -1 for any other line.
int line_status(std::string_view line) {
    line = skip_blanks(line);
    if (!line.starts_with(kKey)) return -1;
    line.remove_prefix(kKey.size());
    line = skip_blanks(line);
    if (!line.starts_with(kConnected)) return 0;
    line.remove_prefix(kConnected.size());
    return line.empty() || is_blank(line.front()) || line.front() == '\r' ? 1 : 0;
}

}  // namespace

int parse_conn_status(const char *text, size_t length) {
    if (text == nullptr) return 0;
    std::string_view rest(text, length);
    while (!rest.empty()) {
        // Cut by hand: substr's range check would bring in libstdc++'s
        // error report, a run-time dependency the programs must not have.
        const size_t end = rest.find('\n');
        const int status = line_status(
            std::string_view(rest.data(), end == std::string_view::npos ? rest.size() : end));
        if (status >= 0) return status;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return 0;
}
