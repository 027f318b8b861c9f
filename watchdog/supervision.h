// The watchdog's run: a start-up phase, then an endless pass over the watch table.
#pragma once

// Waits out the camera's boot, then records each row's pid.
void watchdog_start();
// One pass: restarts every row whose process has vanished, carries out a
// reboot request from the web interface, then sleeps half a second.
void watchdog_pass();
