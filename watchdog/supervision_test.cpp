// Ordered traces of the watchdog's start-up and passes.
#include "watchdog/supervision.h"

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake/fake.h"
#include "test_support/process.h"
#include "watchdog/pid_lookup.h"
#include "watchdog/watch_table.h"

using ::testing::ElementsAreArray;

namespace {

// Scripted answers of the lookup, per name; -1 once a name's answers run out.
std::map<std::string, std::deque<int32_t>> lookup_answers;

}  // namespace

// The program's main (watchdog/main.cpp), built into this test under this name.
int daemon_main();

// Stands in for the directory scan, which has tests of its own.
int32_t find_pid_by_name(const char *name) {
    fake::record(std::string("lookup ") + name);
    auto &answers = lookup_answers[name];
    if (answers.empty()) return -1;
    const int32_t pid = answers.front();
    answers.pop_front();
    return pid;
}

namespace {

using fake::Trace;

// The rows' texts as the device has them, written out again here so a
// changed character in the table fails a test.
struct Row {
    const char *name;
    const char *stop_cmd;
    const char *start_cmd;
};
const Row kRows[] = {
    {"mediahub.out", "killall -9 mediahub.out;echo mediahub.out, `date` >> /mnt/nand/watchdog.log",
     "ulimit -s 256;reboot -f"},
    {"streamcast", "killall -9 streamcast;echo streamcast, `date` >> /mnt/nand/watchdog.log",
     "ulimit -s 256;/usr/app/bin/streamcast&"},
    {"dvrcore", "killall -9 dvrcore;echo dvrcore, `date` >> /mnt/nand/watchdog.log",
     "ulimit -s 256;/usr/app/bin/dvrcore&"},
    {"peerlink", "killall -9 peerlink", "ulimit -s 256;/usr/app/bin/peerlink&"},
    {"buttond", "killall -9 buttond", "ulimit -s 256;/usr/app/bin/buttond&"},
    {"lanbeacon", "killall -9 lanbeacon;echo lanbeacon, `date` >> /mnt/nand/watchdog.log",
     "ulimit -s 256;/usr/app/bin/lanbeacon&"},
    {"boa", "killall -9 boa;echo boa, `date` >> /mnt/nand/watchdog.log", "ulimit -s 256;/usr/app/bin/boa -c /etc&"},
};

std::string stat_of(int pid) { return "/proc/" + std::to_string(pid) + "/stat"; }

// Row r (0-based) starts with pid 101 + r.
int first_pid(size_t row) { return 101 + static_cast<int>(row); }

void append(Trace &to, const Trace &lines) { to.insert(to.end(), lines.begin(), lines.end()); }

Trace restart_lines(size_t row, int new_pid) {
    return {"access " + stat_of(first_pid(row)),
            "system echo 3 > /proc/sys/vm/drop_caches",
            std::string("system ") + kRows[row].stop_cmd,
            std::string("system ") + kRows[row].start_cmd,
            "sleep 3",
            std::string("lookup ") + kRows[row].name,
            std::string("stdout the pid of ") + kRows[row].name + ": " + std::to_string(new_pid) + "\n"};
}

const Trace kPassEnd = {"access /tmp/cgireboot", "usleep 500000"};

class Supervision : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        lookup_answers.clear();
        for (WatchEntry &entry : watch_table) entry.pid = kNoPid;
    }

    // Start-up with every row found at 101 + row, all alive; the trace is then cleared.
    static void start_all_running() {
        for (size_t row = 0; row < kWatchRows; ++row) {
            lookup_answers[kRows[row].name] = {first_pid(row)};
            fake::set_exists(stat_of(first_pid(row)), true);
        }
        watchdog_start();
        fake::clear_trace();
    }
};

TEST_F(Supervision, StartUpWaitsTwentySecondsThenLooksUpEveryRowInTableOrder) {
    lookup_answers["streamcast"] = {4242};
    watchdog_start();
    Trace expected = {"sleep 20"};
    for (const Row &row : kRows) expected.push_back(std::string("lookup ") + row.name);
    EXPECT_THAT(fake::trace(), ElementsAreArray(expected));
    EXPECT_EQ(watch_table[1].pid, 4242);
    EXPECT_EQ(watch_table[0].pid, -1);
}

TEST_F(Supervision, RegularPassOnlyTestsExistenceEvenOfAReusedPid) {
    // The stat files stand for whatever process holds the ids now: the
    // pass does not compare names, so a reused id counts as alive.
    start_all_running();
    watchdog_pass();
    Trace expected;
    for (size_t row = 0; row < kWatchRows; ++row) expected.push_back("access " + stat_of(first_pid(row)));
    append(expected, kPassEnd);
    EXPECT_THAT(fake::trace(), ElementsAreArray(expected));
}

TEST_F(Supervision, EachRowIsRestartedWithItsOwnCommandsAndNewPid) {
    for (size_t dead = 0; dead < kWatchRows; ++dead) {
        SCOPED_TRACE(kRows[dead].name);
        SetUp();
        start_all_running();
        fake::set_exists(stat_of(first_pid(dead)), false);
        lookup_answers[kRows[dead].name] = {900};

        watchdog_pass();

        Trace expected;
        for (size_t row = 0; row < kWatchRows; ++row) {
            if (row == dead)
                append(expected, restart_lines(row, 900));
            else
                expected.push_back("access " + stat_of(first_pid(row)));
        }
        append(expected, kPassEnd);
        EXPECT_THAT(fake::trace(), ElementsAreArray(expected));
        EXPECT_EQ(watch_table[dead].pid, 900);
    }
}

