// The C library layer on real descriptors: what each console call writes,
// byte for byte and on which stream, and what the existence test reports.
#include "os/os.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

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
        {"perror", [] {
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

}  // namespace
