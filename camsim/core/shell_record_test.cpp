// The shell commands' recorder, loaded as a library and its system() called
// directly in a child whose standard output is a file: the line it writes
// there and the C library's run it hands on to. Only the shell's builtins
// run here (exit, true, echo, and ":" redirected to a file in the test's
// temporary directory), never one of the programs' commands (reboot,
// ifconfig, killall): the commands are this file's own literals, and PATH
// names an empty directory while the tests run (BuiltinsOnlyShell), so no
// program can be found by name.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "platform_host/journal.h"
#include "test_support/process.h"

namespace {

using SystemFunction = int (*)(const char *);

class ShellRecord : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/shell_record_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        library_ = dlopen(SHELL_RECORD_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        recorded_system_ = reinterpret_cast<SystemFunction>(dlsym(library_, "system"));
        ASSERT_NE(recorded_system_, nullptr);
    }
    void TearDown() override {
        if (library_ != nullptr) dlclose(library_);
        std::filesystem::remove_all(dir_);
    }
    // Runs body in a child whose standard output is the file out (or a pipe
    // nobody reads); its exit status.
    int with_stdout(const std::function<int()> &body, bool to_pipe = false) const {
        const std::string out = dir_ + "/out";
        return test_support::in_child([&] {
            int ends[2];
            int fd = -1;
            if (to_pipe && pipe(ends) == 0) {
                close(ends[0]);
                fd = ends[1];
            } else if (!to_pipe) {
                fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            }
            if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) return 100;
            return body();
        });
    }
    std::string out() const {
        std::ifstream file(dir_ + "/out");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // The child's record: its name is the test program's, its pid its own.
    static std::string line_of(const std::string &command, int pid) {
        return std::string(1, kStdoutRecordMark) + "shell\t" + program_invocation_short_name + "\t" +
               std::to_string(pid) + "\t" + command + "\n";
    }

    const test_support::BuiltinsOnlyShell builtins_only_;
    std::string dir_;
    void *library_ = nullptr;
    SystemFunction recorded_system_ = nullptr;
};

TEST_F(ShellRecord, EachCommandIsRecordedBeforeItRunsAndItsStatusComesBack) {
    const int status = with_stdout([this] {
        const int first = recorded_system_("echo ran");
        const int second = recorded_system_("exit 3");
        // A shell exists: asked, it is not a command and not recorded.
        const int asked = recorded_system_(nullptr);
        printf("%d\n", getpid());
        fflush(stdout);
        return first == 0 && WIFEXITED(second) && WEXITSTATUS(second) == 3 && asked != 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    const std::string text = out();
    const int pid = atoi(text.substr(text.rfind('\n', text.size() - 2) + 1).c_str());
    EXPECT_EQ(text, line_of("echo ran", pid) + "ran\n" + line_of("exit 3", pid) + std::to_string(pid) + "\n");
}

TEST_F(ShellRecord, ACommandStaysOneLine) {
    const std::string long_command = "true " + std::string(2000, 'x');
    const int status = with_stdout([&] {
        const int newline = recorded_system_("true\ntrue");
        const int tab = recorded_system_("true\ttrue");
        const int cut = recorded_system_(long_command.c_str());
        printf("%d\n", getpid());
        fflush(stdout);
        return newline == 0 && tab == 0 && cut == 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    const std::string text = out();
    const int pid = atoi(text.substr(text.rfind('\n', text.size() - 2) + 1).c_str());
    // Cut to the line's 1024 bytes with its newline, marked "...".
    const std::size_t head = line_of("", pid).size() - 1;
    // A TAB would end the command's field: it is a blank.
    EXPECT_EQ(text, line_of("true\\ntrue", pid) + line_of("true true", pid) +
                        line_of(long_command.substr(0, 1024 - 1 - 3 - head) + "...", pid) + std::to_string(pid) + "\n");
}

TEST_F(ShellRecord, ACommandRunsUnrecordedToAPipeAndErrnoIsKept) {
    // A pipe nobody reads: no line, so no SIGPIPE; the command still runs.
    const std::string ran = dir_ + "/ran";
    const int status = with_stdout(
        [&] {
            errno = EINTR;
            const int result = recorded_system_((": > " + ran).c_str());
            return result == 0 && errno == EINTR ? 0 : 1;
        },
        true);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::filesystem::exists(ran));
}

}  // namespace
