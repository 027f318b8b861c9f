// The shell commands' recorder (shell_record.h): system() as the C library
// runs it, with the command written to standard output first. A command
// may never return (it reboots), so nothing is written after it.
#include "camsim/core/shell_record.h"

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform_host/journal.h"

namespace {

// Room for any command the programs run; a longer one is cut, marked "...".
constexpr std::size_t kLineBytes = 1024;
constexpr char kCutMark[] = "...";

using SystemFunction = int (*)(const char *);

// The C library's system(), found once as the library loads.
SystemFunction real_system = nullptr;

__attribute__((constructor)) void find_real_system() {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym hands out the function as a data pointer
    real_system = reinterpret_cast<SystemFunction>(dlsym(RTLD_NEXT, "system"));
}

// The command, newlines written as "\n" so that it stays one line, a TAB as
// a blank so that it stays one field.
std::size_t format_line(char (&line)[kLineBytes], const char *command) {
    const int head = snprintf(line, sizeof line, "%c%.*s\t%s\t%d\t", kStdoutRecordMark,
                              static_cast<int>(kShellRecordKind.size()), kShellRecordKind.data(),
                              program_invocation_short_name, static_cast<int>(getpid()));
    if (head < 0) return 0;
    std::size_t used = static_cast<std::size_t>(head) < sizeof line ? static_cast<std::size_t>(head) : sizeof line - 1;
    const std::size_t room = sizeof line - 1;  // the newline's
    const std::size_t cut_at = room - (sizeof kCutMark - 1);
    for (const char *c = command; *c != '\0'; ++c) {
        const std::size_t width = *c == '\n' ? 2 : 1;
        if (used + width > room) {
            used = used < cut_at ? used : cut_at;
            memcpy(line + used, kCutMark, sizeof kCutMark - 1);
            used += sizeof kCutMark - 1;
            break;
        }
        if (*c == '\n') {
            line[used++] = '\\';
            line[used++] = 'n';
        } else {
            line[used++] = *c == '\t' ? ' ' : *c;
        }
    }
    line[used++] = '\n';
    return used;
}

// To standard output only when it is a regular file (the device's console
// log, or an op's output file): a pipe whose reader is gone would end the
// program with SIGPIPE.
void record(const char *command) {
    struct stat info {};
    if (fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return;
    char line[kLineBytes];
    const std::size_t length = format_line(line, command);
    // One write: whatever else writes to the log, the line stays whole.
    if (write(STDOUT_FILENO, line, length) < 0) {
        // The record is the report: nothing to tell.
    }
}

}  // namespace

extern "C" int system(const char *command) {
    if (real_system == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    // system(NULL) only asks whether there is a shell.
    if (command != nullptr) {
        const int saved = errno;
        record(command);
        errno = saved;
    }
    return real_system(command);
}
