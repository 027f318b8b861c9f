// Failures on demand: while fail/<function> exists, that call fails and
// does nothing, but is still journaled.
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/device_platform.h"
#include "platform_host/test_state_dir.h"

using ::testing::ElementsAre;

namespace {

using Faults = StateDirTest;

struct Call {
    const char *function;
    std::string journal_line;  // empty: not journaled
    std::function<bool()> succeeds;
};

TEST_F(Faults, EachCallFailsWhileItsFileExists) {
    write("gpio/66", "1\n");
    write("wifiStatus", "connStatus: Connected\n");
    const std::string status_path = path("wifiStatus");
    const unsigned char station = 0;
    unsigned char mac[6] = {};

    const Call calls[] = {
        {"SysDrvInit", "SysDrvInit 10", [] { return SysDrvInit(10) == 0; }},
        {"InitFileMsgDrv", "InitFileMsgDrv 12930021 10", [] { return InitFileMsgDrv(12930021, 10) == 0; }},
        {"GetSysInfo", "GetSysInfo", [] { return GetSysInfo() != nullptr; }},
        {"getGpioValue", "", [] { return getGpioValue(66) == 1; }},
        {"setGpioValue", "setGpioValue 85 1", [] { return setGpioValue(85, 1) == 0; }},
        {"check_wifi_scan_result", "check_wifi_scan_result 0 0", [] { return check_wifi_scan_result(0, 0) == 1; }},
        {"Wifi_ConnStatus_Parse", "Wifi_ConnStatus_Parse " + status_path, [&] { return Wifi_ConnStatus_Parse(status_path.c_str()) == 1; }},
        {"CreateNetDeviceConfig", "CreateNetDeviceConfig ra0", [] { return CreateNetDeviceConfig("ra0") == 0; }},
        {"get_mac_addr", "get_mac_addr lo", [&] { return get_mac_addr("lo", mac) == 0; }},
        {"QvControlSystemData", "QvControlSystemData 0x204A 1 00",
         [&] { return QvControlSystemData(SYSDATA_WIFI_STATION, &station, 1) == 0; }},
        {"SystemCmd", "SystemCmd true", [] { return SystemCmd("true") == 0; }},
        {"CleanupFileMsgDrv", "CleanupFileMsgDrv", [] { return CleanupFileMsgDrv() == 0; }},
        {"SysDrvExit", "SysDrvExit", [] { return SysDrvExit() == 0; }},
    };
    for (const Call &call : calls) {
        SCOPED_TRACE(call.function);
        std::filesystem::remove(path("journal"));
        EXPECT_TRUE(call.succeeds());
        fail(call.function, true);
        EXPECT_FALSE(call.succeeds());
        fail(call.function, false);
        EXPECT_TRUE(call.succeeds());
        if (call.journal_line.empty())
            EXPECT_TRUE(journal().empty());
        else
            EXPECT_THAT(journal(), ElementsAre(call.journal_line, call.journal_line, call.journal_line));
    }
}

TEST_F(Faults, FailedCallsDoNothing) {
    const std::string ran = path("ran");
    const std::string command = "echo x > " + ran;
    for (const char *function : {"SystemCmd", "setGpioValue", "CreateNetDeviceConfig"}) fail(function, true);

    EXPECT_EQ(SystemCmd(command.c_str()), -1);
    EXPECT_EQ(setGpioValue(82, 1), -1);
    EXPECT_EQ(CreateNetDeviceConfig("p2p0"), -1);
    EXPECT_FALSE(exists("ran"));
    EXPECT_FALSE(exists("gpio/82"));
    EXPECT_FALSE(exists("net_device"));

    fail("SystemCmd", false);
    EXPECT_EQ(SystemCmd(command.c_str()), 0);
    EXPECT_EQ(read("ran"), "x\n");
}

TEST_F(Faults, DeletingTheConfigurationFailsOnDemand) {
    // Only the failing path here: the other one deletes this machine's
    // /mnt/nand/sys_config.xml (network_test covers the deletion).
    fail("delSystemCfgFile", true);
    EXPECT_EQ(delSystemCfgFile(0), -1);
    fail("delSystemCfgFile", false);
    // Other arguments are not known, and refused.
    EXPECT_EQ(delSystemCfgFile(1), -1);
    EXPECT_THAT(journal(), ElementsAre("delSystemCfgFile 0", "delSystemCfgFile 1"));
}

TEST_F(Faults, SystemDataMustFitItsItem) {
    const int word = 1;
    const unsigned char byte = 1;
    struct Case {
        const char *name;
        int item;
        const void *data;
        int length;
        int result;
    };
    const Case cases[] = {
        {"station byte", SYSDATA_WIFI_STATION, &byte, 1, 0},
        {"station as a word", SYSDATA_WIFI_STATION, &word, 4, -1},
        {"net up word", SYSDATA_NET_UP, &word, 4, 0},
        {"net up byte", SYSDATA_NET_UP, &byte, 1, -1},
        {"snap", SYSDATA_SNAP, "snap", 4, 0},
        {"snap with terminator", SYSDATA_SNAP, "snap", 5, -1},
        {"text of any length", SYSDATA_TEXT, "abc", 3, 0},
        {"empty text", SYSDATA_TEXT, "", 0, 0},
        {"negative length", SYSDATA_TEXT, "abc", -1, -1},
        {"no data", SYSDATA_TEXT, nullptr, 3, -1},
        {"unknown item", 0x1234, &byte, 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QvControlSystemData(c.item, c.data, c.length), c.result);
    }
}

}  // namespace
