// Ordered traces of the key service's start-up, reset-key watcher and
// factory reset.
#include "keyservice/startup.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake/fake.h"
#include "keyservice/startup_traces_test.h"
#include "keyservice/sys_info.h"

using ::testing::ElementsAreArray;

namespace {

using fake::Trace;
using namespace startup_traces;

void append(Trace &to, const Trace &lines) { to.insert(to.end(), lines.begin(), lines.end()); }

class KeyService : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        sys_info = nullptr;
    }
};

// --- start-up ---

struct StartUpCase {
    const char *name;
    const char *failing;  // the call scripted to fail, or null
    int failing_result;
    int status;
    Trace trace;
    bool sys_info_set;
};

const StartUpCase kStartUpCases[] = {
    // -1 (kKeepRunning), a value no exit status takes: the service goes on.
    {"all calls succeed", nullptr, 0, -1, kStartUp, true},
    // Only negative results are failures.
    {"a positive SysDrvInit is success", "SysDrvInit", 3, -1, kStartUp, true},
    {"a positive InitFileMsgDrv is success", "InitFileMsgDrv", 1, -1, kStartUp, true},
    // Ends with 1, not 0: the start failed.
    {"SysDrvInit fails", "SysDrvInit", -1, 1, {"SysDrvInit 10", "stdout SysDrvInit Fail\n"}, false},
    {"InitFileMsgDrv fails releases the first driver",
     "InitFileMsgDrv",
     -1,
     1,
     {"SysDrvInit 10", "InitFileMsgDrv 12930021 10", "stdout InitFileMsgDrv Fail\n", "SysDrvExit"},
     false},
    // Releases both drivers, as the other failure path releases the first.
    {"GetSysInfo fails releases both drivers",
     "GetSysInfo",
     -1,
     1,
     {"SysDrvInit 10", "InitFileMsgDrv 12930021 10", "GetSysInfo", "stdout error!! GetSysInfo(),[proc: buttond]\n\r",
      "CleanupFileMsgDrv", "SysDrvExit"},
     false},
};

TEST_F(KeyService, StartUpMessagesStatusesAndTeardown) {
    for (const StartUpCase &c : kStartUpCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.failing != nullptr) fake::set_result(c.failing, c.failing_result);
        EXPECT_EQ(key_service_start(), c.status);
        EXPECT_THAT(fake::trace(), ElementsAreArray(c.trace));
        EXPECT_EQ(sys_info, c.sys_info_set ? &fake::sysinfo() : nullptr);
    }
}

TEST_F(KeyService, FailedStartUpEndsTheRunWithoutPolling) {
    fake::set_result("InitFileMsgDrv", -1);
    EXPECT_EQ(key_service_run(), 1);
    EXPECT_THAT(fake::trace(), ElementsAreArray(Trace{"SysDrvInit 10", "InitFileMsgDrv 12930021 10",
                                                      "stdout InitFileMsgDrv Fail\n", "SysDrvExit"}));
}

// --- the watcher ---

struct WatchCase {
    const char *name;
    int reference;
    std::vector<int> levels;  // one per poll
    int reset_on_poll;        // 1-based; 0: no reset within these polls
};

std::vector<int> repeat(int level, int times) { return std::vector<int>(static_cast<size_t>(times), level); }

std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

