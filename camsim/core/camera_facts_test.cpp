// The camera's facts as the simulator reads them (camsim/core/camera_facts)
// against the programs' own: the watch table, and what the key service and
// the watchdog do through the recording fake. A change to a program that the
// table does not follow fails here. CAMERA_FACTS names another table.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake/fake.h"
#include "keyservice/key_commands.h"
#include "keyservice/link_monitor.h"
#include "keyservice/network_modes.h"
#include "keyservice/startup.h"
#include "keyservice/sys_info.h"
#include "watchdog/supervision.h"
#include "watchdog/watch_table.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The watchdog's lookup is not under test: every row is found where it was.
int32_t find_pid_by_name(const char *) { return -1; }

namespace {

using Words = std::vector<std::string>;
using Names = std::set<std::string>;

// The table's lines of one kind, each without the kind's word.
std::vector<Words> facts_of(const std::string &kind) {
    const char *path = std::getenv("CAMERA_FACTS");
    std::ifstream table(path != nullptr ? path : CAMERA_FACTS_PATH);
    EXPECT_TRUE(table.is_open()) << "cannot read the table";
    std::vector<Words> lines;
    for (std::string line; std::getline(table, line);) {
        std::istringstream in(line);
        Words words;
        for (std::string word; in >> word;) words.push_back(word);
        if (words.empty() || words[0] != kind) continue;
        words.erase(words.begin());
        lines.push_back(words);
    }
    return lines;
}

// The second word of every line of one kind whose third word is one of kinds.
Names first_words_of(const std::string &kind, const Names &kinds) {
    Names names;
    for (const Words &line : facts_of(kind))
        if (line.size() == 2 && kinds.count(line[1]) != 0) names.insert(line[0]);
    return names;
}

int gpio_of(const std::string &role) {
    for (const Words &line : facts_of("gpio"))
        if (line.size() == 2 && line[1] == role) return std::stoi(line[0]);
    ADD_FAILURE() << "no GPIO line " << role;
    return -1;
}

std::string joined(Words::const_iterator from, Words::const_iterator to) {
    std::string text;
    for (; from != to; ++from) text += (text.empty() ? "" : " ") + *from;
    return text;
}

// The paths under prefix that the trace's lines name, each word cut at a
// ';' or a line end.
Names paths_in(const fake::Trace &trace, const std::string &prefix) {
    Names paths;
    for (const std::string &line : trace) {
        std::istringstream in(line);
        for (std::string word; in >> word;) {
            if (word.rfind(prefix, 0) != 0) continue;
            paths.insert(word.substr(prefix.size(), word.find_first_of(";\n") - prefix.size()));
        }
    }
    return paths;
}

class CameraFacts : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        radio_ready = 0;
        sys_info = &fake::sysinfo();
    }
};

TEST_F(CameraFacts, RowsAreTheWatchTableWithItsCommands) {
    const std::vector<Words> rows = facts_of("row");
    const Names log_files = first_words_of("nand", {"log"});
    ASSERT_EQ(rows.size(), watch_table.size());
    ASSERT_EQ(log_files.size(), 1u);
    const std::string log_path = "/mnt/nand/" + *log_files.begin();
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const Words &fact = rows[row];
        const WatchEntry &entry = watch_table[row];
        ASSERT_GE(fact.size(), 5u) << "row " << row + 1;
        const std::string &name = fact[0];
        const std::string program = joined(fact.begin() + 4, fact.end());
        EXPECT_EQ(name, entry.name) << "row " << row + 1;
        EXPECT_THAT(fact[1], ::testing::AnyOf("log", "-")) << name;
        EXPECT_THAT(fact[2], ::testing::AnyOf("reboot", "-")) << name;
        EXPECT_THAT(fact[3], ::testing::AnyOf("standin", "-")) << name;
        const std::string logged = fact[1] == "log" ? ";echo " + name + ", `date` >> " + log_path : "";
        EXPECT_EQ("killall -9 " + name + logged, entry.stop_cmd) << name << "'s LOG";
        const std::string started = fact[2] == "reboot" ? "reboot -f" : program + "&";
        EXPECT_EQ("ulimit -s 256;" + started, entry.start_cmd) << name << "'s REBOOT or PROGRAM";
        // The boot and the stand-ins' layout start every row's program there.
        EXPECT_EQ(program.rfind("/usr/app/bin/" + name, 0), 0u) << name << "'s PROGRAM";
    }
}

TEST_F(CameraFacts, GpioLinesAreTheKeyServicesLines) {
    EXPECT_EQ(gpio_of("reset-key"), kResetKeyLine);
    EXPECT_EQ(gpio_of("led-a-first"), kPairAFirstLine);
    EXPECT_EQ(gpio_of("led-a-second"), kPairASecondLine);
    set_led_b_alternate();
    EXPECT_THAT(fake::trace(), ElementsAre("setGpioValue " + std::to_string(gpio_of("led-b-first")) + " 0",
                                           "setGpioValue " + std::to_string(gpio_of("led-b-second")) + " 1"));

    // The power-off lights every indicator: the table has them all, and
    // nothing else but the key.
    fake::clear_trace();
    key_poweroff();
    Names written;
    for (const std::string &line : fake::trace())
        if (line.rfind("setGpioValue ", 0) == 0) written.insert(line.substr(13, line.rfind(' ') - 13));
    Names listed;
    for (const Words &line : facts_of("gpio"))
        if (line.at(0) != std::to_string(kResetKeyLine)) listed.insert(line.at(0));
    EXPECT_EQ(listed, written);
}

TEST_F(CameraFacts, NandFilesAreThoseTheResetsRemove) {
    key_net_reset();
    EXPECT_EQ(first_words_of("nand", {"settings"}), paths_in(fake::trace(), "/mnt/nand/"));
    fake::clear_trace();
    factory_reset();
    EXPECT_EQ(first_words_of("nand", {"factory"}), paths_in(fake::trace(), "/mnt/nand/"));

    // What the simulator seeds the NAND with: the files the resets remove.
    Names seeded;
    for (const auto &entry : std::filesystem::directory_iterator(CAMERA_SEED_NAND))
        seeded.insert(entry.path().filename().string());
    EXPECT_EQ(first_words_of("nand", {"settings", "factory"}), seeded);
}

TEST_F(CameraFacts, FlagFilesAreThoseTheProgramsTest) {
    // Every row alive, and a reboot request: the pass tests both flags.
    for (WatchEntry &entry : watch_table) {
        entry.pid = 100 + static_cast<int32_t>(&entry - watch_table.data());
        fake::set_exists("/proc/" + std::to_string(entry.pid) + "/stat", true);
    }
    fake::set_exists("/tmp/cgireboot", true);
    watchdog_pass();
    radio_up_probe();
    wifi_status_led(1);
    Names flags;
    for (const Words &line : facts_of("flag")) flags.insert(line.at(0).substr(5));
    EXPECT_EQ(flags, paths_in(fake::trace(), "/tmp/"));
}

}  // namespace
