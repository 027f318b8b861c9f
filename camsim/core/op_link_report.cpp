#include "camsim/core/op_link_report.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdint>

#include "camsim/core/events.h"
#include "keyservice/link_monitor.h"
#include "keyservice/sys_info.h"

namespace {

// The monitor polls every 500 ms; looked at five times as often.
constexpr unsigned kLookUs = 100000;
constexpr double kPollSeconds = 0.5;
// keepalive_count is the step the monitor's next poll makes: seen a look
// after the poll that set it, that poll is about this far away.
constexpr double kNextPollSeconds = kPollSeconds - kLookUs / 1e6;
// The monitor's own rule: a test at step 5 and every check_period steps.
constexpr int32_t kEarlyCheckCount = 5;

int32_t next_test(int32_t count, unsigned period) {
    for (int32_t step = count; step < count + 256; ++step)
        if (step == kEarlyCheckCount || (period != 0 && step % static_cast<int32_t>(period) == 0)) return step;
    return -1;
}

// What was last reported: wifi_enable off, a mode switch to come, or the step of the next test.
enum class Told { nothing, off, switching, next };

void *report_loop(void * /*unused*/) {
    Told told = Told::nothing;
    int32_t told_step = -1;
    for (;;) {
        const int enable = __atomic_load_n(&sys_info->wifi_enable, __ATOMIC_RELAXED);
        const int32_t count = keepalive_count.load(std::memory_order_relaxed);
        const unsigned period = check_period.load(std::memory_order_relaxed);
        if (enable == 0) {
            if (told != Told::off)
                camsim_event("link-monitor", "wifi_enable 0, no keep-alive step and no link test until it is on");
            told = Told::off;
        } else if (monitor_was_off.load(std::memory_order_relaxed) == 1) {
            if (told != Told::switching)
                camsim_event("link-monitor",
                             "wifi_enable on, Wi-Fi client mode on the next poll, then keep-alive steps");
            told = Told::switching;
        } else if (const int32_t step = next_test(count, period); told != Told::next || step != told_step) {
            if (step == count)
                camsim_event("link-monitor",
                             "link test on the next poll, in about %.1f s (keep-alive step %d, every %u)",
                             kNextPollSeconds, count, period);
            else if (step > count)
                camsim_event("link-monitor", "next link test in about %.1f s (keep-alive step %d, now %d, every %u)",
                             (step - count) * kPollSeconds + kNextPollSeconds, step, count, period);
            told = Told::next;
            told_step = step;
        }
        usleep(kLookUs);
    }
}

}  // namespace

void start_link_report() {
    pthread_t reporter;
    if (pthread_create(&reporter, nullptr, report_loop, nullptr) == 0) pthread_detach(reporter);
}