const WatchCase kWatchCases[] = {
    {"key never moves", 1, repeat(1, 40), 0},
    {"21 differing polls then the reference: no reset", 1, join({repeat(0, 21), {1}}), 0},
    {"the count starts again after the reference", 1, join({repeat(0, 21), {1}, repeat(0, 21)}), 0},
    {"held again after the reference resets on its 22nd poll", 1, join({repeat(0, 21), {1}, repeat(0, 22)}), 44},
    {"key held without pause resets on the 22nd poll", 1, repeat(0, 22), 22},
    {"a bounce in the middle restarts the count", 1, join({repeat(0, 10), {1}, repeat(0, 21)}), 0},
    {"a bounce in the middle, then held long enough", 1, join({repeat(0, 10), {1}, repeat(0, 22)}), 33},
    // No polarity: only a difference from the start-up level counts.
    {"start-up level 0, key at 1", 0, repeat(1, 22), 22},
    // The rule kept: a key held at start-up and then released counts as held.
    {"key held at start-up then released", 0, join({repeat(0, 5), repeat(1, 22)}), 27},
    // Any other level differs, and they add up.
    {"mixed differing values add up", 1, join({{0, 2, 3}, repeat(0, 19)}), 22},
    // A failed read is no level: skipped, it neither counts nor breaks a hold.
    {"failed reads for longer than a hold: no reset", 1, repeat(-1, 40), 0},
    {"a failed read inside a hold: reset on the 22nd good differing poll", 1,
     join({repeat(0, 21), {-1}, repeat(0, 21)}), 23},
    {"failed reads after 21 differing polls, then the reference: no reset", 1,
     join({repeat(0, 21), repeat(-1, 5), {1}, repeat(0, 21)}), 0},
    {"one failed read in every 21 polls of a 20 s hold", 1,
     join({repeat(0, 20), {-1}, repeat(0, 20), {-1}, repeat(0, 20), {-1}, repeat(0, 40)}), 23},
    {"failed reads between every differing poll", 1,
     join({{0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0},
           {-1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0}}),
     43},
    // After a failed start-up reading the first good one is the reference.
    {"a failed read at start-up, then the key released", -1, join({repeat(-1, 5), repeat(1, 40)}), 0},
    {"a failed read at start-up, then a hold", -1, join({repeat(-1, 5), {1}, repeat(0, 22)}), 28},
    {"a failed read at start-up, then failed reads inside the hold", -1,
     join({{-1, 1}, repeat(0, 10), repeat(-1, 3), repeat(0, 12)}), 27},
};

TEST_F(KeyService, WatcherAgainstScriptedLevels) {
    for (const WatchCase &c : kWatchCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fake::script_gpio(66, join({{c.reference}, c.levels}));
        ASSERT_EQ(key_service_start(), kKeepRunning);
        fake::clear_trace();

        int polls = 0;
        bool going_on = true;
        while (going_on && polls < static_cast<int>(c.levels.size())) {
            going_on = reset_key_poll();
            ++polls;
        }

        Trace expected;
        const int quiet = c.reset_on_poll == 0 ? polls : c.reset_on_poll - 1;
        for (int i = 0; i < quiet; ++i) append(expected, kQuietPoll);
        if (c.reset_on_poll != 0) append(expected, kResetPoll);
        EXPECT_THAT(fake::trace(), ElementsAreArray(expected));
        EXPECT_EQ(polls, c.reset_on_poll == 0 ? static_cast<int>(c.levels.size()) : c.reset_on_poll);
        EXPECT_EQ(going_on, c.reset_on_poll == 0);
    }
}

// --- the factory reset ---

TEST_F(KeyService, HeldKeyRunsTheWholeResetInOrderThenTheServiceEnds) {
    // Start-up level 1, the key reads 0 from the first poll on.
    fake::script_gpio(66, {1, 0});
    // A run that polls on after the reboot came back would never end: stop it
    // at the second reboot.
    int reboots = 0;
    fake::on_system([&reboots](const std::string &command) {
        if (command == "sync;sleep 1;reboot -f" && ++reboots > 1) {
            fprintf(stderr, "the service went on after its reboot came back\n");
            _exit(1);
        }
    });
    EXPECT_EQ(key_service_run(), 1);

    Trace expected = kStartUp;
    for (int i = 0; i < 21; ++i) append(expected, kQuietPoll);
    append(expected, kResetPoll);
    // Nothing after the reboot came back: no further poll, no second reset.
    EXPECT_THAT(fake::trace(), ElementsAreArray(expected));
}

TEST_F(KeyService, FactoryResetAloneIsTheSequence) {
    factory_reset();
    EXPECT_THAT(fake::trace(), ElementsAreArray(Trace(kResetPoll.begin() + 1, kResetPoll.end())));
}

}  // namespace
