// The reset-key watcher as the program is loaded, before key_service_start
// has read a reference level: polls compare with level 0 and count from 0.
// Alone in its binary, so no earlier test has moved the watcher's state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake/fake.h"
#include "keyservice/startup.h"
#include "keyservice/startup_traces_test.h"

using ::testing::ElementsAreArray;

namespace {

using fake::operator+;
using namespace startup_traces;

TEST(KeyServiceAsLoaded, PollsBeforeTheStartCompareWithLevelZero) {
    fake::reset();
    // Level 1 from the first poll on: 21 differing polls pass, the 22nd resets.
    fake::script_gpio(66, {1});
    Trace expected;
    bool going_on = true;
    for (int poll = 1; going_on && poll <= 30; ++poll) {
        going_on = reset_key_poll();
        expected = expected + (poll < 22 ? kQuietPoll : kResetPoll);
    }
    EXPECT_FALSE(going_on);
    EXPECT_THAT(fake::trace(), ElementsAreArray(expected));
}

}  // namespace
