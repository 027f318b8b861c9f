// daemon: the camera's process watchdog. Never ends on its own.
#include "watchdog/supervision.h"

int main() {
    watchdog_start();
    for (;;) watchdog_pass();
}
