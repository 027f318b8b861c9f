// The records' writer (events.h) in a run of the test's own: the root holds
// sim/log and, where the test wants the counter, run/camsim.
#include "camsim/core/events.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support/process.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr timespec kWhen{1700000000, 42000000};
constexpr char kStamp[] = "1700000000.042";

class Records : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/events_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ + "/sim/log");
        fs::create_directories(root_ + "/run/camsim");
        camsim_records_root(root_.c_str());
    }
    void TearDown() override {
        camsim_records_root("");
        fs::remove_all(root_);
    }
    std::string path(const char *device_path) const { return root_ + device_path; }
    std::string read(const char *device_path) const {
        std::ifstream in(path(device_path));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<std::string> lines(const char *device_path) const {
        std::vector<std::string> found;
        std::ifstream in(path(device_path));
        for (std::string line; std::getline(in, line);) found.push_back(line);
        return found;
    }
    void write(const char *device_path, const std::string &text) const {
        std::ofstream(path(device_path), std::ios::app) << text;
    }
    std::string root_;
};

// Each record whole on its line, its fields as given, a newline in one a
// space; a class the table lacks, or another number of fields, writes
// nothing and takes no number.
TEST_F(Records, ARecordIsItsNumberTimeClassAndFieldsOrNothing) {
    struct Case {
        const char *klass;
        std::string fields;
        bool written;
        std::string line;  // after "SEQ\tTIME\t"
    };
    const Case cases[] = {
        {"exit", "boa\t12\tstatus\t0", true, "exit\tboa\t12\tstatus\t0"},
        {"power-on", "", true, "power-on"},
        {"key-released", "", true, "key-released\t"},
        {"control", "cgireboot\t", true, "control\tcgireboot\t"},
        {"note", "two\nlines\rhere", true, "note\ttwo lines here"},
        {"nosuch", "x", false, ""},
        {"exit", "boa\t12", false, ""},
        {"power-on", "x", false, ""},
        {"start", "boa\t12\t-c\t/etc", false, ""},
    };
    std::vector<std::string> expected;
    for (const Case &c : cases) {
        EXPECT_EQ(camsim_event_fields(kWhen, c.klass, c.fields), c.written) << c.klass << " " << c.fields;
        if (c.written) expected.push_back(std::to_string(expected.size() + 1) + "\t" + kStamp + "\t" + c.line);
    }
    EXPECT_THAT(lines(run_paths::kEvents), ElementsAreArray(expected));
    EXPECT_EQ(read(run_paths::kSequence), std::to_string(expected.size()) + "\n");
}

TEST_F(Records, AFieldHoldsNoTabNorNewline) {
    struct Case {
        std::string value;
        std::size_t room;
        std::string field;
    };
    const Case cases[] = {
        {"plain words", 64, "plain words"},
        {"a\tb\nc\rd", 64, "a b c d"},
        {"cut here", 4, "cut"},
        {"", 4, ""},
    };
    for (const Case &c : cases) {
        std::vector<char> out(c.room);
        EXPECT_EQ(camsim_field(out.data(), out.size(), c.value), c.field.size()) << c.value;
        EXPECT_EQ(std::string(out.data()), c.field) << c.value;
    }
}

TEST_F(Records, AStampReadsBackOrIsRefused) {
    timespec when{};
    ASSERT_TRUE(camsim_parse_stamp(kStamp, when));
    EXPECT_EQ(when.tv_sec, kWhen.tv_sec);
    EXPECT_EQ(when.tv_nsec, kWhen.tv_nsec);
    for (const char *bad : {"", "1700000000", "1700000000.42", "1700000000.0420", ".042", "17x0.042", "1.04a"})
        EXPECT_FALSE(camsim_parse_stamp(bad, when)) << bad;
}

