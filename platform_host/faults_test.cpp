// Failures on demand: while fail/<function> exists, that call fails and
// does nothing, but is still journaled.
#include "platform_host/faults.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/device_platform.h"
#include "platform_host/test_state_dir.h"

using test_support::capture;
using test_support::Written;
using ::testing::ElementsAre;

namespace {

using Faults = StateDirTest;

// One platform call as a table row. The function's name is also the name of its file under fail/,
// so it must match what the call passes to call_fails.
struct Call {
    const char *function;
    std::string journal_line;  // empty: not journaled
    std::function<int()> call;
    int success;  // the result when it succeeds; a failing call returns -1
};

// GetSysInfo's record as a result: 0, or -1 for null.
int record_result(const SysInfo *record) { return record != nullptr ? 0 : -1; }

// A result as the calls record writes it (GetSysInfo's is its record).
std::string result_text(const char *function, int result) {
    // GetSysInfo returns a pointer, so its record shows a word where the others show a number;
    // record_result has already turned the pointer into 0 or -1.
    if (std::string_view(function) == "GetSysInfo") return result == 0 ? "the record" : "(null)";
    return std::to_string(result);
}

// Makes every call in the table three times: normally, with its fail file present and with the
// file removed again. The journal must gain a line each time, the failing call included, while the
// calls record must show that line together with the result.
TEST_F(Faults, EachCallFailsWhileItsFileExists) {
    // The last line of the calls record, or an empty string when there is none, which is what a
    // call that is not journaled must leave behind.
    const auto last_result = [this] {
        const std::vector<std::string> recorded = lines("calls");
        return recorded.empty() ? std::string() : recorded.back();
    };
    write("gpio/66", "1\n");
    write("wifiStatus", "connStatus: Connected\n");
    const std::string status_path = path("wifiStatus");
    const unsigned char station = 0;
    unsigned char mac[6] = {};

    // Success is not 0 throughout: getGpioValue, check_wifi_scan_result and Wifi_ConnStatus_Parse
    // give 1 here. The lambdas that capture by reference use the path, the station byte and the
    // MAC buffer above, which outlive the table.
    const Call calls[] = {
        {"SysDrvInit", "SysDrvInit 10", [] { return SysDrvInit(10); }, 0},
        {"InitFileMsgDrv", "InitFileMsgDrv 12930021 10", [] { return InitFileMsgDrv(12930021, 10); }, 0},
        {"GetSysInfo", "GetSysInfo", [] { return record_result(GetSysInfo()); }, 0},
        {"getGpioValue", "", [] { return getGpioValue(66); }, 1},
        {"setGpioValue", "setGpioValue 85 1", [] { return setGpioValue(85, 1); }, 0},
        {"check_wifi_scan_result", "check_wifi_scan_result 0 0", [] { return check_wifi_scan_result(0, 0); }, 1},
        {"Wifi_ConnStatus_Parse", "Wifi_ConnStatus_Parse " + status_path,
         [&] { return Wifi_ConnStatus_Parse(status_path.c_str()); }, 1},
        {"CreateNetDeviceConfig", "CreateNetDeviceConfig ra0", [] { return CreateNetDeviceConfig("ra0"); }, 0},
        {"get_mac_addr", "get_mac_addr lo", [&] { return get_mac_addr("lo", mac); }, 0},
        {"QvControlSystemData", "QvControlSystemData 0x204A 1 00",
         [&] { return QvControlSystemData(SYSDATA_WIFI_STATION, &station, 1); }, 0},
        {"SystemCmd", "SystemCmd true", [] { return SystemCmd("true"); }, 0},
        {"CleanupFileMsgDrv", "CleanupFileMsgDrv", [] { return CleanupFileMsgDrv(); }, 0},
        {"SysDrvExit", "SysDrvExit", [] { return SysDrvExit(); }, 0},
    };
    for (const Call &call : calls) {
        SCOPED_TRACE(call.function);
        // Both records start empty for each row, so the journal check below counts this row's
        // three calls only and last_result cannot return a line left by the row before.
        std::filesystem::remove(path("journal"));
        std::filesystem::remove(path("calls"));
        EXPECT_EQ(call.call(), call.success);
        EXPECT_EQ(last_result(), call.journal_line.empty()
                                     ? ""
                                     : call.journal_line + " = " + result_text(call.function, call.success));
        // The file is looked for at the time of the call, so creating it is enough to make the
        // next call fail.
        fail(call.function, true);
        EXPECT_EQ(call.call(), -1);
        EXPECT_EQ(last_result(),
                  call.journal_line.empty() ? "" : call.journal_line + " = " + result_text(call.function, -1));
        fail(call.function, false);
        // The third call shows that a failure does not stick: once the file is gone, the same call
        // succeeds again.
        EXPECT_EQ(call.call(), call.success);
        // Three equal journal lines, one per call: the journal holds what was asked and not how it
        // ended, so the failed call in the middle looks like the other two.
        if (call.journal_line.empty())
            EXPECT_TRUE(journal().empty());
        else
            EXPECT_THAT(journal(), ElementsAre(call.journal_line, call.journal_line, call.journal_line));
    }
}

// Uses three calls that leave a file behind when they work, so that a missing file shows the work
// was skipped and not merely reported as failed.
TEST_F(Faults, FailedCallsDoNothing) {
    const std::string ran = path("ran");
    // The shell would create the file "ran" as soon as it ran this line, so its absence proves the
    // command was not started.
    const std::string command = "echo x > " + ran;
    for (const char *function : {"SystemCmd", "setGpioValue", "CreateNetDeviceConfig"}) fail(function, true);

    EXPECT_EQ(SystemCmd(command.c_str()), -1);
    EXPECT_EQ(setGpioValue(82, 1), -1);
    EXPECT_EQ(CreateNetDeviceConfig("p2p0"), -1);
    EXPECT_FALSE(exists("ran"));
    EXPECT_FALSE(exists("gpio/82"));
    EXPECT_FALSE(exists("net_device"));

    // The counter-check: the same command works once its fail file is gone, so the missing file
    // above was due to the fault and not to a bad command.
    fail("SystemCmd", false);
    EXPECT_EQ(SystemCmd(command.c_str()), 0);
    EXPECT_EQ(read("ran"), "x\n");
}

TEST_F(Faults, DeletingTheConfigurationFailsOnDemand) {
    // Only the failing path here: the other one deletes this machine's
    // /mnt/nand/sys_config.xml (network_test covers the deletion).
    fail("delSystemCfgFile", true);
    EXPECT_EQ(delSystemCfgFile(0), -1);
    fail("delSystemCfgFile", false);
    // Other arguments are not known, and refused.
    EXPECT_EQ(delSystemCfgFile(1), -1);
    // Both calls are journaled, the one that failed on demand and the one refused for its
    // argument.
    EXPECT_THAT(journal(), ElementsAre("delSystemCfgFile 0", "delSystemCfgFile 1"));
}

// The real path, /mnt/nand/sys_config.xml, in a child whose /mnt is a
// private tmpfs: the machine's own /mnt is never touched. Skipped where no
// mount namespace can be had.
TEST_F(Faults, DeletingTheConfigurationReportsTheRemoval) {
    // The child's number comes back as status: 0 for success, 1 to 4 for a wrong result, 20 where
    // the mounts cannot be had and 21 where the files cannot be set up. Only 20 skips the test, so
    // a broken set-up still fails it.
    const int status = test_support::in_child([] {
        // A mount namespace alone needs privilege. An ordinary user may get one together with a
        // new user namespace, in which the child holds the rights to mount.
        if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 20;
        // Mounts may be shared between namespaces. Making the whole tree private first keeps the
        // tmpfs below from appearing on the machine's own /mnt.
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 20;
        // From here on /mnt is an empty tmpfs in the child, so its nand directory and the
        // configuration file have to be made before there is anything to delete.
        if (mount("config-test", "/mnt", "tmpfs", 0, nullptr) != 0) return 20;
        if (mkdir("/mnt/nand", 0755) != 0) return 21;
        const int fd = open("/mnt/nand/sys_config.xml", O_WRONLY | O_CREAT, 0644);
        if (fd < 0) return 21;
        close(fd);
        if (delSystemCfgFile(0) != 0) return 1;
        if (access("/mnt/nand/sys_config.xml", F_OK) == 0) return 2;
        if (delSystemCfgFile(0) != 0) return 3;  // already gone is no failure
        // What cannot be removed is a failure.
        if (mkdir("/mnt/nand/sys_config.xml", 0755) != 0) return 21;
        if (delSystemCfgFile(0) != -1) return 4;
        return 0;
    });
    if (status == 20) GTEST_SKIP() << "no private mount namespace";
    EXPECT_EQ(status, 0) << "1: removal not reported as 0, 2: the file stays, 3: a missing file reported, "
                            "4: a directory in its place not reported as -1, 21: setup";
}

// Checks the length each item demands: exactly 1 byte for the station, 4 for the net-up word and 4
// for "snap", whose terminator must not be counted. A text may have any length from 0 up.
TEST_F(Faults, SystemDataMustFitItsItem) {
    const int word = 1;
    const unsigned char byte = 1;
    struct Case {
        const char *name;
        int item;
        const void *data;
        int length;
        int result;
    };
    // Null data passes only with length 0, as an empty text; with a length of 3, or for the
    // station byte, there would be bytes to read and none to read them from, so the result is -1.
    const Case cases[] = {
        {"station byte", SYSDATA_WIFI_STATION, &byte, 1, 0},
        {"station as a word", SYSDATA_WIFI_STATION, &word, 4, -1},
        {"net up word", SYSDATA_NET_UP, &word, 4, 0},
        {"net up byte", SYSDATA_NET_UP, &byte, 1, -1},
        {"snap", SYSDATA_SNAP, "snap", 4, 0},
        {"snap with terminator", SYSDATA_SNAP, "snap", 5, -1},
        {"text of any length", SYSDATA_TEXT, "abc", 3, 0},
        {"empty text", SYSDATA_TEXT, "", 0, 0},
        {"negative length", SYSDATA_TEXT, "abc", -1, -1},
        {"no data", SYSDATA_TEXT, nullptr, 3, -1},
        {"no data and no text", SYSDATA_TEXT, nullptr, 0, 0},
        {"no data for the station byte", SYSDATA_WIFI_STATION, nullptr, 1, -1},
        {"unknown item", 0x1234, &byte, 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QvControlSystemData(c.item, c.data, c.length), c.result);
    }
}

// Refusals, each with its line on standard error; calls that succeed print nothing.
TEST_F(Faults, RefusalsComplainOnStandardErrorAndSuccessIsQuiet) {
    const unsigned char byte = 1;
    struct Case {
        const char *what;
        // Some rows write their input file inside the call, because the fixture is set up anew
        // just before it runs and a file written earlier would be lost to it.
        std::function<int()> call;
        int result;
        std::string complaint;  // without "platform_host: " and the newline; empty: nothing; @: the state directory
    };
    const Case cases[] = {
        {"a scan result that is no number",
         [this] {
             write("scan_result", "soon\n");
             return check_wifi_scan_result(0, 0);
         },
         -1, "@/scan_result holds no number"},
        {"a scan result",
         [this] {
             write("scan_result", "3\n");
             return check_wifi_scan_result(0, 0);
         },
         3, ""},
        {"no interface name", [] { return CreateNetDeviceConfig(""); }, -1,
         "CreateNetDeviceConfig: not an interface name"},
        {"an interface", [] { return CreateNetDeviceConfig("ra0"); }, 0, ""},
        {"another configuration file", [] { return delSystemCfgFile(1); }, -1,
         "delSystemCfgFile(1): only 0, the system configuration, is known"},
        {"an unknown item", [&] { return QvControlSystemData(0x1234, &byte, 1); }, -1,
         "QvControlSystemData: item 0x1234 with 1 bytes is not known"},
        {"a known item", [&] { return QvControlSystemData(SYSDATA_WIFI_STATION, &byte, 1); }, 0, ""},
        {"a GPIO line written and read", [] { return setGpioValue(82, 1) + getGpioValue(82); }, 1, ""},
        {"the record", [] { return record_result(GetSysInfo()); }, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture's own steps, run by hand so that one row's files do not reach the next. The
        // "@" of an expected text is filled in only after this, with the directory then in use.
        TearDown();
        SetUp();
        int result = 0;
        // The result travels through the captured variable, since what capture returns is the text
        // written on the two streams.
        const Written written = capture([&] { result = c.call(); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(written.err, c.complaint.empty() ? "" : "platform_host: " + in_state_dir(c.complaint) + "\n");
        // Complaints belong on standard error alone; standard output stays empty in refusals and
        // successes alike.
        EXPECT_EQ(written.out, "");
    }
}

// The limit applies to the formatted text: its buffer holds 1023 characters and a terminator. The
// "platform_host: " prefix and the newline are added afterwards and do not count.
TEST(Complaint, IsOneLineOfAtMost1023CharactersOrNothing) {
    const std::string long_text(2000, 'x');
    // The conversion of 0xE9 fails, which makes vsnprintf return a negative number; complain then
    // prints nothing, not even the "a" before it.
    const wchar_t unwritable[] = {L'a', 0xE9, 0};  // no such character in the C locale
    struct Case {
        const char *what;
        std::function<void()> complaint;
        std::string err;
    };
    const Case cases[] = {
        {"a plain text", [] { complain("cannot open %s", "/x/journal"); }, "platform_host: cannot open /x/journal\n"},
        {"a long text is cut", [&] { complain("%s", long_text.c_str()); },
         "platform_host: " + std::string(1023, 'x') + "\n"},
        {"an empty text is still a line", [] { complain("%s", ""); }, "platform_host: \n"},
        {"a text that cannot be written at all: nothing", [&] { complain("%ls", unwritable); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(capture(c.complaint).err, c.err);
    }
}

// PLATFORM_STATE_DIR below a regular file: no directory can be made there.
// Every journaled call complains that it cannot reach the journal, and each
// call that must write there fails with its own complaint.
TEST_F(Faults, StateDirectoryThatCannotBeWritten) {
    // A regular file stands where a directory would be needed, so creating the state directory
    // below it fails whatever rights the test runs with, root included.
    write("file", "x");
    const std::string state = path("file/state");
    setenv("PLATFORM_STATE_DIR", state.c_str(), 1);
    const std::string no_journal = "platform_host: cannot reach the journal in " + state + "\n";
    struct Case {
        const char *what;
        std::function<int()> call;
        int result;
        std::string err;
    };
    // The journal complaint comes first because a call is journaled before it does its work. An
    // unreachable journal does not itself fail a call: SysDrvInit still returns 0. getGpioValue is
    // not journaled, so it returns -1 without a word.
    const Case cases[] = {
        {"setGpioValue", [] { return setGpioValue(82, 1); }, -1,
         no_journal + "platform_host: cannot write GPIO line 82 in " + state + "\n"},
        {"CreateNetDeviceConfig", [] { return CreateNetDeviceConfig("ra0"); }, -1,
         no_journal + "platform_host: cannot record the interface in " + state + "\n"},
        {"GetSysInfo", [] { return record_result(GetSysInfo()); }, -1,
         no_journal + "platform_host: cannot reach the sysinfo file in " + state + "\n"},
        {"SysDrvInit only journals", [] { return SysDrvInit(10); }, 0, no_journal},
        {"getGpioValue only reads", [] { return getGpioValue(66); }, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int result = 0;
        const Written written = capture([&] { result = c.call(); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(written.err, c.err);
    }
}

// The directory is there, but a file in it cannot be opened or mapped.
TEST_F(Faults, StateFilesThatCannotBeOpenedOrMapped) {
    calls_paired = false;  // the records themselves are made to fail
    struct Case {
        const char *what;
        std::function<void()> prepare;
        std::function<int()> call;
        int result;
        std::string err;            // @: the state directory
        std::string recorded = {};  // the calls record's last line, when it can be written
    };
    // A directory in a file's place cannot be opened for writing, whoever runs the test. The two
    // sysinfo rows tell the stages apart: a directory already fails to open, while a pipe opens
    // and then fails to map.
    const Case cases[] = {
        {"the calls record is a directory", [this] { std::filesystem::create_directories(path("calls")); },
         [] { return SysDrvInit(10); }, 0, "platform_host: cannot open @/calls\n"},
        // Its journal line failed: the call is complained about once, not again for its result.
        {"the journal and the calls record are directories",
         [this] {
             std::filesystem::create_directories(path("journal"));
             std::filesystem::create_directories(path("calls"));
         },
         [] { return SysDrvInit(10); }, 0, "platform_host: cannot open @/journal\n"},
        {"an indicator line's file is a directory", [this] { std::filesystem::create_directories(path("gpio/85")); },
         [] { return setGpioValue(85, 1); }, -1, "platform_host: cannot write GPIO line 85 in @\n",
         "setGpioValue 85 1 = -1"},
        {"the interface's file is a directory", [this] { std::filesystem::create_directories(path("net_device")); },
         [] { return CreateNetDeviceConfig("ra0"); }, -1, "platform_host: cannot record the interface in @\n",
         "CreateNetDeviceConfig ra0 = -1"},
        {"the journal is a directory", [this] { std::filesystem::create_directories(path("journal")); },
         [] { return SysDrvInit(10); }, 0, "platform_host: cannot open @/journal\n"},
        {"the record is a directory", [this] { std::filesystem::create_directories(path("sysinfo")); },
         [] { return record_result(GetSysInfo()); }, -1, "platform_host: cannot open @/sysinfo\n"},
        {"the record is a pipe, which cannot grow", [this] { ASSERT_EQ(mkfifo(path("sysinfo").c_str(), 0644), 0); },
         [] { return record_result(GetSysInfo()); }, -1, "platform_host: cannot map @/sysinfo\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // Must follow SetUp, since prepare puts its obstacle into the state directory that the
        // call is about to use.
        c.prepare();
        int result = 0;
        const Written written = capture([&] { result = c.call(); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(written.err, in_state_dir(c.err));
        // An empty text means the record is not checked for this row, not that it must be empty.
        if (!c.recorded.empty()) {
            EXPECT_THAT(lines("calls"), ElementsAre(c.recorded));
        }
    }
}

}  // namespace
