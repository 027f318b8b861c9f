// The shell commands' recorder, loaded as a library and its system() called
// directly: the record it writes and the C library's run it hands on to.
// Only harmless commands (exit, true) run here.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace {

using SystemFunction = int (*)(const char *);

class ShellRecord : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/shell_record_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("PLATFORM_STATE_DIR", dir_.c_str(), 1);
        library_ = dlopen(SHELL_RECORD_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        recorded_system_ = reinterpret_cast<SystemFunction>(dlsym(library_, "system"));
        ASSERT_NE(recorded_system_, nullptr);
    }
    void TearDown() override {
        if (library_ != nullptr) dlclose(library_);
        unsetenv("PLATFORM_STATE_DIR");
        std::filesystem::remove_all(dir_);
    }
    std::string calls() const {
        std::ifstream file(dir_ + "/calls");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::string line_of(const std::string &command) const {
        return "shell " + std::string(program_invocation_short_name) + "[" + std::to_string(getpid()) +
               "]: " + command + "\n";
    }

    std::string dir_;
    void *library_ = nullptr;
    SystemFunction recorded_system_ = nullptr;
};

TEST_F(ShellRecord, EachCommandIsRecordedBeforeItRunsAndItsStatusComesBack) {
    const int status = recorded_system_("exit 3");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(recorded_system_("true"), 0);
    // A shell exists: asked, it is not a command and not recorded.
    EXPECT_NE(recorded_system_(nullptr), 0);
    EXPECT_EQ(calls(), line_of("exit 3") + line_of("true"));
}

TEST_F(ShellRecord, ACommandStaysOneLine) {
    struct Case {
        std::string command;
        std::string recorded;
    };
    const std::string long_command = "true " + std::string(2000, 'x');
    const std::size_t head = line_of("").size() - 1;
    const Case cases[] = {
        {"true\ntrue", "true\\ntrue"},
        // Cut to the line's 1024 bytes with its newline, marked "...".
        {long_command, long_command.substr(0, 1024 - 1 - 3 - head) + "..."},
    };
    std::string expected;
    for (const Case &c : cases) {
        EXPECT_EQ(recorded_system_(c.command.c_str()), 0) << c.command.substr(0, 20);
        expected += line_of(c.recorded);
    }
    EXPECT_EQ(calls(), expected);
}

TEST_F(ShellRecord, ACommandRunsWhenItCannotBeRecordedAndErrnoIsKept) {
    setenv("PLATFORM_STATE_DIR", (dir_ + "/missing/dir").c_str(), 1);
    errno = EINTR;
    EXPECT_EQ(recorded_system_("exit 0"), 0);
    EXPECT_EQ(errno, EINTR);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing"));
}

}  // namespace
