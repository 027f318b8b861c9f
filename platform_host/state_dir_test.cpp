// Paths in the state directory: what fits, what is created and with which
// modes, and paths at the 4096-byte limit.
#include "platform_host/state_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/device_platform.h"
#include "platform_host/test_state_dir.h"

namespace {

using StatePaths = StateDirTest;
using test_support::capture;

std::set<std::string> entries(const std::string &directory) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// A path of exactly `length` characters: `base`, then directories of at most
// 200 characters (a path component may have 255).
std::string path_of_length(const std::string &base, size_t length) {
    std::string path = base;
    while (path.size() + 1 + 200 < length) path += "/" + std::string(200, 'd');
    return path + "/" + std::string(length - path.size() - 1, 'e');
}

TEST_F(StatePaths, StatePathFitsWithItsTerminatorOrNotAtAll) {
    const std::string whole = path("gpio/66");
    std::vector<char> out(whole.size() + 8, '#');
    EXPECT_FALSE(state_path(out.data(), whole.size(), "gpio/66"));
    ASSERT_TRUE(state_path(out.data(), whole.size() + 1, "gpio/66"));
    EXPECT_EQ(std::string(out.data()), whole);
}

TEST_F(StatePaths, PathsUpTo4095CharactersAreUsed) {
    const std::string base = dir;
    struct Case {
        const char *what;
        std::function<void()> prepare;
        std::function<int()> call;
        int result;
    };
    const Case cases[] = {
        // Read without a complaint: 1, no scan result means networks found.
        {"a scan result path of 4095 characters",
         [&] { setenv("PLATFORM_STATE_DIR", path_of_length(base, 4095 - 12).c_str(), 1); },  // "/scan_result"
         [] { return check_wifi_scan_result(0, 0); }, 1},
        // Refused before any read: -1, and nothing to complain about.
        {"a scan result path of 4096 characters",
         [&] { setenv("PLATFORM_STATE_DIR", path_of_length(base, 4096 - 12).c_str(), 1); },
         [] { return check_wifi_scan_result(0, 0); }, -1},
        // fail/getGpioValue does not fit; the file its cut path names does not fail the call.
        {"a failure file whose path does not fit",
         [&] {
             const std::string state = path_of_length(base, 4096 - 18);  // "/fail/getGpioValue"
             setenv("PLATFORM_STATE_DIR", state.c_str(), 1);
             std::filesystem::create_directories(state + "/fail");
             write_file(state + "/fail/getGpioValu", "");
             std::filesystem::create_directories(state + "/gpio");
             write_file(state + "/gpio/66", "1\n");
         },
         [] { return getGpioValue(66); }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        int result = 0;
        EXPECT_EQ(capture([&] { result = c.call(); }).err, "");
        EXPECT_EQ(result, c.result);
    }
}

TEST_F(StatePaths, DirectoriesOfAPathOf4096CharactersAreNotMade) {
    // With a buffer larger than any path: state_file itself refuses it.
    std::vector<char> out(2 * kStatePathBytes);
    const std::string fits = path_of_length(dir, 4095).substr(dir.size() + 1);
    const std::string too_long = path_of_length(dir, 4096).substr(dir.size() + 1);
    EXPECT_FALSE(state_file(out.data(), out.size(), too_long.c_str()));
    EXPECT_TRUE(entries(dir).empty());
    ASSERT_TRUE(state_file(out.data(), out.size(), fits.c_str()));
    EXPECT_EQ(std::string(out.data()), dir + "/" + fits);
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(dir + "/" + fits).parent_path()));
}

TEST_F(StatePaths, EveryDirectoryBeforeTheLastSlashIsMade) {
    char out[kStatePathBytes];
    ASSERT_TRUE(state_file(out, sizeof out, "a/b/"));
    EXPECT_TRUE(std::filesystem::is_directory(path("a/b")));
    ASSERT_TRUE(state_file(out, sizeof out, "c/d"));
    EXPECT_TRUE(std::filesystem::is_directory(path("c")));
    EXPECT_FALSE(exists("c/d"));
}

TEST_F(StatePaths, RelativeStateDirectoryOfOneCharacter) {
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    setenv("PLATFORM_STATE_DIR", "s", 1);
    EXPECT_STREQ(state_dir(), "s");
    char out[kStatePathBytes];
    errno = 0;  // nothing left over from before says a directory was there
    const bool made = state_file(out, sizeof out, "gpio/84");
    std::filesystem::current_path(before);
    EXPECT_TRUE(made);
    EXPECT_STREQ(out, "s/gpio/84");
    EXPECT_TRUE(std::filesystem::is_directory(path("s/gpio")));
}

TEST_F(StatePaths, FilesAreRwRRAndDirectoriesRwxRxRx) {
    // With no umask, the modes are the ones asked for.
    setenv("PLATFORM_STATE_DIR", path("new").c_str(), 1);
    const mode_t umask_before = umask(0);
    setGpioValue(82, 1);
    GetSysInfo();
    umask(umask_before);
    struct Case {
        const char *name;
        mode_t mode;
    };
    const Case cases[] = {
        {"new", S_IFDIR | 0755},         {"new/gpio", S_IFDIR | 0755},    {"new/gpio/82", S_IFREG | 0644},
        {"new/journal", S_IFREG | 0644}, {"new/sysinfo", S_IFREG | 0644},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        struct stat status = {};
        ASSERT_EQ(stat(path(c.name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & (S_IFMT | 07777), c.mode);
    }
}

}  // namespace
