// Scan result, the active interface, MAC addresses, the configuration file.
#include <net/if.h>
#include <net/if_arp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/device_platform.h"
#include "platform_host/system_config.h"
#include "platform_host/test_state_dir.h"

namespace {

using Network = StateDirTest;

TEST_F(Network, ScanResultComesFromItsFile) {
    EXPECT_EQ(check_wifi_scan_result(0, 0), 1);  // missing: networks found
    struct Case {
        const char *text;
        int result;
    };
    // A file that is there but holds no number gives -1, unlike a missing one, which gives 1: the
    // call tells them apart by errno being ENOENT. Negative numbers pass through, so -2 comes back
    // as -2.
    const Case cases[] = {{"0", 0}, {"3\n", 3}, {"-2\n", -2}, {"soon\n", -1}, {"", -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        write("scan_result", c.text);
        EXPECT_EQ(check_wifi_scan_result(0, 0), c.result);
    }
}

TEST_F(Network, ActiveInterfaceIsRecordedAndReplaced) {
    EXPECT_EQ(CreateNetDeviceConfig("ra0"), 0);
    EXPECT_EQ(read("net_device"), "ra0\n");
    EXPECT_EQ(CreateNetDeviceConfig("eth0"), 0);
    EXPECT_EQ(read("net_device"), "eth0\n");
    // Refused names return before anything is written, so the last good record, eth0, stays.
    EXPECT_EQ(CreateNetDeviceConfig(""), -1);
    EXPECT_EQ(CreateNetDeviceConfig(nullptr), -1);
    EXPECT_EQ(CreateNetDeviceConfig("a_name_far_too_long_for_an_interface"), -1);
    EXPECT_EQ(read("net_device"), "eth0\n");
    // 15 characters, the longest interface name, and one more.
    EXPECT_EQ(CreateNetDeviceConfig("abcdefghijklmno"), 0);
    EXPECT_EQ(read("net_device"), "abcdefghijklmno\n");
    // Sixteen characters leave no room for the terminator in IFNAMSIZ (16) bytes, so the name is
    // refused and not cut.
    EXPECT_EQ(CreateNetDeviceConfig("abcdefghijklmnop"), -1);
    EXPECT_EQ(read("net_device"), "abcdefghijklmno\n");
}

TEST_F(Network, MacOfLoopbackAndOfAMissingInterface) {
    // Loopback's address is all zeros, so the buffer starts at 0xAA: a call that returned 0
    // without filling it would show.
    unsigned char mac[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    ASSERT_EQ(get_mac_addr("lo", mac), 0);
    for (const unsigned char byte : mac) EXPECT_EQ(byte, 0);

    // The address is copied out as the last step, after the kernel has answered, so a failed
    // lookup leaves the caller's bytes as they were.
    unsigned char untouched[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(get_mac_addr("nosuchif0", untouched), -1);
    EXPECT_EQ(untouched[0], 1);
    EXPECT_EQ(untouched[5], 6);
    EXPECT_EQ(get_mac_addr("a_name_far_too_long_for_an_interface", untouched), -1);
}

// A name longer than an interface name is refused, never cut to the name of
// another interface. In a child with a network namespace of its own, whose
// loopback takes the longest name there is (15 characters): nothing of this
// machine's network is touched.
TEST_F(Network, MacOfANameLongerThanAnyInterfaceIsNotLookedUp) {
    const int status = in_child([] {
        // A network namespace alone takes privileges; together with a new user namespace an
        // ordinary user may get one. Results 10 and 11 mean the setup failed and the test is
        // skipped, 1 to 3 tell which check failed.
        if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return 10;
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq rename = {};
        strcpy(rename.ifr_name, "lo");
        strcpy(rename.ifr_newname, "abcdefghijklmno");
        if (fd < 0 || ioctl(fd, SIOCSIFNAME, &rename) != 0) return 11;
        close(fd);
        unsigned char mac[6] = {1, 1, 1, 1, 1, 1};
        if (get_mac_addr("abcdefghijklmno", mac) != 0 || mac[0] != 0) return 1;
        // Cut to 15 characters, this name would be the renamed loopback and give 0, so -1 shows
        // that the whole name was judged.
        if (get_mac_addr("abcdefghijklmnop", mac) != -1) return 2;
        if (get_mac_addr("abcdefghijklmnopqrstuvwxyz", mac) != -1) return 3;
        return 0;
    });
    if (status == 10 || status == 11) GTEST_SKIP() << "no network namespace of its own here (" << status << ")";
    EXPECT_EQ(status, 0);
}

TEST_F(Network, MacOfARealInterfaceInAddressOrder) {
    // The kernel's own text for the first Ethernet-type interface.
    for (const auto &entry : std::filesystem::directory_iterator("/sys/class/net")) {
        const std::string name = entry.path().filename().string();
        // The type stays 0 if its file cannot be opened, so such an entry is passed over like one
        // of another type.
        int type = 0;
        std::ifstream(entry.path() / "type") >> type;
        if (type != ARPHRD_ETHER) continue;
        std::string expected;
        std::ifstream(entry.path() / "address") >> expected;
        unsigned char mac[6] = {};
        ASSERT_EQ(get_mac_addr(name.c_str(), mac), 0) << name;
        // Six pairs of digits, five colons and the terminator make 18 bytes.
        char text[18];
        snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        EXPECT_EQ(text, expected) << name;
        return;
    }
    GTEST_SKIP() << "no Ethernet-type interface here";
}

TEST_F(Network, SystemConfigurationIsRemoved) {
    EXPECT_STREQ(kSystemConfigFile, "/mnt/nand/sys_config.xml");
    // The removal runs on a file in the test's own directory; the real path above is only compared
    // as text.
    write("sys_config.xml", "<config/>");
    EXPECT_EQ(remove_system_config(path("sys_config.xml").c_str()), 0);
    EXPECT_FALSE(exists("sys_config.xml"));
    EXPECT_EQ(remove_system_config(path("sys_config.xml").c_str()), 0);  // already gone
    // The directory has a file in it, so neither unlink nor rmdir could take it away.
    write("full/file", "x");
    EXPECT_EQ(remove_system_config(path("full").c_str()), -1);  // not a file
}

}  // namespace