// An empty counter takes the largest number in the tails of both files
// (older lines without a number count for nothing); a counter with a number
// is trusted, except by the boot's record, which reads the files again.
// A camera's clock ahead of (or behind) the host's: its moments in the
// host's time, across a second's border either way.
TEST(ClockSkew, AMomentIsSetBackByTheSkew) {
    struct Case {
        timespec when;
        long long skew_ms;
        timespec back;
    };
    const Case cases[] = {
        {{1700000005, 900000000}, 412, {1700000005, 488000000}},
        {{1700000005, 100000000}, 412, {1700000004, 688000000}},
        {{1700000005, 100000000}, -950, {1700000006, 50000000}},
        {{1700000005, 100000000}, 0, {1700000005, 100000000}},
        {{1700000005, 0}, 61000, {1699999944, 0}},
    };
    for (const Case &c : cases) {
        const timespec back = camsim_skewed_back(c.when, c.skew_ms);
        EXPECT_EQ(back.tv_sec, c.back.tv_sec) << c.skew_ms;
        EXPECT_EQ(back.tv_nsec, c.back.tv_nsec) << c.skew_ms;
    }
}

TEST_F(Records, NumbersContinueFromTheFilesWhenTheCounterIsEmpty) {
    std::string filler;
    for (int i = 1; i <= 200; ++i)
        filler += std::to_string(i) + "\t1.000\tnote\tfiller line number " + std::to_string(i) + "\n";
    write(run_paths::kEvents, "1699999999.000 boot 1\n" + filler);
    write(run_paths::kStamped, "1699999999.000 out old text\n250\t1.000\tout\tlast\n");
    ASSERT_GT(fs::file_size(path(run_paths::kEvents)), 4096U);

    camsim_event_fields(kWhen, "power-on", "");
    std::ofstream(path(run_paths::kSequence), std::ios::trunc) << "3\n";
    camsim_event_fields(kWhen, "key-pressed", "");
    camsim_event_fields(kWhen, "boot", "2");
    camsim_record(path(run_paths::kStamped).c_str(), kWhen, "gpio", "82\t1");

    const std::vector<std::string> events = lines(run_paths::kEvents);
    const std::vector<std::string> tail(events.end() - 3, events.end());
    EXPECT_THAT(tail,
                ElementsAre(std::string("251\t") + kStamp + "\tpower-on", std::string("4\t") + kStamp + "\tkey-pressed",
                            std::string("252\t") + kStamp + "\tboot\t2"));
    EXPECT_EQ(lines(run_paths::kStamped).back(), std::string("253\t") + kStamp + "\tgpio\t82\t1");
    EXPECT_EQ(read(run_paths::kSequence), "253\n");
}

// The host's side of a run has no counter's directory: the number comes from
// the files, and no counter is made.
TEST_F(Records, WithoutTheCountersDirectoryTheFilesGiveTheNumber) {
    fs::remove_all(root_ + "/run");
    write(run_paths::kStamped, "7\t1.000\tlog\tdaemon, today\n");
    camsim_event_fields(kWhen, "power-cut", "the emulator ended by signal 9");
    camsim_event_fields(kWhen, "power-on", "");
    EXPECT_THAT(lines(run_paths::kEvents),
                ElementsAre(std::string("8\t") + kStamp + "\tpower-cut\tthe emulator ended by signal 9",
                            std::string("9\t") + kStamp + "\tpower-on"));
    EXPECT_FALSE(fs::exists(root_ + "/run"));
}

