// What the link monitor does next, for whoever watches the simulated camera:
// a thread of camsim-op reads the monitor's state (link_monitor.h) and
// records in the event log when the next link test comes, after every test,
// and that none comes while wifi_enable is 0.
#pragma once

// Starts the report; sys_info must be set (the monitor has started).
void start_link_report();
