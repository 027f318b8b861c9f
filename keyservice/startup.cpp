#include "keyservice/startup.h"

#include "keyservice/sys_info.h"
#include "os/os.h"
#include "platform/device_platform.h"

namespace {

constexpr int kSysDrvArg = 10;
constexpr int kFileMsgKey = 12930021;  // 0xC54BE5
constexpr int kFileMsgArg = 10;
constexpr unsigned kPromptSettleSeconds = 5;

// The level read at start-up. Only a difference from it counts: the service
// does not know which level means pressed, so a key held at start-up and then
// released counts as held.
int reference_level = 0;
int differing_polls = 0;  // 0 to kResetHoldPolls - 1

}  // namespace

int key_service_start() {
    if (SysDrvInit(kSysDrvArg) < 0) {
        os_puts("SysDrvInit Fail");
        return kExitFailure;
    }
    if (InitFileMsgDrv(kFileMsgKey, kFileMsgArg) < 0) {
        os_puts("InitFileMsgDrv Fail");
        SysDrvExit();
        return kExitFailure;
    }
    sys_info = GetSysInfo();
    if (sys_info == nullptr) {
        os_printf("error!! GetSysInfo(),[proc: buttond]\n\r");
        CleanupFileMsgDrv();
        SysDrvExit();
        return kExitFailure;
    }
    reference_level = getGpioValue(kResetKeyLine);
    differing_polls = 0;
    return kKeepRunning;
}

void factory_reset() {
    // Printed only: the reboot below syncs.
    os_puts("sync;sleep 1;restore");
    delSystemCfgFile(0);
    os_system("rm /mnt/nand/p2p_UserInfo.cfg");
    os_system("/usr/app/bin/chimer 4");
    os_sleep(kPromptSettleSeconds);
    CleanupFileMsgDrv();
    SysDrvExit();
    os_system("sync;sleep 1;reboot -f");
}

bool reset_key_poll() {
    const int level = getGpioValue(kResetKeyLine);
    // A failed read (negative, as every platform failure) shows no level, so
    // the poll is skipped: it neither counts as differing nor breaks a hold.
    // Counted as differing, 4.4 s of failing reads, or reads coming back
    // after a failed start-up reading, would factory-reset the device with
    // nobody at the key; breaking the hold instead, one failed read in every
    // 22 would keep a held key from ever resetting. The first good reading
    // after a failed start-up one becomes the reference.
    if (level < 0) {
        // no level this poll
    } else if (reference_level < 0) {
        reference_level = level;
    } else if (level == reference_level) {
        differing_polls = 0;
    } else if (differing_polls < kResetHoldPolls - 1) {
        ++differing_polls;
    } else {
        factory_reset();
        // The reboot came back. The drivers are released, so polling on would
        // read the key through them and run the reset again on every poll.
        return false;
    }
    os_usleep(kPollIntervalUs);
    return true;
}

int key_service_run() {
    const int status = key_service_start();
    if (status != kKeepRunning) return status;
    while (reset_key_poll()) {
    }
    return kExitFailure;
}
