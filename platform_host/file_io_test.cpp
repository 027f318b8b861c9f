// Whole-file reads and writes of the state files: what is read, what a
// failure reports, and reads that come in parts.
#include "platform_host/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform_host/test_state_dir.h"

namespace {

using FileIo = StateDirTest;

std::set<std::string> entries(const std::string &directory) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

TEST_F(FileIo, ReadFileGivesTheBytesOrMinusOne) {
    write("five", "12345");
    write("long", std::string(100, 'l'));
    std::filesystem::create_directories(path("directory"));
    struct Case {
        const char *name;
        size_t size;
        ssize_t result;
        std::string bytes;
    };
    const Case cases[] = {
        {"five", 16, 5, "12345"},
        {"long", 64, 64, std::string(64, 'l')},  // no more than asked
        {"missing", 16, -1, ""},
        {"directory", 16, -1, ""},  // opens, but cannot be read
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> buffer(c.size + 8, '#');
        EXPECT_EQ(read_file(path(c.name).c_str(), buffer.data(), c.size), c.result);
        EXPECT_EQ(std::string(buffer.data(), c.bytes.size()), c.bytes);
        EXPECT_EQ(buffer[c.size], '#') << "read past the size";
    }
    // An errno left over from before does not make the end of the file look
    // like an interrupted read (in a child: that mistake would never return).
    const std::string five = path("five");
    EXPECT_EQ(in_child(
                  [&five] {
                      char buffer[16];
                      errno = EINTR;
                      return read_file(five.c_str(), buffer, sizeof buffer) == 5 ? 0 : 1;
                  },
                  10),
              0);
}

void note_signal(int /*signal*/) {}

// A pipe delivers its text in parts, and a signal can interrupt the wait for
// the next one: the read goes on until the writer closes it or the buffer is full.
TEST_F(FileIo, ReadFileCollectsAPipeWrittenInParts) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string first = "connStatus: ";
    const std::string second(100, 'c');
    struct sigaction interrupt = {};
    interrupt.sa_handler = note_signal;  // no SA_RESTART: the read returns EINTR
    struct sigaction before = {};
    ASSERT_EQ(sigaction(SIGUSR1, &interrupt, &before), 0);
    const pid_t reader = getpid();
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = open(fifo.c_str(), O_WRONLY);  // returns once the reader has it open
        if (fd < 0) _exit(1);
        usleep(100000);
        kill(reader, SIGUSR1);
        usleep(100000);
        if (::write(fd, first.data(), first.size()) != static_cast<ssize_t>(first.size())) _exit(2);
        usleep(100000);
        if (::write(fd, second.data(), second.size()) != static_cast<ssize_t>(second.size())) _exit(3);
        _exit(0);
    }
    constexpr size_t kSize = 64;
    constexpr size_t kGuard = 8;
    std::vector<char> buffer(kGuard + kSize + kGuard, '#');
    const ssize_t got = read_file(fifo.c_str(), buffer.data() + kGuard, kSize);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(got, static_cast<ssize_t>(kSize));
    EXPECT_EQ(std::string(buffer.data() + kGuard, kSize), (first + second).substr(0, kSize));
    EXPECT_EQ(std::string(buffer.data(), kGuard), std::string(kGuard, '#')) << "wrote before the buffer";
    EXPECT_EQ(std::string(buffer.data() + kGuard + kSize, kGuard), std::string(kGuard, '#')) << "wrote past it";
}

TEST_F(FileIo, IntFileHoldsOneDecimalNumber) {
    struct Case {
        const char *what;
        std::string text;  // "": no file
        bool read;
        int value;  // when read; else errno
    };
    const Case cases[] = {
        {"a number", "7", true, 7},
        {"blanks and a newline after it", "7 \t\r\n", true, 7},
        {"the smallest int", "-2147483648", true, INT_MIN},
        {"the largest int", "2147483647\n", true, INT_MAX},
        {"below the smallest int", "-2147483649", false, EINVAL},
        {"past the largest int", "2147483648", false, EINVAL},
        {"no number", "abc", false, EINVAL},
        {"text after the number", "1x\n", false, EINVAL},
        {"a number in the first 63 bytes", std::string(62, ' ') + "7", true, 7},
        {"a number past the first 63 bytes", std::string(63, ' ') + "7", false, EINVAL},
        {"no file", "", false, ENOENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path("number"));
        if (!c.text.empty()) write("number", c.text);
        int value = 12345;
        errno = 0;
        EXPECT_EQ(read_int_file(path("number").c_str(), &value), c.read);
        EXPECT_EQ(c.read ? value : errno, c.value);
        if (!c.read) {
            EXPECT_EQ(value, 12345) << "set although not read";
        }
    }
}

TEST_F(FileIo, FileIsReplacedWholeWithModeRwRR) {
    const std::string target = path("target");
    for (const std::string &text : {std::string("x"), std::string("ab\n"), std::string(), std::string(100000, 'z')}) {
        SCOPED_TRACE(text.size());
        ASSERT_TRUE(write_file_atomically(target.c_str(), text.data(), text.size()));
        EXPECT_EQ(read("target"), text);
        struct stat status = {};
        ASSERT_EQ(stat(target.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0644u);
        EXPECT_EQ(entries(dir), std::set<std::string>{"target"});  // no temporary left
    }
}

}  // namespace
