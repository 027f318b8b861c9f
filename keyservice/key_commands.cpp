/*
 * Maps a command code through a constant table to a handler, and prints a code the table lacks.
 * The handlers work through shell commands, GPIO writes and platform calls, and a failed step does
 * not stop the ones after it. Only the network-mode command chooses its path by state kept between
 * calls: it reads radio_ready, which opening the access point sets.
 */
#include "keyservice/key_commands.h"

#include <array>
#include <cstring>

#include "keyservice/network_modes.h"
#include "os/os.h"
#include "platform/device_platform.h"

namespace {

constexpr int kPairBFirstLine = 84;
constexpr int kPairBSecondLine = 85;

struct KeyCommand {
    unsigned code;
    int (*handler)(int arg);
};

// The size has to equal the number of entries: a spare slot would be zero-filled, match code 0 and
// call a null handler.
constexpr std::array<KeyCommand, 4> kKeyCommands = {{
    {1, [](int) { return key_net_reset(); }},
    {3, key_net_mode},
    {5, [](int) { return key_snap(); }},
    {6, [](int) { return key_poweroff(); }},
}};

// Each is echoed to standard error before it runs; the supplicant's file,
// between these and the last one, is removed without an echo.
constexpr std::array<const char *, 4> kResetEchoedFirst = {
    "rm /mnt/nand/NET.TXT\n",
    "rm /mnt/nand/sys_config.xml\n",
    "rm /tmp/NET_DEVICE.TXT\n",
    "rm /mnt/nand/connect_wpa2_aes.sh\n",
};
constexpr const char *kResetQuiet = "rm /mnt/nand/wpa_supplicant.conf";
constexpr const char *kResetEchoedLast = "rm /mnt/nand/sysenv.cfg\n";

constexpr unsigned kSyncSettleSeconds = 1;

void echo_and_run(const char *command) {
    os_eprintf("%s", command);
    os_system(command);
}

void set_pair_b(int first, int second) {
    setGpioValue(kPairBFirstLine, first);
    setGpioValue(kPairBSecondLine, second);
}

}  // namespace

int key_dispatch(unsigned code, int arg) {
    for (const KeyCommand &command : kKeyCommands)
        if (command.code == code) return command.handler(arg);
    return os_printf("unknown,cmd value:%x\n\r", code);
}

int key_net_reset() {
    for (const char *command : kResetEchoedFirst) echo_and_run(command);
    os_system(kResetQuiet);
    echo_and_run(kResetEchoedLast);
    // A forced reboot skips the orderly shutdown, so the deletions are flushed to storage first.
    os_system("sync");
    os_sleep(kSyncSettleSeconds);
    os_system("reboot -f");
    return 0;
}

int key_net_mode(int arg) {
    if (radio_ready.load(std::memory_order_relaxed) == 0 || arg != 0) return ap_mode_open();
    return wifi_mode_switch();
}

int key_snap() {
    // An array of characters, not a string literal, so that sizeof gives 4 with no terminator
    // counted.
    static constexpr char kSnapRequest[4] = {'s', 'n', 'a', 'p'};
    set_pair_b(1, 0);
    if (QvControlSystemData(SYSDATA_SNAP, kSnapRequest, sizeof kSnapRequest) < 0) os_printf("snap failed!!\n\r");
    os_printf("snap doing\n\r");
    set_pair_b(1, 0);
    return 0;
}

int key_poweroff() {
    os_printf("fun[%s]\n", __func__);
    // The watchdog goes first, or it would restart what follows.
    os_system("killall -9 daemon");
    os_system("killall -9 dvrcore");
    constexpr std::array<int, 4> kIndicatorLines = {kPairAFirstLine, kPairASecondLine, kPairBFirstLine,
                                                    kPairBSecondLine};
    for (const int line : kIndicatorLines) setGpioValue(line, 1);
    return os_system("poweroff");
}

void set_led_b_alternate() { set_pair_b(0, 1); }

// The terminator is not sent: "hello cam" goes out as 9 bytes and an empty string as 0. The text
// must not be null, as strlen reads it.
int send_text_item(const char *text) { return QvControlSystemData(SYSDATA_TEXT, text, static_cast<int>(strlen(text))); }