// Writers in several processes at once, each into both files: every number
// once, 1 to the last, and each file in the order of its numbers; each
// writer's own records in the order it wrote them.
TEST_F(Records, WritersAtOnceGetConsecutiveNumbersInEachFilesOrder) {
    constexpr int kWriters = 6;
    constexpr int kEach = 60;
    std::vector<pid_t> children;
    for (int writer = 0; writer < kWriters; ++writer) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The stamped file kept open, as the stamper keeps it.
            const int stamped = open(path(run_paths::kStamped).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                                     0644);
            for (int i = 0; i < kEach; ++i) {
                const std::string field = std::to_string(writer) + " " + std::to_string(i);
                const bool done = i % 2 == 0 ? camsim_event_fields(kWhen, "note", field)
                                             : camsim_record_to(stamped, kWhen, "log", field);
                if (!done) _exit(1);
            }
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<long long> all;
    std::vector<std::vector<int>> per_writer(kWriters);
    for (const char *file : {run_paths::kEvents, run_paths::kStamped}) {
        long long previous = 0;
        for (const std::string &line : lines(file)) {
            std::istringstream fields(line);
            std::string seq, stamp, klass, text;
            ASSERT_TRUE(std::getline(fields, seq, '\t') && std::getline(fields, stamp, '\t') &&
                        std::getline(fields, klass, '\t') && std::getline(fields, text))
                << line;
            const long long number = std::stoll(seq);
            EXPECT_GT(number, previous) << file << ": " << line;
            previous = number;
            all.push_back(number);
            const std::size_t blank = text.find(' ');
            per_writer[static_cast<std::size_t>(std::stoi(text.substr(0, blank)))].push_back(
                std::stoi(text.substr(blank + 1)));
        }
    }
    std::ranges::sort(all);
    std::vector<long long> expected(kWriters * kEach);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<long long>(i) + 1;
    EXPECT_EQ(all, expected);
    // Each file in its own order, so a writer's records read back file by
    // file: its even ones from the events, then its odd ones.
    std::vector<int> own;
    for (int i = 0; i < kEach; i += 2) own.push_back(i);
    for (int i = 1; i < kEach; i += 2) own.push_back(i);
    for (const std::vector<int> &found : per_writer) EXPECT_EQ(found, own);
}

struct Ran {
    int status;
    std::string err;
};

// camsim-event with its arguments, under the test's root.
Ran run_tool(const std::string &root, const std::vector<std::string> &args) {
    const std::string err = root + "/stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(127);
        std::vector<std::string> words;
        const std::string_view emulator = CAMSIM_EVENT_EMULATOR;
        for (std::size_t at = 0; at < emulator.size();) {
            const std::size_t bar = std::min(emulator.find('|', at), emulator.size());
            words.emplace_back(emulator.substr(at, bar - at));
            at = bar + 1;
        }
        words.insert(words.end(), {CAMSIM_EVENT_PATH, "--root", root});
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return {-1, ""};
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    return {WEXITSTATUS(status), text.str()};
}

// The tool: one argument a field, TABs and newlines in them blanks; a class
// the events file lacks, another number of fields or a bad stamp is one
// line on standard error, status 2, and nothing written.
TEST_F(Records, TheToolWritesOneRecordOrRefusesWithNothingWritten) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"nosuch", "x"}, 2, "camsim-event: no class of the events file named nosuch\n"},
        {{"out", "a line"}, 2, "camsim-event: no class of the events file named out\n"},
        {{"exit", "boa", "12"}, 2, "camsim-event: exit takes 4 fields, not 2\n"},
        {{"power-on", "now"}, 2, "camsim-event: power-on takes 0 fields, not 1\n"},
        {{"--at", "soon", "power-on"}, 2, "camsim-event: not a time stamp: soon\n"},
        {{}, 2, "camsim-event: usage: camsim-event [--root DIR] [--at STAMP] CLASS FIELD...\n"},
    };
    for (const Case &c : cases) {
        const Ran ran = run_tool(root_, c.args);
        EXPECT_EQ(ran.status, c.status) << c.err;
        EXPECT_EQ(ran.err, c.err);
    }
    EXPECT_FALSE(fs::exists(path(run_paths::kEvents)));
    EXPECT_FALSE(fs::exists(path(run_paths::kSequence)));

    EXPECT_EQ(run_tool(root_, {"--at", kStamp, "script", "hotspot.sh", "77", "-i\tra0\n-c x"}).status, 0);
    EXPECT_EQ(run_tool(root_, {"--at", kStamp, "control", "cgireboot", ""}).status, 0);
    EXPECT_THAT(lines(run_paths::kEvents),
                ElementsAre(std::string("1\t") + kStamp + "\tscript\thotspot.sh\t77\t-i ra0 -c x",
                            std::string("2\t") + kStamp + "\tcontrol\tcgireboot\t"));
}

}  // namespace
