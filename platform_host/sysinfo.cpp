// The system-information record: the file "sysinfo" mapped shared, so
// another process (the simulator, a test) can switch wifi_enable while a
// program runs.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/device_platform.h"
#include "platform_host/faults.h"
#include "platform_host/journal.h"
#include "platform_host/state_dir.h"

namespace {

SysInfo *map_record() {
    char path[kStatePathBytes];
    if (!state_file(path, sizeof path, "sysinfo")) {
        complain("cannot reach the sysinfo file in %s", state_dir());
        return nullptr;
    }
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        complain("cannot open %s", path);
        return nullptr;
    }
    // A new (or short) file grows to the record's size, zero-filled; a file
    // of the right size is left as it is, whoever mapped it first.
    struct stat status = {};
    constexpr off_t kRecordBytes = static_cast<off_t>(sizeof(SysInfo));
    bool ready = fstat(fd, &status) == 0 && (status.st_size >= kRecordBytes || ftruncate(fd, kRecordBytes) == 0);
    void *record = ready ? mmap(nullptr, sizeof(SysInfo), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    close(fd);
    if (record == MAP_FAILED) {
        complain("cannot map %s", path);
        return nullptr;
    }
    // Never unmapped: the record lives as long as the process.
    return static_cast<SysInfo *>(record);
}

}  // namespace

extern "C" SysInfo *GetSysInfo(void) {
    journal_call("GetSysInfo");
    return static_cast<SysInfo *>(journal_result_pointer(call_fails("GetSysInfo") ? nullptr : map_record()));
}
