// The lookup over small trees laid out like /proc.
#include "watchdog/pid_lookup.h"

#include <dirent.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake/fake.h"
#include "test_support/process.h"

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

    static void file(const std::string &path, const std::string &text) {
        FILE *out = fopen(path.c_str(), "w");
        ASSERT_NE(out, nullptr);
        fwrite(text.data(), 1, text.size(), out);
        fclose(out);
    }

    // An entry directory, with a stat file holding `stat` unless it is null.
    void entry(const std::string &name, const char *stat) {
        const std::string dir = root + "/" + name;
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        if (stat != nullptr) file(dir + "/stat", stat);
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
    for (const char *pid : {"301", "302", "303", "304", "305"}) entry(pid, (std::string(pid) + " (boa) S 1\n").c_str());
    EXPECT_EQ(find("boa"), std::atoi(directory_order().front().c_str()));
}

// The path is cleared once per lookup: a short entry name met after a longer
// one must end its "/stat" with a terminator of its own, or the longer
// name's tail follows it. "(boa)" goes by the stat line alone.
TEST_F(PidLookup, ShortNameAfterALongerOneGetsItsOwnPath) {
    std::string long_name;
    std::string short_name;
    for (int attempt = 0; attempt < 16 && long_name.empty(); ++attempt) {
        const std::string a = std::to_string(10000 + attempt);
        const std::string b = std::to_string(2 + attempt % 8);
        // Both creation orders: some file systems list the newest first.
        entry(attempt % 2 == 0 ? a : b, nullptr);
        entry(attempt % 2 == 0 ? b : a, nullptr);
        if (directory_order() == std::vector<std::string>{a, b}) {
            long_name = a;
            short_name = b;
        } else {
            std::filesystem::remove_all(root + "/" + a);
            std::filesystem::remove_all(root + "/" + b);
        }
    }
    ASSERT_FALSE(long_name.empty()) << "the directory never listed a longer name first";
    file(root + "/" + long_name + "/stat", long_name + " (sh) S 1\n");
    file(root + "/" + short_name + "/stat", short_name + " (boa) S 1\n");
    EXPECT_EQ(find("(boa)"), std::atoi(short_name.c_str()));
}

