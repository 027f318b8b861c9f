// buttond: the camera's key service. Ends only when start-up fails or when a
// factory reset's reboot comes back; the watchdog then starts it again.
#include "keyservice/key_commands.h"
#include "keyservice/link_monitor.h"
#include "keyservice/network_modes.h"
#include "keyservice/startup.h"

namespace {

// The service's start-up calls none of these operations: they are carried
// for a caller. This table keeps them in the program, also in the release
// link, whose --gc-sections would drop whatever nothing refers to.
struct CarriedOperations {
    int (*wifi_mode_open)();
    int (*wifi_mode_switch)();
    int (*eth0_mode_open)();
    int (*ap_mode_open)();
    int (*ap_wifi_close)();
    int (*format_radio_mac)(char *out);
    int (*radio_up_probe)();
    int (*radio_start)(int want_wifi);
    int (*start_net_monitor)();
    void *(*net_monitor)(void *unused);
    void (*wifi_keepalive)(int enable);
    void (*wifi_status_led)(int enable);
    int (*key_dispatch)(unsigned code, int arg);
    int (*key_net_reset)();
    int (*key_net_mode)(int arg);
    int (*key_snap)();
    int (*key_poweroff)();
    void (*set_led_b_alternate)();
    int (*send_text_item)(const char *text);
};

[[gnu::used, gnu::retain]] constexpr CarriedOperations kCarriedOperations = {
    wifi_mode_open,   wifi_mode_switch, eth0_mode_open,      ap_mode_open,      ap_wifi_close,
    format_radio_mac, radio_up_probe,   radio_start,         start_net_monitor, net_monitor,
    wifi_keepalive,   wifi_status_led,  key_dispatch,        key_net_reset,     key_net_mode,
    key_snap,         key_poweroff,     set_led_b_alternate, send_text_item,
};

}  // namespace

int main() { return key_service_run(); }
