// daemon: the camera's process watchdog. Never ends on its own.
#include "watchdog/daily_reboot.h"
#include "watchdog/supervision.h"

namespace {

// The supervision loop does not call the daily reboot check: the program
// carries it for a caller. Referred to here so that the release link
// (--gc-sections) keeps it.
[[gnu::used, gnu::retain]] constexpr int (*kCarriedDailyCheck)() = check_daily_reboot;

}  // namespace

int main() {
    watchdog_start();
    for (;;) watchdog_pass();
}
