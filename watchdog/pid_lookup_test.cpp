// The lookup over small trees laid out like /proc.
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake/fake.h"
#include "watchdog/pid_lookup.h"

using ::testing::ElementsAre;

namespace {

class PidLookup : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        char pattern[] = "/tmp/pl.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override {
        std::error_code error;
        std::filesystem::remove_all(root, error);
        ASSERT_FALSE(error) << error.message();
    }

    // An entry directory, with a stat file holding `stat` unless it is null.
    void entry(const std::string &name, const char *stat) {
        const std::string dir = root + "/" + name;
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        if (stat == nullptr) return;
        FILE *file = fopen((dir + "/stat").c_str(), "w");
        ASSERT_NE(file, nullptr);
        fputs(stat, file);
        fclose(file);
    }

    // Entry names in the order the directory yields them.
    std::vector<std::string> directory_order() {
        std::vector<std::string> names;
        DIR *dir = opendir(root.c_str());
        while (const dirent *e = readdir(dir))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(dir);
        return names;
    }

    int32_t find(const char *name) { return find_pid_under(root.c_str(), name); }

    std::string root;
};

TEST_F(PidLookup, FindsTheEntryWhoseStatLineHoldsTheName) {
    entry("17", "17 (dvrcore) S 1 17 17 0 -1\n");
    entry("23", "23 (streamcast) S 1 23 23 0 -1\n");
    EXPECT_EQ(find("streamcast"), 23);
    EXPECT_EQ(find("mediahub.out"), -1);
    EXPECT_TRUE(fake::trace().empty());
}

TEST_F(PidLookup, FirstMatchInDirectoryOrderWins) {
    for (const char *pid : {"301", "302", "303", "304", "305"})
        entry(pid, (std::string(pid) + " (boa) S 1\n").c_str());
    EXPECT_EQ(find("boa"), std::atoi(directory_order().front().c_str()));
}

TEST_F(PidLookup, MatchesAnySubstringOfTheFirstLineOnly) {
    struct Case {
        const char *what;
        const char *stat;
        int32_t expected;
    };
    const Case cases[] = {
        {"a longer command name", "40 (streamcast2) S 1\n", 40},
        {"outside the command field", "40 (sh) S 1 streamcast\n", 40},
        {"on the second line", "40 (sh) S 1\nstreamcast\n", -1},
        {"past 255 characters", nullptr, -1},
        {"cut at 255 characters", nullptr, -1},
        {"ending at character 255", nullptr, 40},
        {"empty stat file", "", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        std::string stat = c.stat != nullptr ? c.stat : "";
        if (c.stat == nullptr) {
            const std::string what = c.what;
            const size_t pad = what == "past 255 characters" ? 255 : what == "cut at 255 characters" ? 250 : 245;
            stat = std::string(pad, 'x') + "streamcast\n";
        }
        entry("40", stat.c_str());
        EXPECT_EQ(find("streamcast"), c.expected);
    }
}

TEST_F(PidLookup, OnlyEntriesStartingWithADigitAreRead) {
    entry("self", "99 (streamcast) S 1\n");
    entry("net", "99 (streamcast) S 1\n");
    EXPECT_EQ(find("streamcast"), -1);
    // Only the first character is tested; the number is read as atol does.
    entry("7x", "7 (streamcast) S 1\n");
    EXPECT_EQ(find("streamcast"), 7);
}

TEST_F(PidLookup, ProcessGoneBeforeItsStatIsOpenedIsSkipped) {
    entry("50", nullptr);
    entry("51", "51 (peerlink) S 1\n");
    EXPECT_EQ(find("peerlink"), 51);
}

TEST_F(PidLookup, StaleLineFromAnEarlierEntryNeverMatches) {
    // An empty stat file leaves the line buffer as the previous entry left it.
    for (const char *pid : {"60", "61", "62"}) entry(pid, pid[1] == '0' ? "60 (lanbeacon) S 1\n" : "");
    EXPECT_EQ(find("buttond"), -1);
}

// The real /proc: a child takes a name no other process has and is found
// by its pid; once it has gone, nothing is.
TEST(PidLookupOnProc, FindsAChildByTheNameItGaveItself) {
    char name[16];
    snprintf(name, sizeof name, "plk%d", static_cast<int>(getpid() % 100000000));
    int ready[2];
    int hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        close(hold[1]);
        prctl(PR_SET_NAME, name, 0, 0, 0);
        if (write(ready[1], "r", 1) != 1) _exit(1);
        char byte;
        while (read(hold[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(find_pid_by_name(name), child);
    close(hold[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(ready[0]);
    EXPECT_EQ(find_pid_by_name(name), -1);
}

TEST_F(PidLookup, MissingProcIsReportedThroughPerror) {
    const std::string missing = root + "/none";
    EXPECT_EQ(find_pid_under(missing.c_str(), "boa"), -1);
    EXPECT_THAT(fake::trace(), ElementsAre("stderr can't find the '/proc' dir!\n: No such file or directory\n"));
}

}  // namespace
