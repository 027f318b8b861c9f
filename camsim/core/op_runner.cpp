// camsim-op: runs the key service's operations, the ones buttond itself
// never calls, in one process, after the same platform start-up as buttond.
// Each command-line word is one call, run in order:
//
//     camsim-op ap_mode_open key_dispatch:3:0 radio_start:1 sleep:30
//
// "name" or "name:arg:arg"; "sleep:SECONDS" keeps the process (and a link
// monitor started before it) alive. Every word is checked before the first
// call runs: all of them run, or none (at most kMaxOpCalls). The operations
// run real shell commands (ifconfig, killall, reboot -f), so it refuses to
// run outside the device sandbox and the emulated board.
//
//     camsim-op --help                 the calls and what they do
//     camsim-op --check CALL...        only checks the words
//     camsim-op --console FILE CALL... its output also goes to FILE as it comes
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "camsim/core/control_line.h"
#include "camsim/core/device_guard.h"
#include "camsim/core/op_console_copy.h"
#include "camsim/core/op_link_report.h"
#include "keyservice/key_commands.h"
#include "keyservice/link_monitor.h"
#include "keyservice/network_modes.h"
#include "keyservice/startup.h"
#include "os/os.h"
#include "watchdog/daily_reboot.h"

namespace {

constexpr size_t kMaxArgs = 2;
constexpr size_t kWordBytes = 256;
constexpr int kUsageStatus = 2;

struct Word {
    char text[kWordBytes];  // the word, its ':' replaced by terminators
    const char *name;
    const char *args[kMaxArgs];
    size_t arg_count;
    bool too_many_args;  // more parts than any call takes
};

bool parse_long(const char *text, long min, long max, long *out) {
    if (text[0] == '\0') return false;
    errno = 0;
    char *end = nullptr;
    const long value = strtol(text, &end, 0);
    if (errno != 0 || *end != '\0' || value < min || value > max) return false;
    *out = value;
    return true;
}

bool int_arg(const Word &word, size_t index, long *out) {
    return parse_long(word.args[index], -2147483648L, 2147483647L, out);
}

// Command codes are unsigned 32-bit: 255, 0xff and 0xffffffff all parse.
bool code_arg(const Word &word, size_t index, unsigned *out) {
    const char *text = word.args[index];
    if (text[0] == '\0' || text[0] == '-') return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long value = strtoul(text, &end, 0);
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFUL) return false;
    *out = static_cast<unsigned>(value);
    return true;
}

// Adapters: check the word's arguments (run false) or make the call (run
// true, arguments already checked). Each returns false for bad arguments.
using Adapter = bool (*)(const Word &word, bool run, int *result);

template <int (*Operation)()>
bool no_args(const Word &word, bool run, int *result) {
    if (word.arg_count != 0) return false;
    if (run) *result = Operation();
    return true;
}

template <int (*Operation)(int)>
bool one_int(const Word &word, bool run, int *result) {
    long value = 0;
    if (word.arg_count != 1 || !int_arg(word, 0, &value)) return false;
    if (run) *result = Operation(static_cast<int>(value));
    return true;
}

template <void (*Operation)(int)>
bool one_int_void(const Word &word, bool run, int *result) {
    long value = 0;
    if (word.arg_count != 1 || !int_arg(word, 0, &value)) return false;
    if (run) {
        Operation(static_cast<int>(value));
        *result = 0;
    }
    return true;
}

int set_led_b() {
    set_led_b_alternate();
    return 0;
}

bool run_key_dispatch(const Word &word, bool run, int *result) {
    unsigned code = 0;
    long arg = 0;
    if (word.arg_count != 2 || !code_arg(word, 0, &code) || !int_arg(word, 1, &arg)) return false;
    if (run) *result = key_dispatch(code, static_cast<int>(arg));
    return true;
}

bool run_send_text_item(const Word &word, bool run, int *result) {
    if (word.arg_count != 1) return false;
    if (run) *result = send_text_item(word.args[0]);
    return true;
}

bool run_format_radio_mac(const Word &word, bool run, int *result) {
    if (word.arg_count != 0) return false;
    if (!run) return true;
    char mac[20] = {};
    *result = format_radio_mac(mac);
    os_printf("camsim-op: format_radio_mac: %s\n", mac);
    return true;
}

bool run_sleep(const Word &word, bool run, int *result) {
    long seconds = 0;
    if (word.arg_count != 1 || !parse_long(word.args[0], 0, 86400, &seconds)) return false;
    if (run) *result = static_cast<int>(os_sleep(static_cast<unsigned>(seconds)));
    return true;
}

// The daily check's own hour, window and arming (watchdog/daily_reboot.cpp),
// for what the op prints around it.
constexpr int kRebootHour = 18;
constexpr int kWindowFirstSecond = 1;
constexpr int kWindowLastSecond = 4;
constexpr time_t kArmingSeconds = 3600;

