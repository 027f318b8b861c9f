// The C library layer on real descriptors, clocks and files: what each
// console call writes, byte for byte and on which stream; local time in a set
// zone; the shell's status; the sleeps; what the file calls report.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "os/os.h"
#include "test_support/process.h"

namespace {

using test_support::capture;
using test_support::Written;

TEST(OsLibc, ConsoleCallsWriteTheirBytesToTheirStreamAtOnce) {
    struct Case {
        const char *name;
        void (*call)();
        const char *out;
        const char *err;
    };
    const Case cases[] = {
        {"printf", [] { os_printf("snap %s %d\n\r", "doing", 7); }, "snap doing 7\n\r", ""},
        {"puts", [] { os_puts("SysDrvInit Fail"); }, "SysDrvInit Fail\n", ""},
        {"eprintf", [] { os_eprintf("%s", "rm /mnt/nand/NET.TXT\n"); }, "", "rm /mnt/nand/NET.TXT\n"},
        {"perror",
         [] {
             errno = ENOENT;
             os_perror("can't find the '/proc' dir!\n");
         },
         "", "can't find the '/proc' dir!\n: No such file or directory\n"},
        // No newline at all: still written when printed.
        {"printf without a line end", [] { os_printf("half"); }, "half", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Written written = capture(c.call);
        EXPECT_EQ(written.out, c.out);
        EXPECT_EQ(written.err, c.err);
    }
}

// Standard error is unbuffered unless a caller buffers it: the line is still
// written when printed. In a child, so this process keeps its own streams.
TEST(OsLibc, ErrorLinesAreFlushedEvenOnABufferedStream) {
    int err_pipe[2];
    ASSERT_EQ(pipe(err_pipe), 0);
    const int status = test_support::in_child([&] {
        static char buffer[BUFSIZ];
        dup2(err_pipe[1], 2);
        setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
        os_eprintf("%s", "rm /mnt/nand/NET.TXT\n");
        return 0;  // _exit: nothing still buffered is written
    });
    close(err_pipe[1]);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test_support::drain(err_pipe[0]), "rm /mnt/nand/NET.TXT\n");
    close(err_pipe[0]);
}

TEST(OsLibc, ResultsAreTheCLibrarysCounts) {
    int printed = 0;
    int eprinted = 0;
    capture([&] {
        printed = os_printf("unknown,cmd value:%x\n\r", 255u);
        eprinted = os_eprintf("ab\n");
    });
    EXPECT_EQ(printed, 22);
    EXPECT_EQ(eprinted, 3);
}

// Only existence counts: a file nobody may read, write or run exists. Checked
// in a child without root's powers, which would pass every mode test.
TEST(OsLibc, AccessReportsExistenceWhateverTheFileMode) {
    char pattern[] = "/tmp/oslibc.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string locked = dir + "/locked";
    const int fd = open(locked.c_str(), O_WRONLY | O_CREAT, 0000);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0000), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(10);
        if (os_access(locked.c_str()) != 0) _exit(1);
        if (os_access((dir + "/missing").c_str()) != -1) _exit(2);
        if (os_access(dir.c_str()) != 0) _exit(3);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a locked file counted as missing, 2: a missing one as present, "
                                         "3: the directory as missing, 10: could not drop root";
}

TEST(OsLibc, UnlinkRemovesAndReportsAMissingFile) {
    char path[] = "/tmp/oslibc.XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(os_unlink(path), 0);
    EXPECT_NE(os_access(path), 0);
    EXPECT_EQ(os_unlink(path), -1);
}

// The zone comes from TZ, as on the camera: local time, not UTC. At 17:00:01
// UTC a camera in CET-1 reads 18:00:01, the hour its daily check looks for.
class LocalTime : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char *tz = getenv("TZ")) saved_ = tz;
    }
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(LocalTime, IsTheInstantInTheZoneOfTZ) {
    struct Case {
        const char *tz;
        time_t utc;
        int year, month, day, hour, minute, second;  // month 1-12
    };
    constexpr time_t kDec18At170001Utc = 1797613201;
    constexpr time_t kJul1At233000Utc = 1782948600;
    const Case cases[] = {
        {"CET-1", kDec18At170001Utc, 2026, 12, 18, 18, 0, 1},
        {"UTC0", kDec18At170001Utc, 2026, 12, 18, 17, 0, 1},
        {"XST+5", kDec18At170001Utc, 2026, 12, 18, 12, 0, 1},
        // An hour east of UTC, the date rolls over before UTC's does.
        {"CET-1", kJul1At233000Utc, 2026, 7, 2, 0, 30, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tz);
        ASSERT_EQ(setenv("TZ", c.tz, 1), 0);
        tzset();
        const struct tm *local = os_localtime(&c.utc);
        ASSERT_NE(local, nullptr);
        EXPECT_EQ(local->tm_year + 1900, c.year);
        EXPECT_EQ(local->tm_mon + 1, c.month);
        EXPECT_EQ(local->tm_mday, c.day);
        EXPECT_EQ(local->tm_hour, c.hour);
        EXPECT_EQ(local->tm_min, c.minute);
        EXPECT_EQ(local->tm_sec, c.second);
    }
}

