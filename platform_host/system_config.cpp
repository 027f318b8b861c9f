/*
 * Deletes the system configuration file on request, journaling the call before anything can refuse
 * it and recording a result on every path.
 */
#include "platform_host/system_config.h"

#include <unistd.h>

#include <cerrno>

#include "platform/device_platform.h"
#include "platform_host/faults.h"
#include "platform_host/journal.h"

int remove_system_config(const char *path) { return unlink(path) == 0 || errno == ENOENT ? 0 : -1; }

extern "C" int delSystemCfgFile(int which) {
    journal_call("delSystemCfgFile %d", which);
    // Tested before which, so a forced failure returns -1 without the complaint.
    if (call_fails("delSystemCfgFile")) return journal_result(-1);
    if (which != 0) {
        complain("delSystemCfgFile(%d): only 0, the system configuration, is known", which);
        return journal_result(-1);
    }
    return journal_result(remove_system_config(kSystemConfigFile));
}