TEST_F(Supervision, RestartedRowIsTestedByItsNewPidOnTheNextPass) {
    start_all_running();
    fake::set_exists(stat_of(102), false);
    lookup_answers["streamcast"] = {902};
    fake::set_exists(stat_of(902), true);
    watchdog_pass();
    fake::clear_trace();

    watchdog_pass();
    const Trace trace = fake::trace();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[1], "access /proc/902/stat");
    EXPECT_EQ(trace.size(), kWatchRows + kPassEnd.size());
}

TEST_F(Supervision, TwoDeadRowsAreRestartedInOnePassInTableOrder) {
    start_all_running();
    fake::set_exists(stat_of(first_pid(2)), false);  // dvrcore
    fake::set_exists(stat_of(first_pid(5)), false);  // lanbeacon
    lookup_answers["dvrcore"] = {703};
    lookup_answers["lanbeacon"] = {706};

    watchdog_pass();

    Trace expected = {"access " + stat_of(101), "access " + stat_of(102)};
    append(expected, restart_lines(2, 703));
    expected.push_back("access " + stat_of(104));
    expected.push_back("access " + stat_of(105));
    append(expected, restart_lines(5, 706));
    expected.push_back("access " + stat_of(107));
    append(expected, kPassEnd);
    EXPECT_THAT(fake::trace(), ElementsAreArray(expected));
}

TEST_F(Supervision, RowNotFoundAtStartUpIsRestartedOnEveryPassWithMinusOne) {
    start_all_running();
    watch_table[3].pid = kNoPid;  // peerlink was not running at start-up and never starts

    for (int pass = 0; pass < 2; ++pass) {
        fake::clear_trace();
        watchdog_pass();
        const Trace trace = fake::trace();
        const Trace restart = {"access /proc/-1/stat",
                               "system echo 3 > /proc/sys/vm/drop_caches",
                               "system killall -9 peerlink",
                               "system ulimit -s 256;/usr/app/bin/peerlink&",
                               "sleep 3",
                               "lookup peerlink",
                               "stdout the pid of peerlink: -1\n"};
        ASSERT_EQ(trace.size(), 6 + restart.size() + kPassEnd.size());
        EXPECT_EQ(Trace(trace.begin() + 3, trace.begin() + 10), restart);
    }
}

TEST_F(Supervision, VanishedRowOneLogsThenRebootsTheDevice) {
    // mediahub.out not running when the start-up lookup ran.
    start_all_running();
    watch_table[0].pid = kNoPid;
    watchdog_pass();
    const Trace trace = fake::trace();
    ASSERT_GE(trace.size(), 4u);
    EXPECT_EQ(trace[0], "access /proc/-1/stat");
    EXPECT_EQ(trace[2], "system killall -9 mediahub.out;echo mediahub.out, `date` >> /mnt/nand/watchdog.log");
    EXPECT_EQ(trace[3], "system ulimit -s 256;reboot -f");
}

TEST_F(Supervision, RebootRequestIsHeldBackWhileAnImageIsWritten) {
    start_all_running();
    Trace alive;
    for (size_t row = 0; row < kWatchRows; ++row) alive.push_back("access " + stat_of(first_pid(row)));

    fake::set_exists("/tmp/cgireboot", true);
    fake::set_exists("/tmp/image", true);
    for (int pass = 0; pass < 2; ++pass) {
        fake::clear_trace();
        watchdog_pass();
        Trace held = alive;
        append(held, {"access /tmp/cgireboot", "access /tmp/image", "usleep 500000"});
        EXPECT_THAT(fake::trace(), ElementsAreArray(held));
    }

    fake::set_exists("/tmp/image", false);
    fake::clear_trace();
    watchdog_pass();
    Trace reboot = alive;
    append(reboot, {"access /tmp/cgireboot", "access /tmp/image", "system reboot -f", "usleep 500000"});
    EXPECT_THAT(fake::trace(), ElementsAreArray(reboot));
}

TEST_F(Supervision, RebootRequestIsRepeatedShouldTheRebootReturn) {
    start_all_running();
    fake::set_exists("/tmp/cgireboot", true);
    watchdog_pass();
    watchdog_pass();
    const Trace trace = fake::trace();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "system reboot -f"), 2);
}

TEST_F(Supervision, ProgramStartsOnceThenPassesWithoutEnd) {
    // Every row is found gone on every pass, so each pass waits once per row.
    // The program runs in a child, which ends at its 16th wait and sends its
    // trace: the start-up, two passes, and the third pass up to its first wait.
    constexpr int kWaits = 1 + 2 * static_cast<int>(kWatchRows) + 1;
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const int status = test_support::in_child(
        [&] {
            close(channel[0]);
            int waits = 0;
            fake::on_sleep([&](unsigned) {
                if (++waits < kWaits) return;
                std::string text;
                for (const std::string &line : fake::trace()) text += line + '\0';
                const bool sent = write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
                _exit(sent ? 0 : 2);
            });
            daemon_main();
            return 1;
        },
        10);
    close(channel[1]);
    const std::string sent = test_support::drain(channel[0]);
    close(channel[0]);
    EXPECT_EQ(status, 0) << "1: the program's loop ended, -1: it stopped waiting or never ended";
    Trace program;
    for (size_t start = 0, end; (end = sent.find('\0', start)) != std::string::npos; start = end + 1)
        program.push_back(sent.substr(start, end - start));

    // The same from the start-up and passes called one by one, cut at that wait.
    watchdog_start();
    for (int pass = 0; pass < 3; ++pass) watchdog_pass();
    Trace expected;
    int waits = 0;
    for (const std::string &line : fake::trace()) {
        expected.push_back(line);
        if (line.rfind("sleep ", 0) == 0 && ++waits == kWaits) break;
    }
    EXPECT_THAT(program, ElementsAreArray(expected));
}

}  // namespace