void print_clock(const char *what, time_t when) {
    char text[16] = "?";
    const struct tm *local = os_localtime(&when);
    if (local != nullptr) strftime(text, sizeof text, "%H:%M:%S", local);
    os_printf("camsim-op: daily_reboot_check: %s %s\n", what, text);
}

bool in_window(time_t when) {
    const struct tm *local = os_localtime(&when);
    return local != nullptr && local->tm_hour == kRebootHour && local->tm_min == 0 &&
           local->tm_sec >= kWindowFirstSecond && local->tm_sec <= kWindowLastSecond;
}

// The watchdog's daily reboot check, called once a second for SECONDS as a
// supervision pass would call it, with the moments that matter printed: the
// first call, the end of the arming hour, the reboot window, the reboot.
bool run_daily_reboot_check(const Word &word, bool run, int *result) {
    long seconds = 0;
    if (word.arg_count != 1 || !parse_long(word.args[0], 1, 86400, &seconds)) return false;
    if (!run) return true;
    *result = 0;
    bool armed = false;
    bool window = false;
    for (long pass = 0; pass < seconds && *result == 0; ++pass) {
        if (pass > 0) os_sleep(1);
        const time_t now = os_time();
        const bool first = first_seen == 0;
        if (!first && !armed && now - first_seen >= kArmingSeconds) {
            armed = true;
            print_clock("an hour since the first call, armed at", now);
        }
        if (in_window(now) != window) {
            window = !window;
            print_clock(window ? "in the window 18:00:01 to 18:00:04 at" : "out of the window at", now);
        }
        *result = check_daily_reboot();
        if (first) {
            print_clock("first call at", now);
            print_clock("armed an hour later, from", now + kArmingSeconds);
        }
    }
    return true;
}

// The link monitor's report starts with the monitor it follows.
bool run_start_net_monitor(const Word &word, bool run, int *result) {
    if (!no_args<start_net_monitor>(word, run, result)) return false;
    if (run && *result == 0) start_link_report();
    return true;
}

struct Call {
    std::string_view name;
    std::string_view usage;
    Adapter adapter;
    std::string_view what;
};

constexpr Call kCalls[] = {
    {"wifi_mode_open", "wifi_mode_open", no_args<wifi_mode_open>,
     "Wi-Fi client mode, if the platform's scan check allows it"},
    {"wifi_mode_switch", "wifi_mode_switch", no_args<wifi_mode_switch>,
     "Wi-Fi client mode without scan check or connection script"},
    {"eth0_mode_open", "eth0_mode_open", no_args<eth0_mode_open>, "wired mode with a fixed address"},
    {"ap_mode_open", "ap_mode_open", no_args<ap_mode_open>, "access-point mode (hotspot.sh on p2p0)"},
    {"ap_wifi_close", "ap_wifi_close", no_args<ap_wifi_close>, "radio off; the first-time steps run again"},
    {"format_radio_mac", "format_radio_mac", run_format_radio_mac, "prints the MAC text of ra0"},
    {"radio_up_probe", "radio_up_probe", no_args<radio_up_probe>, "one attempt to bring ra0 up"},
    {"radio_start", "radio_start:WANT_WIFI", one_int<radio_start>,
     "up to three probes, then Wi-Fi client (non-zero) or access-point (0) mode"},
    {"start_net_monitor", "start_net_monitor", run_start_net_monitor,
     "starts the link monitor thread; a later sleep:N keeps it running"},
    {"wifi_keepalive", "wifi_keepalive:ENABLE", one_int_void<wifi_keepalive>,
     "one keep-alive step of the link monitor"},
    {"wifi_status_led", "wifi_status_led:ENABLE", one_int_void<wifi_status_led>,
     "one link status update on pair A; sets how often the link is tested"},
    {"key_dispatch", "key_dispatch:CODE:ARG", run_key_dispatch,
     "a key command by code: 1 settings reset, 3 network mode, 5 snapshot, 6 power-off"},
    {"key_net_reset", "key_net_reset", no_args<key_net_reset>, "settings reset: network files deleted, reboot"},
    {"key_net_mode", "key_net_mode:ARG", one_int<key_net_mode>, "the network-mode key"},
    {"key_snap", "key_snap", no_args<key_snap>, "the snapshot key"},
    {"key_poweroff", "key_poweroff", no_args<key_poweroff>,
     "stops the watchdog and the recorder, lights every indicator, powers off"},
    {"set_led_b_alternate", "set_led_b_alternate", no_args<set_led_b>, "indicator pair B to (0, 1)"},
    {"send_text_item", "send_text_item:TEXT", run_send_text_item, "TEXT to the platform as its text item"},
    {"daily_reboot_check", "daily_reboot_check:SECONDS", run_daily_reboot_check,
     "the watchdog's daily reboot check once a second for 1 to 86400 s (18:00:01 to 18:00:04, an hour armed)"},
    {"sleep", "sleep:SECONDS", run_sleep, "waits 0 to 86400 s, keeping a link monitor alive"},
};

