// The system-information record mapped from the state directory.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/device_platform.h"
#include "platform_host/test_state_dir.h"

namespace {

using SysInfoRecord = StateDirTest;

// Byte position of wifi_enable within the record. The tests poke the raw file here and read the
// field back through the struct, so the number has to follow any change in the layout of SysInfo.
constexpr off_t kWifiEnableOffset = 13208;

bool all_zero(const SysInfo *record) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(record);
    for (size_t i = 0; i < sizeof(SysInfo); ++i)
        if (bytes[i] != 0) return false;
    return true;
}

TEST_F(SysInfoRecord, NewRecordIsZeroFilledAndFullSize) {
    SysInfo *record = GetSysInfo();
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(all_zero(record));
    EXPECT_EQ(std::filesystem::file_size(path("sysinfo")), 16384u);
}

TEST_F(SysInfoRecord, ExistingRecordIsKeptAndShortOneGrows) {
    std::string bytes(16384, '\0');
    bytes[kWifiEnableOffset] = 7;
    write("sysinfo", bytes);
    // Not even its time changes: a record of the right size is not truncated.
    const auto written = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    std::filesystem::last_write_time(path("sysinfo"), written);
    // Up to the time check the record is only read: a store through the shared mapping could
    // itself update the file's time.
    SysInfo *record = GetSysInfo();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->wifi_enable, 7);
    EXPECT_EQ(std::filesystem::last_write_time(path("sysinfo")), written);

    // Rewriting cuts the file to 100 bytes under the first mapping, so the old pointer must not be
    // used to reach wifi_enable until the file has grown again. Byte 99 is the last one kept;
    // offset 13208 lies in the zero-filled growth.
    write("sysinfo", std::string(100, '\1'));
    record = GetSysInfo();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::filesystem::file_size(path("sysinfo")), 16384u);
    EXPECT_EQ(record->reserved_head[99], 1);
    EXPECT_EQ(record->wifi_enable, 0);
}

TEST_F(SysInfoRecord, WifiEnableSwitchedByAnotherProcessIsSeen) {
    SysInfo *record = GetSysInfo();
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->wifi_enable, 0);

    // Through the other process's own mapping.
    EXPECT_EQ(in_child([] {
                  SysInfo *own = GetSysInfo();
                  if (own == nullptr) return 1;
                  own->wifi_enable = 1;
                  return 0;
              }),
              0);
    EXPECT_EQ(record->wifi_enable, 1);

    // Through the file, as a simulator would write it.
    const std::string file = path("sysinfo");
    EXPECT_EQ(in_child([&file] {
                  const int fd = open(file.c_str(), O_WRONLY);
                  const unsigned char off = 0;
                  // Opened without truncation, the file keeps its size and the parent's mapping
                  // stays usable. One zero byte at 13208 turns the stored 1 back into 0.
                  return fd >= 0 && pwrite(fd, &off, 1, kWifiEnableOffset) == 1 ? 0 : 1;
              }),
              0);
    EXPECT_EQ(record->wifi_enable, 0);
}

}  // namespace
