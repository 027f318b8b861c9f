// GPIO lines as files, and the state directory they live in.
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "platform/device_platform.h"
#include "platform_host/state_dir.h"
#include "platform_host/test_state_dir.h"

namespace {

using Gpio = StateDirTest;

// Gives the bare names of what lies directly in the directory. As a set they compare equal
// whatever order the file system lists them in. A missing directory makes the iterator throw,
// which fails the test.
std::set<std::string> entries(const std::string &directory) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

TEST_F(Gpio, MissingLineReadsMinusOne) { EXPECT_EQ(getGpioValue(66), -1); }

TEST_F(Gpio, RoundTripLeavesOnlyTheLineFile) {
    // Each value after the first replaces an existing file. -5 shows that a negative level other
    // than the failure value comes through, and 2147483647 is the largest int.
    for (const int value : {0, 1, 0, 1, 10, -5, 2147483647}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(setGpioValue(82, value), 0);
        EXPECT_EQ(getGpioValue(82), value);
        EXPECT_EQ(read("gpio/82"), std::to_string(value) + "\n");
    }
    EXPECT_EQ(getGpioValue(83), -1);
    EXPECT_EQ(entries(path("gpio")), std::set<std::string>{"82"});
}

TEST_F(Gpio, LevelsWrittenByOthersAreRead) {
    struct Case {
        const char *text;
        int level;
    };
    // The expected -1 has two origins: "-1\n" is a number read as it stands, while the other -1
    // rows are refused by read_int_file. A caller cannot tell them apart.
    const Case cases[] = {
        {"1", 1},    {"0\n", 0},   {" 1 \n", 1},  {"-1\n", -1},          {"", -1},
        {"abc", -1}, {"1x\n", -1}, {"1 2\n", -1}, {"99999999999\n", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        write("gpio/66", c.text);
        EXPECT_EQ(getGpioValue(66), c.level);
    }
}

TEST_F(Gpio, ReaderNeverSeesHalfAValue) {
    // Values of different lengths: a reader catching the file half rewritten
    // would read an empty or cut text, i.e. -1 or 0.
    ASSERT_EQ(setGpioValue(66, 1), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        for (int i = 0; i < 3000; ++i)
            if (setGpioValue(66, i % 2 == 0 ? 1000000 : 1) != 0) _exit(1);
        _exit(0);
    }
    int reads = 0;
    int bad = 0;
    int status = 0;
    // waitpid with WNOHANG gives 0 while the writer still runs, so the reads overlap its 3000
    // replacements and stop once it has ended.
    while (waitpid(writer, &status, WNOHANG) == 0) {
        const int level = getGpioValue(66);
        if (level != 1 && level != 1000000) ++bad;
        ++reads;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
    EXPECT_EQ(entries(path("gpio")), std::set<std::string>{"66"});
}

TEST_F(Gpio, StateDirectoryIsCreatedWhenMissing) {
    setenv("PLATFORM_STATE_DIR", (dir + "/a/b").c_str(), 1);
    ASSERT_EQ(setGpioValue(84, 1), 0);
    EXPECT_EQ(read("a/b/gpio/84"), "1\n");
}

// The variable is looked at anew after each change, and an empty value counts as unset.
TEST(StateDir, ComesFromTheEnvironmentWithADefault) {
    unsetenv("PLATFORM_STATE_DIR");
    EXPECT_STREQ(state_dir(), "/tmp/platform");
    setenv("PLATFORM_STATE_DIR", "", 1);
    EXPECT_STREQ(state_dir(), "/tmp/platform");
    setenv("PLATFORM_STATE_DIR", "/somewhere/else", 1);
    EXPECT_STREQ(state_dir(), "/somewhere/else");
    unsetenv("PLATFORM_STATE_DIR");
}

}  // namespace
