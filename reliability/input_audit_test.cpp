// The input audit: every operation of both programs, driven through the
// recording fake with hostile platform answers, file states, clocks, key
// levels and MAC bytes, hands the shell only compiled-in command lines (and
// the access-point start with its MAC text).
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake/fake.h"
#include "keyservice/key_commands.h"
#include "keyservice/link_monitor.h"
#include "keyservice/network_modes.h"
#include "keyservice/startup.h"
#include "keyservice/sys_info.h"
#include "reliability/command_audit.h"
#include "watchdog/daily_reboot.h"
#include "watchdog/pid_lookup.h"
#include "watchdog/supervision.h"

namespace {

// The lookup's answers: any 32-bit id, as a hostile /proc could make atol give.
std::deque<int32_t> lookup_answers;

}  // namespace

// Stands in for the directory scan, which has tests and a fuzz target of its own.
int32_t find_pid_by_name(const char *) {
    if (lookup_answers.empty()) return -1;
    const int32_t pid = lookup_answers.front();
    lookup_answers.pop_front();
    return pid;
}

namespace {

using Rng = std::mt19937;

constexpr int kHostileResults[] = {INT_MIN, -2, -1, 0, 1, 2, 255, INT_MAX};
constexpr const char *kPlatformCalls[] = {
    "SysDrvInit",
    "SysDrvExit",
    "InitFileMsgDrv",
    "CleanupFileMsgDrv",
    "GetSysInfo",
    "setGpioValue",
    "delSystemCfgFile",
    "check_wifi_scan_result",
    "Wifi_ConnStatus_Parse",
    "CreateNetDeviceConfig",
    "get_mac_addr",
    "QvControlSystemData",
    "SystemCmd",
};
constexpr const char *kFlagFiles[] = {"/tmp/wifi_up", "/tmp/cgireboot", "/tmp/image"};
constexpr unsigned kHostileCodes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 255, 256, 0x7fffffffu, UINT_MAX};

template <typename T, size_t N>
T pick(Rng &rng, const T (&values)[N]) {
    return values[std::uniform_int_distribution<size_t>(0, N - 1)(rng)];
}

int32_t any_int(Rng &rng) { return static_cast<int32_t>(rng()); }

bool coin(Rng &rng) { return (rng() & 1u) != 0; }

// Hostile answers for everything the fake can be asked.
void script_hostile_world(Rng &rng) {
    fake::reset();
    for (const char *call : kPlatformCalls) fake::set_result(call, pick(rng, kHostileResults));
    unsigned char mac[6];
    for (unsigned char &byte : mac) byte = static_cast<unsigned char>(rng());
    fake::set_mac(mac);
    fake::sysinfo().wifi_enable = coin(rng) ? 0 : static_cast<unsigned char>(rng());
    for (const char *file : kFlagFiles) fake::set_exists(file, coin(rng));
    std::vector<int> levels;
    for (int i = 0; i < 30; ++i) levels.push_back(coin(rng) ? any_int(rng) : static_cast<int>(rng() % 2));
    fake::script_gpio(66, levels);
    fake::set_now(static_cast<time_t>(static_cast<int64_t>(rng()) << (rng() % 32)) * (coin(rng) ? 1 : -1));
    // A command may or may not leave the radio's marker behind.
    const bool marker_on_probe = coin(rng);
    fake::on_system([marker_on_probe](const std::string &command) {
        if (marker_on_probe && command.starts_with("ifconfig ra0 up")) fake::set_exists("/tmp/wifi_up", true);
    });
    lookup_answers.clear();
    for (int i = 0; i < 16; ++i) lookup_answers.push_back(coin(rng) ? any_int(rng) : -1);
    radio_ready.store(coin(rng) ? 1 : 0);
    monitor_was_off.store(coin(rng) ? 1 : 0);
    keepalive_count.store(static_cast<int32_t>(rng() % 1000));
    blink_phase.store(static_cast<unsigned char>(rng()));
    first_seen = coin(rng) ? 0 : static_cast<time_t>(any_int(rng));
    sys_info = &fake::sysinfo();
}

