// The journal: one line per call, in order, whole even with two writers.
#include "platform_host/journal.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/device_platform.h"
#include "platform_host/test_state_dir.h"
#include "test_support/process.h"

using ::testing::ElementsAre;

namespace {

using Journal = StateDirTest;

TEST_F(Journal, EveryCallButTheGpioReadIsOneLineInCallOrder) {
    write("wifiStatus", "connStatus: Connected\n");
    // Keeps delSystemCfgFile(0) away from this machine's /mnt/nand.
    fail("delSystemCfgFile", true);
    unsigned char mac[6] = {};
    const unsigned char station = 1;
    const int up = 1;
    const char text[] = "hello";

    SysDrvInit(10);
    InitFileMsgDrv(12930021, 10);
    GetSysInfo();
    getGpioValue(66);
    setGpioValue(82, 1);
    delSystemCfgFile(0);
    check_wifi_scan_result(0, 0);
    Wifi_ConnStatus_Parse(path("wifiStatus").c_str());
    CreateNetDeviceConfig("eth0");
    get_mac_addr("lo", mac);
    QvControlSystemData(SYSDATA_WIFI_STATION, &station, 1);
    QvControlSystemData(SYSDATA_NET_UP, &up, 4);
    QvControlSystemData(SYSDATA_SNAP, "snap", 4);
    QvControlSystemData(SYSDATA_TEXT, text, 5);
    SystemCmd("true");
    SystemCmd("true\ntrue");
    Wifi_ConnStatus_Parse(nullptr);
    CleanupFileMsgDrv();
    SysDrvExit();

    // The int goes as this machine lays it out (little-endian here and on the board).
    EXPECT_THAT(
        journal(),
        ElementsAre("SysDrvInit 10", "InitFileMsgDrv 12930021 10", "GetSysInfo", "setGpioValue 82 1",
                    "delSystemCfgFile 0", "check_wifi_scan_result 0 0", "Wifi_ConnStatus_Parse " + path("wifiStatus"),
                    "CreateNetDeviceConfig eth0", "get_mac_addr lo", "QvControlSystemData 0x204A 1 01",
                    "QvControlSystemData 0x1006 4 01000000", "QvControlSystemData 0x1035 4 736E6170",
                    "QvControlSystemData 0x2005 5 68656C6C6F", "SystemCmd true", "SystemCmd true\\ntrue",
                    "Wifi_ConnStatus_Parse (null)", "CleanupFileMsgDrv", "SysDrvExit"));
}

// The calls record pairs each call with its result, a failing one with -1 or
// null, and records a command's start before it runs.
TEST_F(Journal, TheCallsRecordHoldsEachCallWithItsResult) {
    fail("setGpioValue", true);
    fail("GetSysInfo", true);
    write("scan_result", "7\n");

    SysDrvInit(10);
    setGpioValue(82, 1);
    GetSysInfo();
    fail("GetSysInfo", false);
    GetSysInfo();
    check_wifi_scan_result(0, 0);
    CreateNetDeviceConfig(nullptr);
    SystemCmd("true");
    getGpioValue(66);

    EXPECT_THAT(lines("calls"),
                ElementsAre("SysDrvInit 10 = 0", "setGpioValue 82 1 = -1", "GetSysInfo = (null)",
                            "GetSysInfo = the record", "check_wifi_scan_result 0 0 = 7",
                            "CreateNetDeviceConfig (null) = -1", "SystemCmd true = ...", "SystemCmd true = 0"));
    EXPECT_EQ(journal().size(), 7U);
}

// Asked for, each calls-record line also reaches a regular file on standard
// output, marked, between what the program prints: one reader then has the
// program's own order. Not asked for, or to a pipe, nothing goes there.
TEST_F(Journal, TheCallsReachStandardOutputMarkedWhenAskedAndOnlyAFile) {
    struct Case {
        const char *what;
        const char *wanted;  // PLATFORM_CALLS_ON_STDOUT, null: unset
        bool to_pipe;
        std::string expected;
    };
    // A call without arguments has an empty ARGS field, and a TAB in one is a blank.
    fail("GetSysInfo", true);
    const std::string mark(1, kStdoutRecordMark);
    const Case cases[] = {
        {"asked", "1", false,
         "before\n" + mark + "plat\tsetGpioValue\t82 1\t0\n" + "between\n" + mark +
             "plat\tSystemCmd\ttrue\\ntrue  true\t...\n" + mark + "plat\tSystemCmd\ttrue\\ntrue  true\t0\n" + mark +
             "plat\tGetSysInfo\t\t(null)\n"},
        {"not asked", nullptr, false, "before\nbetween\n"},
        {"another value", "yes", false, "before\nbetween\n"},
        // A pipe whose reader is gone: nothing written, so no SIGPIPE ends the program.
        {"a pipe", "1", true, ""},
    };
    for (const Case &c : cases) {
        const std::string out = path("stdout");
        std::filesystem::remove(out);
        const int status = test_support::in_child([&] {
            int pipe_ends[2];
            const int fd = c.to_pipe ? (pipe(pipe_ends) == 0 ? (close(pipe_ends[0]), pipe_ends[1]) : -1)
                                     : open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) return 2;
            if (c.wanted == nullptr) {
                unsetenv("PLATFORM_CALLS_ON_STDOUT");
            } else {
                setenv("PLATFORM_CALLS_ON_STDOUT", c.wanted, 1);
            }
            if (!c.to_pipe) {
                printf("before\n");
                fflush(stdout);
            }
            setGpioValue(82, 1);
            if (!c.to_pipe) {
                printf("between\n");
                fflush(stdout);
            }
            SystemCmd("true\ntrue\t true");
            GetSysInfo();
            return 0;
        });
        EXPECT_EQ(status, 0) << c.what;
        EXPECT_EQ(c.to_pipe ? "" : read("stdout"), c.expected) << c.what;
        std::filesystem::remove(path("journal"));
        std::filesystem::remove(path("calls"));
    }
}

