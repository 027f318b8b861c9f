// buttond's main, built with the recording fake under another name: the
// status the process ends with is the one its start-up reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake/fake.h"

int buttond_main();  // main.cpp, renamed for this test

namespace {

TEST(ButtondMain, EndsWithTheFailedStartUpsStatus) {
    fake::reset();
    fake::set_result("SysDrvInit", -1);
    EXPECT_EQ(buttond_main(), 1);  // not 0: the start failed
    EXPECT_THAT(fake::trace(), ::testing::ElementsAre("SysDrvInit 10", "stdout SysDrvInit Fail\n"));
}

}  // namespace