const Call *find_call(std::string_view name) {
    for (const Call &call : kCalls)
        if (call.name == name) return &call;
    return nullptr;
}

void print_calls() {
    os_eprintf("calls:");
    for (const Call &call : kCalls) os_eprintf(" %.*s", static_cast<int>(call.usage.size()), call.usage.data());
    os_eprintf("\n");
}

void print_usage() {
    os_eprintf("usage: camsim-op CALL[:ARG[:ARG]]... (at most %zu calls)\n", kMaxOpCalls);
    print_calls();
}

void print_help() {
    os_printf("usage: camsim-op CALL[:ARG[:ARG]]... (at most %zu calls, run in order)\n", kMaxOpCalls);
    for (const Call &call : kCalls)
        os_printf("  %-24.*s %.*s\n", static_cast<int>(call.usage.size()), call.usage.data(),
                  static_cast<int>(call.what.size()), call.what.data());
    os_printf(
        "Each run is a fresh process: what buttond keeps between calls (radio_ready, the\n"
        "first-time waits, the link monitor) starts from nothing again, so a second run\n"
        "repeats the first-time steps buttond itself would skip. Calls of one run share it.\n");
}

// Splits "name:arg:arg" in place. False when the word does not fit.
bool split_word(const char *text, Word *word) {
    const int length = snprintf(word->text, sizeof word->text, "%s", text);
    if (length < 0 || static_cast<size_t>(length) >= sizeof word->text) return false;
    word->name = word->text;
    word->arg_count = 0;
    word->too_many_args = false;
    for (char *colon = strchr(word->text, ':'); colon != nullptr; colon = strchr(colon + 1, ':')) {
        *colon = '\0';
        if (word->arg_count == kMaxArgs) {
            word->too_many_args = true;
            continue;
        }
        word->args[word->arg_count++] = colon + 1;
    }
    return true;
}

// Every word checked against the calls; the first bad one is reported.
bool check_words(int count, char **texts, Word *words, const Call **calls) {
    if (count > static_cast<int>(kMaxOpCalls)) {
        os_eprintf("camsim-op: at most %zu calls, got %d\n", kMaxOpCalls, count);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        Word &word = words[i];
        const Call *call = split_word(texts[i], &word) ? find_call(word.name) : nullptr;
        if (call == nullptr) {
            os_eprintf("camsim-op: unknown call '%s'\n", texts[i]);
            print_calls();
            return false;
        }
        int unused = 0;
        if (word.too_many_args) {
            os_eprintf("camsim-op: too many arguments in '%s', expected %.*s\n", texts[i],
                       static_cast<int>(call->usage.size()), call->usage.data());
            return false;
        }
        if (!call->adapter(word, false, &unused)) {
            // What the call takes names the range of a number it refuses.
            os_eprintf("camsim-op: bad arguments in '%s', expected %.*s (%.*s)\n", texts[i],
                       static_cast<int>(call->usage.size()), call->usage.data(), static_cast<int>(call->what.size()),
                       call->what.data());
            return false;
        }
        calls[i] = call;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (!camsim_in_device()) {
        os_eprintf(
            "camsim-op: runs only inside the device sandbox, on the emulated board or in a remote camera's session "
            "(camsim/camera.sh, op "
            "CALL...)\n");
        return kUsageStatus;
    }
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        print_help();
        return 0;
    }
    int first = 1;
    const bool check_only = argc > first && strcmp(argv[first], "--check") == 0;
    if (check_only) ++first;
    const char *console = nullptr;
    if (!check_only && argc > first + 1 && strcmp(argv[first], "--console") == 0) {
        console = argv[first + 1];
        first += 2;
    }
    if (argc - first < 1) {
        print_usage();
        return kUsageStatus;
    }
    static Word words[kMaxOpCalls];
    static const Call *calls[kMaxOpCalls];
    const int count = argc - first;
    if (!check_words(count, argv + first, words, calls)) return kUsageStatus;
    if (check_only) return 0;

    if (console != nullptr) start_console_copy(console);
    const int status = key_service_start();
    if (status != kKeepRunning) {
        finish_console_copy();
        return status;
    }
    for (int i = 0; i < count; ++i) {
        int result = 0;
        calls[i]->adapter(words[i], true, &result);
        os_printf("camsim-op: %s returned %d\n", argv[first + i], result);
    }
    finish_console_copy();
    return 0;
}