TEST_F(Journal, LongCommandIsCutToOneLine) {
    calls_paired = false;  // a cut line cannot carry its result
    const std::string command = "true # " + std::string(5000, 'x');
    SystemCmd(command.c_str());
    const std::vector<std::string> lines = journal();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 4094u);  // 4095 bytes with the newline
    EXPECT_EQ(lines[0].substr(0, 17), "SystemCmd true # ");
    EXPECT_EQ(lines[0].substr(lines[0].size() - 4), "x...");
}

TEST(JournalLine, Formatting) {
    struct Case {
        const char *name;
        std::string text;
        size_t size;
        std::string line;
    };
    const Case cases[] = {
        {"plain", "SysDrvInit 10", 64, "SysDrvInit 10\n"},
        {"newlines escaped", "a\nb\n", 64, "a\\nb\\n\n"},
        {"carriage return kept", "a\rb", 64, "a\rb\n"},
        {"exact fit", "0123456789", 12, "0123456789\n"},
        {"one too many", "0123456789a", 12, "0123456...\n"},
        {"cut never splits an escape", "abcdef\nxyzw", 12, "abcdef...\n"},
        {"smallest line", "abcd", 5, "...\n"},
        {"empty text", "", 5, "\n"},
        {"no room at all", "abc", 4, ""},
        {"one byte: only the terminator", "abc", 1, ""},
        {"an escape that just fits", "ab\n", 6, "ab\\n\n"},
        {"an escape at the end one byte too long", "abc\n", 6, "a...\n"},
        {"a cut right after a leading escape", "\nabcdef", 6, "...\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> out(c.size + 8, '#');
        const size_t length = journal_format_line(out.data(), c.size, c.text.data(), c.text.size());
        EXPECT_EQ(std::string(out.data(), length), c.line);
        EXPECT_EQ(out[length], '\0');
        EXPECT_EQ(out[c.size], '#') << "wrote past the buffer";
    }
}

TEST_F(Journal, CallThatCannotBeWrittenAsTextIsAnEmptyLine) {
    calls_paired = false;                          // journaled without a platform call
    const wchar_t unwritable[] = {L'a', 0xE9, 0};  // no such character in the C locale
    journal_call("SystemCmd %ls", unwritable);
    EXPECT_THAT(journal(), ElementsAre(""));
}

TEST_F(Journal, TwoProcessesAppendingAtOnceNeverMixWithinALine) {
    calls_paired = false;  // journaled without a platform call
    constexpr int kLinesEach = 2000;
    const std::string child_text = "child " + std::string(300, 'c');
    const std::string parent_text = "parent " + std::string(300, 'p');

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < kLinesEach; ++i) journal_append(child_text.c_str());
        _exit(0);
    }
    for (int i = 0; i < kLinesEach; ++i) journal_append(parent_text.c_str());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    int from_child = 0;
    int from_parent = 0;
    int mixed = 0;
    for (const std::string &line : journal()) {
        if (line == child_text)
            ++from_child;
        else if (line == parent_text)
            ++from_parent;
        else
            ++mixed;
    }
    EXPECT_EQ(from_child, kLinesEach);
    EXPECT_EQ(from_parent, kLinesEach);
    EXPECT_EQ(mixed, 0);
}

}  // namespace
