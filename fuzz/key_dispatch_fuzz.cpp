// Fuzzes the key-command dispatcher over arbitrary codes and arguments,
// through the recording fake (no shell), with arbitrary platform answers.
//
// Input layout (missing bytes read as 0):
//   6 bytes   the radio's MAC address
//   4 bytes   results of get_mac_addr, QvControlSystemData,
//             check_wifi_scan_result, setGpioValue (each a table index)
//   1 byte    radio_ready at the start
//   then up to 16 calls of 8 bytes: code (u32), arg (i32), little-endian
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fake/fake.h"
#include "keyservice/key_commands.h"
#include "keyservice/network_modes.h"
#include "reliability/command_audit.h"

namespace {

// Each entry is picked by an input byte modulo 8, so the table's length and that modulus have to
// change together. A byte of 11, for instance, picks INT_MIN.
constexpr int kResults[] = {0, 1, -1, INT_MIN, INT_MAX, 2, -2, 255};
constexpr size_t kMaxCalls = 16;

struct Reader {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    // The cast comes before the shift because a byte promotes to a signed int, and one of 0x80 or
    // more shifted by 24 would not fit it. An input ending after the byte 06 still gives 6, with
    // zeros above.
    uint32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w |= static_cast<uint32_t>(byte()) << (8 * i);
        return w;
    }
    bool more() const { return at < size; }
};

[[noreturn]] void fail(const char *what, unsigned code, int arg, const std::vector<std::string> &trace) {
    fprintf(stderr, "key_dispatch(%u, %d): %s\n", code, arg, what);
    for (const std::string &line : trace) fprintf(stderr, "  %s\n", line.c_str());
    abort();
}

bool contains(const std::vector<std::string> &trace, std::string_view line) {
    for (const std::string &l : trace)
        if (l == line) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in{data, size};
    fake::reset();
    unsigned char mac[6];
    for (unsigned char &b : mac) b = in.byte();
    fake::set_mac(mac);
    const int mac_result = kResults[in.byte() % 8];
    const int data_result = kResults[in.byte() % 8];
    fake::set_result("get_mac_addr", mac_result);
    fake::set_result("QvControlSystemData", data_result);
    fake::set_result("check_wifi_scan_result", kResults[in.byte() % 8]);
    fake::set_result("setGpioValue", kResults[in.byte() % 8]);
    // Stored anew for each input, since the value is program-wide and would otherwise carry over
    // from the previous one. Within an input it is left alone, so each call starts from the state
    // the call before it left.
    radio_ready.store(in.byte() & 1);

    for (size_t call = 0; call < kMaxCalls && in.more(); ++call) {
        const unsigned code = in.word();
        const int arg = static_cast<int>(in.word());
        // Read before the dispatch, because access-point mode itself sets the flag and the value
        // afterwards no longer tells which mode was due.
        const bool ready_before = radio_ready.load() != 0;
        fake::clear_trace();
        const int result = key_dispatch(code, arg);
        const std::vector<std::string> trace = fake::trace();

        for (const std::string &line : trace) {
            std::string_view command;
            if (shell_command_of(line, command) && !command_is_compiled_in(command))
                fail("ran a command line that is not compiled in", code, arg, trace);
        }
        switch (code) {
            case 1:
                if (result != 0 || trace.empty() || trace.back() != "system reboot -f")
                    fail("settings reset does not end in the reboot", code, arg, trace);
                break;
            case 3: {
                // Ready with argument 0 expects ra0, while ready with -1, or not ready with 0,
                // expects p2p0.
                const bool ap = !ready_before || arg != 0;
                if (result != 0 || !contains(trace, ap ? "CreateNetDeviceConfig p2p0" : "CreateNetDeviceConfig ra0"))
                    fail("network mode picked the wrong mode", code, arg, trace);
                if (radio_ready.load() != 1) fail("radio not ready after a mode", code, arg, trace);
                break;
            }
            case 5:
                // The failure line has to appear exactly when the chosen result is negative (-1,
                // -2 or INT_MIN here); the other line is due either way.
                if (result != 0 || !contains(trace, "stdout snap doing\n\r") ||
                    contains(trace, "stdout snap failed!!\n\r") != (data_result < 0))
                    fail("snapshot result not reported as the platform gave it", code, arg, trace);
                break;
            case 6: {
                std::string_view first;
                // Skips what is not a shell command, such as the printed function name, so the
                // comparison is with the first command run.
                size_t i = 0;
                while (i < trace.size() && !shell_command_of(trace[i], first)) ++i;
                if (result != 0 || first != "killall -9 daemon" || trace.back() != "system poweroff")
                    fail("power-off does not stop the watchdog first", code, arg, trace);
                break;
            }
            default: {
                char expected[64];
                // The recorded line carries the 7-character prefix "stdout ", which the
                // dispatcher's own count leaves out. For code 0 the length here is 28 and the
                // expected result 21.
                const int length = snprintf(expected, sizeof expected, "stdout unknown,cmd value:%x\n\r", code);
                if (trace.size() != 1 || trace[0] != expected || result != length - 7)
                    fail("unknown code not reported alone", code, arg, trace);
            }
        }
    }
    return 0;
}
