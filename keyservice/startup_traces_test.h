// Expected traces of the key service's start-up and reset-key polls, written
// out once for the tests of the watcher.
#pragma once

#include "fake/fake.h"

namespace startup_traces {

using fake::Trace;

inline const Trace kStartUp = {"SysDrvInit 10", "InitFileMsgDrv 12930021 10", "GetSysInfo", "getGpioValue 66"};

inline const Trace kQuietPoll = {"getGpioValue 66", "usleep 200000"};

// The poll that finds the key held for the 22nd time: the reset, to the
// letter, and no sleep after a reboot that came back.
inline const Trace kResetPoll = {
    "getGpioValue 66",
    "stdout sync;sleep 1;restore\n",
    "delSystemCfgFile 0",
    "system rm /mnt/nand/p2p_UserInfo.cfg",
    "system /usr/app/bin/chimer 4",
    "sleep 5",
    "CleanupFileMsgDrv",
    "SysDrvExit",
    "system sync;sleep 1;reboot -f",
};

}  // namespace startup_traces
