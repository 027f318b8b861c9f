// The Wi-Fi link monitor: a thread that follows the platform's wifi_enable
// byte, switches into Wi-Fi client mode when it turns on and reconnects a
// dropped link; and the link status indicator on pair A.
#pragma once

#include <atomic>
#include <cstdint>

// Shared between the monitor thread and callers of the operations: relaxed
// atomics, no lock.
extern std::atomic<unsigned char> monitor_was_off;  // last poll saw wifi_enable 0
extern std::atomic<int32_t> keepalive_count;        // keep-alive steps since the last reset
extern std::atomic<unsigned char> check_period;     // the link is tested every this many steps
extern std::atomic<unsigned char> link_up;          // last status reading found the link connected
extern std::atomic<unsigned char> blink_phase;      // blink counter of the status indicator

// Creates the monitor thread (never joined); returns pthread_create's result.
// sys_info must be set before.
int start_net_monitor();
// The thread body: net_monitor_poll() forever.
[[noreturn]] void *net_monitor(void *unused);
// One poll: switch or keep-alive step, note wifi_enable, sleep 500 ms.
void net_monitor_poll();
// One keep-alive step; enable is the current wifi_enable value.
void wifi_keepalive(int enable);
// One status-indicator update; also sets how often the link is tested.
void wifi_status_led(int enable);
