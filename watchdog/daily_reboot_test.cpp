// The daily reboot check against a scripted clock in a fixed time zone.
#include "watchdog/daily_reboot.h"

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake/fake.h"

using ::testing::ElementsAre;

namespace {

// Local time in a zone one hour east of UTC, without daylight saving, so a
// mix-up of local and UTC hours shows.
time_t local_time(int year, int month, int day, int hour, int minute, int second) {
    struct tm when = {};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    when.tm_isdst = 0;
    // Reads the zone SetUp puts in TZ, so call it only from a test body. 18:00:02 here comes out
    // as 17:00:02 UTC; a date that time_t cannot hold gives -1.
    return mktime(&when);
}

// As the program is loaded, before any test sets it: every case starts from
// it, as the program's first call does.
const time_t kFirstSeenAtLoad = first_seen;

class DailyReboot : public ::testing::Test {
protected:
    void SetUp() override {
        // POSIX offsets count westward: -1 means local time is UTC plus one hour, and with no
        // second zone name there is no daylight saving.
        setenv("TZ", "CET-1", 1);
        tzset();
        fake::reset();
        // first_seen is a global that outlives each test; without this the next first call would
        // not arm.
        first_seen = kFirstSeenAtLoad;
    }

    static int call_at(time_t now) {
        fake::set_now(now);
        return check_daily_reboot();
    }
};

// The whole trace of a rebooting call, in order: the log line has to be written before the command
// that ends the system.
const std::vector<std::string> kReboot = {
    "time",
    "stdout daemon reboot system!\n\r",
    "SystemCmd echo `date`:daemon reboot system! >> /mnt/nand/watchdog.log",
    "SystemCmd reboot -f",
};

TEST_F(DailyReboot, FirstCallOnlyArmsEvenInsideTheWindow) {
    const time_t now = local_time(2026, 12, 18, 18, 0, 2);
    EXPECT_EQ(call_at(now), 0);
    EXPECT_EQ(first_seen, now);
    EXPECT_THAT(fake::trace(), ElementsAre("time"));
}

TEST_F(DailyReboot, RebootsOnlyInTheWindowOnceAnHourHasPassed) {
    const time_t armed = local_time(2026, 12, 18, 12, 0, 0);
    struct Case {
        const char *what;
        time_t first;
        time_t now;
        int result;
    };
    // Each row arms at `first` and checks at `now`. Set back from 19:00:00 to 18:00:03, the
    // difference is -3597, which as uint64_t is far above 3600, so the reboot goes ahead. The
    // largest time_t also passes the hour check and is stopped only by the null local time.
    const Case cases[] = {
        {"less than an hour after arming", local_time(2026, 12, 18, 17, 30, 0), local_time(2026, 12, 18, 18, 0, 2), 0},
        {"second 0", armed, local_time(2026, 12, 18, 18, 0, 0), 0},
        {"second 1", armed, local_time(2026, 12, 18, 18, 0, 1), 1},
        {"second 4", armed, local_time(2026, 12, 18, 18, 0, 4), 1},
        {"second 5", armed, local_time(2026, 12, 18, 18, 0, 5), 0},
        {"minute 1", armed, local_time(2026, 12, 18, 18, 1, 2), 0},
        {"six in the morning", local_time(2026, 12, 17, 12, 0, 0), local_time(2026, 12, 18, 6, 0, 1), 0},
        {"17:00:02 local is 18:00:02 UTC", armed, local_time(2026, 12, 18, 17, 0, 2), 0},
        {"exactly 3600 s", local_time(2026, 12, 18, 17, 0, 3), local_time(2026, 12, 18, 18, 0, 3), 1},
        {"3599 s", local_time(2026, 12, 18, 17, 0, 4), local_time(2026, 12, 18, 18, 0, 3), 0},
        {"clock set back before arming", local_time(2026, 12, 18, 19, 0, 0), local_time(2026, 12, 18, 18, 0, 3), 1},
        {"after the 32-bit time_t limit", local_time(2038, 1, 18, 18, 0, 2), local_time(2038, 1, 19, 18, 0, 2), 1},
        // No calendar time for it (localtime gives null): not the window.
        {"a time localtime cannot convert", armed, std::numeric_limits<time_t>::max(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.now, static_cast<time_t>(-1));
        // Run again for each row, so that `first` meets an unarmed first_seen instead of the
        // previous row's.
        SetUp();
        EXPECT_EQ(call_at(c.first), 0);
        // Drops the arming call's "time", leaving only the second call's trace to compare.
        fake::clear_trace();
        EXPECT_EQ(call_at(c.now), c.result);
        if (c.result == 1)
            EXPECT_EQ(fake::trace(), kReboot);
        else
            EXPECT_THAT(fake::trace(), ElementsAre("time"));
    }
}

TEST_F(DailyReboot, RepeatsInsideTheWindowShouldTheRebootReturn) {
    call_at(local_time(2026, 12, 18, 12, 0, 0));
    EXPECT_EQ(call_at(local_time(2026, 12, 18, 18, 0, 1)), 1);
    EXPECT_EQ(call_at(local_time(2026, 12, 18, 18, 0, 2)), 1);
    // A reboot neither clears nor moves the arming time: the second call, 21602 s after noon,
    // passes the hour check just as the first did at 21601 s.
    EXPECT_EQ(first_seen, local_time(2026, 12, 18, 12, 0, 0));
}

}  // namespace