TEST(OsLibc, TimeIsTheSystemClockInSeconds) {
    const time_t before = time(nullptr);
    const time_t now = os_time();
    const time_t after = time(nullptr);
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

// Harmless commands only: the shell's own builtins, with no program on PATH.
TEST(OsLibc, SystemReturnsTheShellsStatus) {
    const test_support::BuiltinsOnlyShell builtins_only;
    struct Case {
        const char *command;
        int exit_code;
    };
    const Case cases[] = {{"true", 0}, {"exit 3", 3}, {"false", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        const int status = os_system(c.command);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
    }
    // The guard itself: no program is found by name.
    const int status = os_system("ifconfig >/dev/null 2>&1");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 127);
}

// Lower bounds only: each sleep takes at least its time, in its unit.
TEST(OsLibc, SleepsTakeAtLeastTheirTime) {
    using Clock = std::chrono::steady_clock;
    auto started = Clock::now();
    EXPECT_EQ(os_sleep(1), 0u);
    EXPECT_GE(Clock::now() - started, std::chrono::seconds(1));

    started = Clock::now();
    EXPECT_EQ(os_usleep(200000), 0);
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(200));
}

// Unlink removes a file and nothing else: not a directory, not a neighbour.
TEST(OsLibc, UnlinkRemovesOnlyTheFileNamed) {
    char pattern[] = "/tmp/oslibc.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string target = dir + "/NET.TXT";
    const std::string neighbour = dir + "/NET.TXT.bak";
    const std::string sub = dir + "/empty";
    for (const std::string &path : {target, neighbour}) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);

    EXPECT_EQ(os_unlink(target.c_str()), 0);
    EXPECT_EQ(os_access(target.c_str()), -1);
    EXPECT_EQ(os_access(neighbour.c_str()), 0);
    EXPECT_EQ(os_unlink(sub.c_str()), -1);  // an empty directory stays
    EXPECT_EQ(os_access(sub.c_str()), 0);
    std::filesystem::remove_all(dir);
}

// A console that cannot take the line (here a full device, unbuffered) is
// reported as the C library reports it, not as written.
TEST(OsLibc, ConsoleCallsReportAFailedWrite) {
    const int status = test_support::in_child([] {
        const int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, 1) < 0 || dup2(full, 2) < 0) return 10;
        setvbuf(stdout, nullptr, _IONBF, 0);
        setvbuf(stderr, nullptr, _IONBF, 0);
        if (os_puts("SysDrvInit Fail") != EOF) return 1;
        if (os_printf("snap %s\n\r", "failed!!") >= 0) return 2;
        if (os_eprintf("%s", "rm /mnt/nand/NET.TXT\n") >= 0) return 3;
        return 0;
    });
    EXPECT_EQ(status, 0) << "1: puts, 2: printf, 3: eprintf reported success; 10: no /dev/full";
}

// A sleep that a signal cuts short says so: sleep(3) the seconds left,
// usleep(3) -1 with EINTR. In a child, whose SIGALRM the test may take.
TEST(OsLibc, SleepsCutByASignalReportIt) {
    const int status = test_support::in_child([] {
        struct sigaction action = {};
        action.sa_handler = [](int) {};  // no SA_RESTART: the sleep returns
        sigaction(SIGALRM, &action, nullptr);
        const itimerval in_100_ms = {{0, 0}, {0, 100000}};
        setitimer(ITIMER_REAL, &in_100_ms, nullptr);
        const unsigned left = os_sleep(5);
        if (left == 0 || left > 5) return 1;
        setitimer(ITIMER_REAL, &in_100_ms, nullptr);
        errno = 0;
        if (os_usleep(2000000) != -1 || errno != EINTR) return 2;
        return 0;
    });
    EXPECT_EQ(status, 0) << "1: sleep's seconds left, 2: usleep's -1 and EINTR";
}

}  // namespace
