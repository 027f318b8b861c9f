// The device maker's platform library, as these programs call it: drivers,
// GPIO lines, shared system data, network set-up and a command runner.
// On the board the maker's libraries implement it; on a PC our host stand-in
// does (platform_host/); the unit tests link a recording fake.
#pragma once

#include <cstddef>

extern "C" {

// The platform's shared system-information record. Only wifi_enable is ever
// read; the rest belongs to the platform.
struct SysInfo {
    unsigned char reserved_head[13208];
    unsigned char wifi_enable;  // non-zero: the Wi-Fi client is switched on
    unsigned char reserved_tail[16384 - 13209];
};

// System-data items handed to QvControlSystemData.
enum SysDataItem : int {
    SYSDATA_NET_UP = 0x1006,        // four-byte int, 0 or 1
    SYSDATA_SNAP = 0x1035,          // the 4 characters "snap"
    SYSDATA_TEXT = 0x2005,          // a text, its length without terminator
    SYSDATA_WIFI_STATION = 0x204A,  // one byte, 0 or 1
};

// Negative results mean failure throughout.
int SysDrvInit(int arg);
int SysDrvExit(void);
int InitFileMsgDrv(int key, int arg);
int CleanupFileMsgDrv(void);
SysInfo *GetSysInfo(void);  // null on failure

int getGpioValue(int line);
int setGpioValue(int line, int value);

int delSystemCfgFile(int which);
int check_wifi_scan_result(int a, int b);       // above 0: a Wi-Fi switch may proceed
int Wifi_ConnStatus_Parse(const char *path);    // above 0: the link is connected
int CreateNetDeviceConfig(const char *ifname);  // "ra0", "eth0" or "p2p0"
int get_mac_addr(const char *ifname, unsigned char mac[6]);
int QvControlSystemData(int item, const void *data, int length);
int SystemCmd(const char *command);

}  // extern "C"

static_assert(offsetof(SysInfo, wifi_enable) == 13208, "wifi_enable sits at byte 13208 of the record");
static_assert(sizeof(SysInfo) == 16384, "the record is mapped as 16 KiB");
