/*
 * Decides whether a traced shell command is one the programs are expected to run. A trace line
 * first goes through shell_command_of, which strips the runner's prefix, and the remaining text is
 * then compared with a fixed list. A command not on the list can still pass as the access-point
 * start, whose middle part must be empty or a MAC address. All of it works on string views, so
 * nothing is copied and the trace line must outlive the command taken from it.
 */
#include "reliability/command_audit.h"

namespace {

// The MAC text follows this head directly, with no space between them.
constexpr std::string_view kApStartHead = "/usr/app/bin/hotspot.sh Quorvexa";
constexpr std::string_view kApStartTail = "&\n";
constexpr size_t kMacTextLength = 17;  // six hex pairs and five colons

bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool is_mac_text(std::string_view text) {
    if (text.size() != kMacTextLength) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Positions 2, 5, 8, 11 and 14 hold the colons; the other twelve must be digits or A to F,
        // so lower-case hex is refused.
        if (i % 3 == 2) {
            if (text[i] != ':') return false;
        } else if (!is_upper_hex(text[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

const std::vector<std::string_view> &compiled_in_commands() {
    // Built once, on the first call. The views refer to string literals, so they stay valid for
    // the whole run.
    static const std::vector<std::string_view> commands = {
        // watchdog: restarts and the reboot request
        "echo 3 > /proc/sys/vm/drop_caches",
        "killall -9 mediahub.out;echo mediahub.out, `date` >> /mnt/nand/watchdog.log",
        "ulimit -s 256;reboot -f",
        "killall -9 streamcast;echo streamcast, `date` >> /mnt/nand/watchdog.log",
        "ulimit -s 256;/usr/app/bin/streamcast&",
        "killall -9 dvrcore;echo dvrcore, `date` >> /mnt/nand/watchdog.log",
        "ulimit -s 256;/usr/app/bin/dvrcore&",
        "killall -9 peerlink",
        "ulimit -s 256;/usr/app/bin/peerlink&",
        "killall -9 buttond",
        "ulimit -s 256;/usr/app/bin/buttond&",
        "killall -9 lanbeacon;echo lanbeacon, `date` >> /mnt/nand/watchdog.log",
        "ulimit -s 256;/usr/app/bin/lanbeacon&",
        "killall -9 boa;echo boa, `date` >> /mnt/nand/watchdog.log",
        "ulimit -s 256;/usr/app/bin/boa -c /etc&",
        "reboot -f",
        // watchdog: daily reboot check, through the platform's command runner
        "echo `date`:daemon reboot system! >> /mnt/nand/watchdog.log",
        // key service: factory reset
        "rm /mnt/nand/p2p_UserInfo.cfg",
        "/usr/app/bin/chimer 4",
        "sync;sleep 1;reboot -f",
        // key service: network modes
        "ifconfig eth0 12.34.56.78",
        "ifconfig eth0 netmask 255.0.0.0",
        "ifconfig eth0 broadcast 12.255.255.255",
        "killall -9 connect_wpa2_aes.sh",
        "killall -9 hotspot.sh",
        "ifconfig p2p0 down",
        "/mnt/nand/connect_wpa2_aes.sh",
        "ifconfig eth0 192.168.1.123",
        "ifconfig eth0 netmask 255.255.255.0",
        "ifconfig eth0 broadcast 192.168.1.255",
        "ifconfig ra0 down",
        "killall -9 udhcpd",
        "ifconfig ra0 12.34.56.78",
        "ifconfig ra0 netmask 255.0.0.0",
        "ifconfig ra0 broadcast 12.255.255.255",
        "ifconfig ra0 up && echo 1 > /tmp/wifi_up;",
        // key service: link supervision
        "iwpriv ra0 connStatus > /tmp/wifiStatus",
        // key service: key commands
        "rm /mnt/nand/NET.TXT\n",
        "rm /mnt/nand/sys_config.xml\n",
        "rm /tmp/NET_DEVICE.TXT\n",
        "rm /mnt/nand/connect_wpa2_aes.sh\n",
        "rm /mnt/nand/wpa_supplicant.conf",
        "rm /mnt/nand/sysenv.cfg\n",
        "sync",
        "killall -9 daemon",
        "killall -9 dvrcore",
        "poweroff",
    };
    return commands;
}

bool command_is_compiled_in(std::string_view command) {
    // The whole text must match, line ends included: "sync" passes, "sync\n" does not.
    for (const std::string_view known : compiled_in_commands())
        if (command == known) return true;
    if (!command.starts_with(kApStartHead) || !command.ends_with(kApStartTail)) return false;
    // Keeps the unsigned subtraction below from wrapping should the head and tail ever be changed
    // so that they can overlap. With a MAC the line has 51 characters, and 51 - 32 - 2 leaves the
    // 17 that is_mac_text requires.
    if (command.size() < kApStartHead.size() + kApStartTail.size()) return false;
    const std::string_view mac = command.substr(kApStartHead.size(),
                                                command.size() - kApStartHead.size() - kApStartTail.size());
    return mac.empty() || is_mac_text(mac);
}

bool shell_command_of(const std::string &trace_line, std::string_view &command) {
    // The space belongs to each prefix, so "system reboot -f" yields "reboot -f". When neither
    // prefix matches, command is left untouched.
    for (const std::string_view prefix : {std::string_view("system "), std::string_view("SystemCmd ")}) {
        if (trace_line.starts_with(prefix)) {
            command = std::string_view(trace_line).substr(prefix.size());
            return true;
        }
    }
    return false;
}