TEST_F(PidLookup, MatchesAnySubstringOfTheFirstLineOnly) {
    struct Case {
        const char *what;
        const char *stat;  // null: "streamcast\n" after `pad` x
        size_t pad;
        const char *name;
        int32_t expected;
    };
    const Case cases[] = {
        {"a longer command name", "40 (streamcast2) S 1\n", 0, "streamcast", 40},
        {"outside the command field", "40 (sh) S 1 streamcast\n", 0, "streamcast", 40},
        {"on the second line", "40 (sh) S 1\nstreamcast\n", 0, "streamcast", -1},
        {"past 255 characters", nullptr, 255, "streamcast", -1},
        {"cut at 255 characters", nullptr, 250, "streamcast", -1},
        {"ending at character 255", nullptr, 245, "streamcast", 40},
        {"ending at character 256", nullptr, 246, "streamcast", -1},
        {"empty stat file", "", 0, "streamcast", -1},
        // Names with a newline or of one character are matched against the stat line.
        {"the first line ends with its newline", "40 (sh) S 1\nz\n", 0, "S 1\n", 40},
        {"no character of the second line", "40 (sh) S 1\nz\n", 0, "1\nz", -1},
        {"a stat file of one character", "z", 0, "z", 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const std::string stat = c.stat != nullptr ? c.stat : std::string(c.pad, 'x') + "streamcast\n";
        entry("40", stat.c_str());
        EXPECT_EQ(find(c.name), c.expected);
    }
}

// Entries as the kernel writes them: a stat line and a comm file that hold the
// same task name.
class PidLookupTaskName : public PidLookup {
protected:
    void task(const std::string &pid, const std::string &comm) {
        const std::string stat = pid + " (" + comm + ") S 1 " + pid + " " + pid +
                                 " 0 -1 4194560 101 0 0 0 0 0 0 0 20 0 1 0 1337 5758976 224\n";
        entry(pid, stat.c_str());
        file(root + "/" + pid + "/comm", comm + "\n");
    }
    void fresh_tree() {
        TearDown();
        SetUp();
    }
};

TEST_F(PidLookupTaskName, AnyNameGivesTheStatLinesAnswer) {
    struct Case {
        const char *what;
        const char *name;
        const char *comm;
        int32_t expected;
    };
    // Task 40 throughout; its stat line reads "40 (COMM) S 1 40 40 0 -1 ...".
    const Case cases[] = {
        {"the task name", "sleep", "sleep", 40},
        {"inside a longer task name", "stream", "streamcast", 40},
        {"a task name that is not there", "sleep1", "sleep", -1},
        {"letters and digits met only across a blank", "S1", "sleep", -1},
        {"the task name with its parentheses", "(sleep)", "sleep", 40},
        {"the end of the task name and the state", "p) S", "sleep", 40},
        {"the state between blanks", " S ", "sleep", 40},
        {"one digit", "1", "sleep", 40},
        {"a negative field", "-1", "sleep", 40},
        {"the pid's digits", "40 ", "sleep", 40},
        {"digits of a field", "1337", "sleep", 40},
        {"digits no field holds", "100", "sleep", -1},
        {"digits of a field with a 0 and a 9", "4194560", "sleep", 40},
        {"one letter, the state", "S", "sleep", 40},
        {"an opening parenthesis and the name", "(s", "sleep", 40},
        {"a parenthesis inside the task name", "x(y", "ax(yz", 40},
        {"a closing parenthesis met only at the name's end", "y)", "ax(yz", -1},
        {"a tab inside the task name", "b\tc", "ab\tcd", 40},
        {"a tab the line does not hold", "p\tS", "sleep", -1},
        {"a kernel thread's name", "kworker/0:1", "kworker/0:1-events", 40},
        {"a task name of 63 characters", "xx", "", 40},
        {"before a newline inside the task name", "ab", "ab\ncd", 40},
        {"after a newline inside the task name", "cd", "ab\ncd", -1},
        {"a blank inside the task name", "b c", "ab cd", 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_tree();
        const std::string comm = c.comm[0] != '\0' ? c.comm : std::string(63, 'x');
        task("40", comm);
        EXPECT_EQ(find(c.name), c.expected);
    }
}

TEST_F(PidLookupTaskName, CommFileAnswersOnlyWhenItHoldsOneWholeName) {
    // Files that disagree show which one answered: the stat line holds
    // "streamcast", the comm file "dvrcore" when it is readable at all.
    struct Case {
        const char *what;
        const char *comm;  // null: no comm file
        const char *name;
        int32_t expected;
    };
    const Case cases[] = {
        {"a name that only the task name field can hold: comm answers", "dvrcore\n", "dvrcore", 40},
        {"the same, the stat line's name not found", "dvrcore\n", "streamcast", -1},
        {"a parenthesis in the name: the stat line answers", "dvrcore\n", "(streamcast)", 40},
        {"a blank in the name: the stat line answers", "dvrcore\n", "streamcast) S", 40},
        {"a newline inside the comm text: the stat line answers", "dvr\ncore\n", "streamcast", 40},
        {"no newline at the end: the stat line answers", "dvrcore", "streamcast", 40},
        {"an empty comm file: the stat line answers", "", "streamcast", 40},
        {"no comm file: the stat line answers", nullptr, "streamcast", 40},
        {"an empty task name: comm answers", "\n", "streamcast", -1},
        {"64 characters, longer than a task name: the stat line answers", "long", "streamcast", 40},
        {"63 characters: comm answers", "longest", "streamcast", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_tree();
        entry("40", "40 (streamcast) S 1 40 40 0 -1\n");
        if (c.comm != nullptr) {
            std::string comm = c.comm;
            if (comm == "long") comm = std::string(64, 'x') + "\n";
            if (comm == "longest") comm = std::string(63, 'x') + "\n";
            file(root + "/40/comm", comm);
        }
        EXPECT_EQ(find(c.name), c.expected);
    }
}

TEST_F(PidLookupTaskName, UnreadableCommFallsBackToTheStatLine) {
    entry("40", "40 (streamcast) S 1\n");
    ASSERT_EQ(mkdir((root + "/40/comm").c_str(), 0755), 0);  // opens, but no read succeeds
    EXPECT_EQ(find("streamcast"), 40);
}

TEST_F(PidLookup, OnlyEntriesStartingWithADigitAreRead) {
    entry("self", "99 (streamcast) S 1\n");
    entry("net", "99 (streamcast) S 1\n");
    EXPECT_EQ(find("streamcast"), -1);
    // Only the first character is tested; the number is read as atol does.
    entry("7x", "7 (streamcast) S 1\n");
    EXPECT_EQ(find("streamcast"), 7);

    struct Case {
        const char *entry;
        int32_t expected;
    };
    // '.' and ':' are the characters next to the digits.
    const Case cases[] = {{".5", -1}, {":5", -1}, {"07", 7}, {"9", 9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        TearDown();
        SetUp();
        entry(c.entry, "5 (streamcast) S 1\n");
        EXPECT_EQ(find("streamcast"), c.expected);
    }
}

TEST_F(PidLookup, EntryWhosePathDoesNotFitIsSkipped) {
    // "ROOT/ENTRY/stat" in 63 characters and its terminator is read; one
    // character more and the entry is skipped, not read under a cut path.
    const size_t fits = 63 - (root.size() + 1) - (sizeof "/stat" - 1);
    struct Case {
        std::string entry;
        int32_t expected;
    };
    const Case cases[] = {{"41" + std::string(fits - 2, 'x'), 41}, {"42" + std::string(fits - 1, 'x'), -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry.size());
        TearDown();
        SetUp();
        entry(c.entry, "4 (streamcast) S 1\n");
        EXPECT_EQ(find("streamcast"), c.expected);
    }
}

TEST_F(PidLookup, ProcessGoneBeforeItsStatIsOpenedIsSkipped) {
    entry("50", nullptr);
    // Not even the empty name, which every stat line holds, finds it.
    EXPECT_EQ(find(""), -1);
    entry("51", "51 (peerlink) S 1\n");
    EXPECT_EQ(find("peerlink"), 51);
}

TEST_F(PidLookup, StaleLineFromAnEarlierEntryNeverMatches) {
    // An empty stat file leaves the line buffer as the previous entry left it.
    for (const char *pid : {"60", "61", "62"}) entry(pid, pid[1] == '0' ? "60 (lanbeacon) S 1\n" : "");
    EXPECT_EQ(find("buttond"), -1);

    // A one-byte stat file read after a longer line: its byte is not read
    // together with the rest of the earlier line.
    TearDown();
    SetUp();
    entry("70", nullptr);
    entry("71", nullptr);
    const std::vector<std::string> order = directory_order();
    ASSERT_EQ(order.size(), 2u);
    file(root + "/" + order[0] + "/stat", "ab\n");
    file(root + "/" + order[1] + "/stat", "z");
    EXPECT_EQ(find("zb"), -1);
}

TEST_F(PidLookupTaskName, LookupLeavesNoDescriptorOpen) {
    task("40", "dvrcore");                 // answered by its comm file
    entry("41", "41 (streamcast) S 1\n");  // no comm file: its stat line answers
    entry("42", "42 (peerlink) S 1\n");    // a comm file that cannot be read
    ASSERT_EQ(mkdir((root + "/42/comm").c_str(), 0755), 0);
    entry("43", nullptr);  // gone
    const std::set<int> before = test_support::open_descriptors();
    for (const char *name : {"dvrcore", "streamcast", "peerlink", "(dvrcore)", "boa", ""}) {
        SCOPED_TRACE(name);
        find(name);
        EXPECT_EQ(test_support::open_descriptors(), before);
    }
    find_pid_under((root + "/none").c_str(), "boa");
    EXPECT_EQ(test_support::open_descriptors(), before);
}

// The name is read up to its terminator and no further: the empty name as
// the last byte before memory that cannot be read.
TEST_F(PidLookup, EmptyNameIsReadNoFurtherThanItsTerminator) {
    entry("40", "40 (sh) S 1\n");
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    char *end = static_cast<char *>(pages) + page;
    ASSERT_EQ(mprotect(end, page, PROT_NONE), 0);
    end[-1] = '\0';
    EXPECT_EQ(find(end - 1), 40);
    munmap(pages, 2 * page);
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
