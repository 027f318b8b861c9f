// camsim-op: runs the key service's operations, the ones buttond itself
// never calls, in one process, after the same platform start-up as buttond.
// Each command-line word is one call, run in order:
//
//     camsim-op ap_mode_open key_dispatch:3:0 radio_start:1 sleep:30
//
// "name" or "name:arg:arg"; "sleep:SECONDS" keeps the process (and a link
// monitor started before it) alive. Every word is checked before the first
// call runs. The operations run real shell commands (ifconfig, killall,
// reboot -f), so it refuses to run outside the device sandbox and the
// emulated board.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "keyservice/key_commands.h"
#include "keyservice/link_monitor.h"
#include "keyservice/network_modes.h"
#include "keyservice/startup.h"
#include "os/os.h"

namespace {

constexpr size_t kMaxArgs = 2;
constexpr size_t kWordBytes = 256;
constexpr int kUsageStatus = 2;
// pid 1 of the device sandbox (sandbox/init.cpp).
constexpr const char *kSandboxInit = "camsim-init";
// A word of the emulated board's kernel command line (board/launch.sh).
constexpr std::string_view kBoardMarker = "camsim.board=1";

struct Word {
    char text[kWordBytes];  // the word, its ':' replaced by terminators
    const char *name;
    const char *args[kMaxArgs];
    size_t arg_count;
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

struct Call {
    std::string_view name;
    std::string_view usage;
    Adapter adapter;
};

constexpr Call kCalls[] = {
    {"wifi_mode_open", "wifi_mode_open", no_args<wifi_mode_open>},
    {"wifi_mode_switch", "wifi_mode_switch", no_args<wifi_mode_switch>},
    {"eth0_mode_open", "eth0_mode_open", no_args<eth0_mode_open>},
    {"ap_mode_open", "ap_mode_open", no_args<ap_mode_open>},
    {"ap_wifi_close", "ap_wifi_close", no_args<ap_wifi_close>},
    {"format_radio_mac", "format_radio_mac", run_format_radio_mac},
    {"radio_up_probe", "radio_up_probe", no_args<radio_up_probe>},
    {"radio_start", "radio_start:WANT_WIFI", one_int<radio_start>},
    {"start_net_monitor", "start_net_monitor", no_args<start_net_monitor>},
    {"wifi_keepalive", "wifi_keepalive:ENABLE", one_int_void<wifi_keepalive>},
    {"wifi_status_led", "wifi_status_led:ENABLE", one_int_void<wifi_status_led>},
    {"key_dispatch", "key_dispatch:CODE:ARG", run_key_dispatch},
    {"key_net_reset", "key_net_reset", no_args<key_net_reset>},
    {"key_net_mode", "key_net_mode:ARG", one_int<key_net_mode>},
    {"key_snap", "key_snap", no_args<key_snap>},
    {"key_poweroff", "key_poweroff", no_args<key_poweroff>},
    {"set_led_b_alternate", "set_led_b_alternate", no_args<set_led_b>},
    {"send_text_item", "send_text_item:TEXT", run_send_text_item},
    {"sleep", "sleep:SECONDS", run_sleep},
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

// Splits "name:arg:arg" in place. False when it has too many parts.
bool split_word(const char *text, Word *word) {
    const int length = snprintf(word->text, sizeof word->text, "%s", text);
    if (length < 0 || static_cast<size_t>(length) >= sizeof word->text) return false;
    word->name = word->text;
    word->arg_count = 0;
    for (char *colon = strchr(word->text, ':'); colon != nullptr; colon = strchr(colon + 1, ':')) {
        if (word->arg_count == kMaxArgs) return false;
        *colon = '\0';
        word->args[word->arg_count++] = colon + 1;
    }
    return true;
}

// The first line of a small file, without its newline; false when unreadable.
bool read_first_line(const char *path, char *out, int size) {
    FILE *file = fopen(path, "r");
    if (file == nullptr) return false;
    const bool read = fgets(out, size, file) != nullptr;
    fclose(file);
    out[strcspn(out, "\n")] = '\0';
    return read;
}

// True only inside the device sandbox, whose pid 1 is camsim-init, or on the
// emulated board, whose kernel alone is started with the board's marker: on
// the host these calls would reboot the machine and reconfigure its network.
bool inside_sandbox() {
    char name[32] = {};
    if (read_first_line("/proc/1/comm", name, sizeof name) && strcmp(name, kSandboxInit) == 0) return true;
    char cmdline[1024] = {};
    if (!read_first_line("/proc/cmdline", cmdline, sizeof cmdline)) return false;
    const std::string_view words(cmdline);
    for (size_t start = 0; start < words.size();) {
        size_t end = words.find(' ', start);
        if (end == std::string_view::npos) end = words.size();
        if (words.substr(start, end - start) == kBoardMarker) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        os_eprintf("usage: camsim-op CALL[:ARG[:ARG]]...\n");
        print_calls();
        return kUsageStatus;
    }
    if (!inside_sandbox()) {
        os_eprintf("camsim-op: runs only inside the device sandbox or on the emulated board (sandbox/camera.sh, op CALL...)\n");
        return kUsageStatus;
    }
    // Fixed room for the words: argc is bounded by what a command line holds.
    constexpr int kMaxWords = 64;
    if (argc - 1 > kMaxWords) {
        os_eprintf("camsim-op: at most %d calls\n", kMaxWords);
        return kUsageStatus;
    }
    static Word words[kMaxWords];
    static const Call *calls[kMaxWords];
    for (int i = 1; i < argc; ++i) {
        Word &word = words[i - 1];
        const Call *call = split_word(argv[i], &word) ? find_call(word.name) : nullptr;
        int unused = 0;
        if (call == nullptr) {
            os_eprintf("camsim-op: unknown call '%s'\n", argv[i]);
            print_calls();
            return kUsageStatus;
        }
        if (!call->adapter(word, false, &unused)) {
            os_eprintf("camsim-op: bad arguments in '%s', expected %.*s\n", argv[i],
                       static_cast<int>(call->usage.size()), call->usage.data());
            return kUsageStatus;
        }
        calls[i - 1] = call;
    }

    const int status = key_service_start();
    if (status != kKeepRunning) return status;

    for (int i = 1; i < argc; ++i) {
        int result = 0;
        calls[i - 1]->adapter(words[i - 1], true, &result);
        os_printf("camsim-op: %s returned %d\n", argv[i], result);
    }
    return 0;
}
