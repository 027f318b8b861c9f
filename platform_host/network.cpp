// Network calls: the scan result and the active interface as state files,
// the link status from the driver's status text, MAC addresses from the
// kernel.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/device_platform.h"
#include "platform_host/conn_status.h"
#include "platform_host/faults.h"
#include "platform_host/file_io.h"
#include "platform_host/journal.h"
#include "platform_host/state_dir.h"

namespace {

// A status longer than this is judged by its start.
constexpr size_t kStatusTextBytes = 4096;
constexpr int kScanFoundNetworks = 1;
constexpr size_t kMacBytes = 6;

}  // namespace

extern "C" {

// scan_result holds the answer; without it a scan always finds networks.
int check_wifi_scan_result(int a, int b) {
    journal_call("check_wifi_scan_result %d %d", a, b);
    if (call_fails("check_wifi_scan_result")) return journal_result(-1);
    char path[kStatePathBytes];
    int result = 0;
    if (!state_path(path, sizeof path, "scan_result")) return journal_result(-1);
    if (read_int_file(path, &result)) return journal_result(result);
    if (errno == ENOENT) return journal_result(kScanFoundNetworks);
    complain("%s holds no number", path);
    return journal_result(-1);
}

int Wifi_ConnStatus_Parse(const char *path) {
    journal_call("Wifi_ConnStatus_Parse %s", journal_text(path));
    if (call_fails("Wifi_ConnStatus_Parse") || path == nullptr) return journal_result(-1);
    char text[kStatusTextBytes];
    const ssize_t got = read_file(path, text, sizeof text);
    if (got < 0) return journal_result(-1);
    return journal_result(parse_conn_status(text, static_cast<size_t>(got)));
}

// The active interface goes to net_device, one line.
int CreateNetDeviceConfig(const char *ifname) {
    journal_call("CreateNetDeviceConfig %s", journal_text(ifname));
    if (call_fails("CreateNetDeviceConfig")) return journal_result(-1);
    if (ifname == nullptr || ifname[0] == '\0' || strlen(ifname) >= IFNAMSIZ) {
        complain("CreateNetDeviceConfig: not an interface name");
        return journal_result(-1);
    }
    char path[kStatePathBytes];
    char line[IFNAMSIZ + 1];
    const size_t length = strlen(ifname);
    // The line is written by its length, newline-ended, never as a C string.
    memcpy(line, ifname, length);  // NOLINT(bugprone-not-null-terminated-result)
    line[length] = '\n';
    if (!state_file(path, sizeof path, "net_device") || !write_file_atomically(path, line, length + 1)) {
        complain("cannot record the interface in %s", state_dir());
        return journal_result(-1);
    }
    return journal_result(0);
}

// The interface's real hardware address; -1 when there is no such interface.
int get_mac_addr(const char *ifname, unsigned char mac[6]) {
    journal_call("get_mac_addr %s", journal_text(ifname));
    if (call_fails("get_mac_addr") || ifname == nullptr || mac == nullptr) return journal_result(-1);
    ifreq request = {};
    const size_t length = strlen(ifname);
    if (length >= sizeof request.ifr_name) return journal_result(-1);
    memcpy(request.ifr_name, ifname, length);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return journal_result(-1);
    const int result = ioctl(fd, SIOCGIFHWADDR, &request);
    close(fd);
    if (result != 0) return journal_result(-1);
    memcpy(mac, request.ifr_hwaddr.sa_data, kMacBytes);
    return journal_result(0);
}

}  // extern "C"
