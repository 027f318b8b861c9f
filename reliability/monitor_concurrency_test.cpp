// The link monitor thread, live, while the main thread runs key commands and
// mode operations: the run ThreadSanitizer watches (tsan preset). The
// monitor follows a wifi_enable byte the main thread keeps flipping, so it
// both switches modes and makes keep-alive steps while wifi_status_led
// changes check_period under it. The thread never ends: this binary holds
// this one test, and the thread is parked for good before the test returns.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake/fake.h"
#include "keyservice/key_commands.h"
#include "keyservice/link_monitor.h"
#include "keyservice/network_modes.h"
#include "keyservice/sys_info.h"
#include "reliability/command_audit.h"

namespace {

constexpr auto kRunTime = std::chrono::seconds(4);

TEST(MonitorConcurrency, KeyCommandsAndModesRunBesideTheMonitorThread) {
    fake::reset();
    fake::real_sleeps(true);  // the monitor polls every 500 ms for real
    fake::set_result("check_wifi_scan_result", 1);
    sys_info = &fake::sysinfo();
    radio_ready = 1;  // no first-time waits in the main thread's modes

    const std::thread::id main_thread = std::this_thread::get_id();
    std::atomic<bool> park_monitor{false};
    std::atomic<int> monitor_commands{0};
    fake::on_system([&](const std::string &) {
        if (std::this_thread::get_id() == main_thread) return;
        monitor_commands.fetch_add(1);
        if (park_monitor.load())
            for (;;) pause();
    });

    ASSERT_EQ(start_net_monitor(), 0);
    std::vector<std::string> foreign;
    int rounds = 0;
    const auto end = std::chrono::steady_clock::now() + kRunTime;
    while (std::chrono::steady_clock::now() < end) {
        __atomic_store_n(&fake::sysinfo().wifi_enable, static_cast<unsigned char>(rounds / 50 % 2), __ATOMIC_RELAXED);
        fake::set_result("Wifi_ConnStatus_Parse", rounds % 3 == 0 ? 1 : 0);
        wifi_status_led(1);
        key_dispatch(3, rounds % 2);  // access point, or Wi-Fi client once ready
        key_dispatch(5, 0);
        key_dispatch(2, rounds);
        wifi_mode_switch();
        eth0_mode_open();
        set_led_b_alternate();
        radio_ready = 1;
        ++rounds;
        if (rounds % 100 == 0) {
            for (const std::string &line : fake::trace()) {
                std::string_view command;
                if (shell_command_of(line, command) && !command_is_compiled_in(command)) foreign.emplace_back(command);
            }
            fake::clear_trace();
        }
    }
    // Keep the byte on until the monitor runs a command once more, then park it there.
    __atomic_store_n(&fake::sysinfo().wifi_enable, 1, __ATOMIC_RELAXED);
    park_monitor = true;
    const int before = monitor_commands.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (monitor_commands.load() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    EXPECT_GT(monitor_commands.load(), before) << "the monitor thread stopped running commands";
    EXPECT_GT(rounds, 100);
    EXPECT_TRUE(foreign.empty());
    const unsigned char period = check_period.load();
    EXPECT_TRUE(period == 10 || period == 100) << static_cast<int>(period);
}

}  // namespace