// Every operation of both programs, each a step a hostile round may take.
const std::vector<std::function<void(Rng &)>> &operations() {
    static const std::vector<std::function<void(Rng &)>> ops = {
        [](Rng &) { watchdog_start(); },
        [](Rng &rng) {
            for (int i = 0; i < 3; ++i) {
                for (int pid = -2; pid < 3; ++pid)
                    fake::set_exists("/proc/" + std::to_string(pid) + "/stat", coin(rng));
                watchdog_pass();
            }
        },
        [](Rng &rng) {
            fake::set_now(static_cast<time_t>(any_int(rng)));
            check_daily_reboot();
        },
        [](Rng &) {
            // Arms the check, then calls it inside the reboot window a day later.
            first_seen = 0;
            fake::set_now(18 * 3600 + 2);
            check_daily_reboot();
            fake::set_now(18 * 3600 + 2 + 86400);
            check_daily_reboot();
        },
        [](Rng &) {
            if (key_service_start() != kKeepRunning) return;
            for (int i = 0; i < 30 && reset_key_poll(); ++i) {
            }
        },
        [](Rng &) { factory_reset(); },
        [](Rng &) { wifi_mode_open(); },
        [](Rng &) { wifi_mode_switch(); },
        [](Rng &) { eth0_mode_open(); },
        [](Rng &) { ap_mode_open(); },
        [](Rng &) { ap_wifi_close(); },
        [](Rng &) { radio_up_probe(); },
        [](Rng &rng) { radio_start(coin(rng) ? 0 : any_int(rng)); },
        [](Rng &rng) { wifi_keepalive(coin(rng) ? 0 : any_int(rng)); },
        [](Rng &rng) { wifi_status_led(coin(rng) ? 0 : any_int(rng)); },
        [](Rng &rng) {
            // The monitor starts only once start-up has set sys_info; a failed
            // start-up above ends the process in the real service.
            sys_info = &fake::sysinfo();
            for (int i = 0; i < 8; ++i) {
                fake::sysinfo().wifi_enable = coin(rng) ? 0 : static_cast<unsigned char>(rng());
                net_monitor_poll();
            }
        },
        [](Rng &rng) {
            key_dispatch(coin(rng) ? pick(rng, kHostileCodes) : static_cast<unsigned>(rng()), any_int(rng));
        },
        [](Rng &) { set_led_b_alternate(); },
        [](Rng &) { send_text_item("; reboot -f"); },
    };
    return ops;
}

TEST(InputAudit, OnlyCompiledInCommandLinesReachTheShell) {
    Rng rng(20240601);
    constexpr int kRounds = 4000;
    std::set<std::string> seen;
    std::set<std::string> foreign;
    for (int round = 0; round < kRounds; ++round) {
        script_hostile_world(rng);
        for (int step = 0; step < 6; ++step) operations()[rng() % operations().size()](rng);
        for (const std::string &line : fake::trace()) {
            std::string_view command;
            if (!shell_command_of(line, command)) continue;
            (command_is_compiled_in(command) ? seen : foreign).insert(std::string(command));
        }
    }
    EXPECT_TRUE(foreign.empty()) << "command lines built from run-time input, first: " << *foreign.begin();
    // Every compiled-in line was run at least once, so every operation took part.
    for (const std::string_view known : compiled_in_commands())
        EXPECT_EQ(seen.count(std::string(known)), 1u) << "never run: " << known;
    EXPECT_EQ(seen.count("/usr/app/bin/hotspot.sh Quorvexa&\n"), 1u);
    size_t with_mac = 0;
    for (const std::string &command : seen) with_mac += command.size() == 34 + 17 ? 1u : 0u;
    EXPECT_GT(with_mac, 100u) << "the access-point start ran with too few different MAC texts";
}

TEST(InputAudit, TheAuditRejectsLinesBuiltFromOtherText) {
    struct Case {
        const char *command;
        bool compiled_in;
    };
    const Case cases[] = {
        {"/usr/app/bin/hotspot.sh Quorvexa00:11:22:AA:BB:CC&\n", true},
        {"/usr/app/bin/hotspot.sh Quorvexa&\n", true},
        {"/usr/app/bin/hotspot.sh Quorvexa00:11:22:aa:bb:cc&\n", false},
        {"/usr/app/bin/hotspot.sh Quorvexa00:11:22:AA:BB:CC;reboot -f&\n", false},
        {"/usr/app/bin/hotspot.sh Quorvexa00:11:22:AA:BB&\n", false},
        {"/usr/app/bin/hotspot.sh Quorvexa00-11-22-AA-BB-CC&\n", false},
        {"/usr/app/bin/hotspot.sh Quorvexa00:11:22:AA:BB:CC&", false},
        {"reboot -f", true},
        {"reboot -f ", false},
        {"killall -9 boa", false},
        {"rm /mnt/nand/NET.TXT", false},
        {"", false},
    };
    for (const Case &c : cases) EXPECT_EQ(command_is_compiled_in(c.command), c.compiled_in) << c.command;
    std::string_view command;
    const std::string runner_line = "SystemCmd reboot -f";
    EXPECT_TRUE(shell_command_of(runner_line, command));
    EXPECT_EQ(command, "reboot -f");
    EXPECT_FALSE(shell_command_of("stdout system reboot -f", command));
}

}  // namespace
