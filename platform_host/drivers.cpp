// Driver start and stop: nothing to bring up on a PC, so they only journal
// and fail on demand.
#include "platform/device_platform.h"
#include "platform_host/faults.h"
#include "platform_host/journal.h"

extern "C" {

int SysDrvInit(int arg) {
    journal_call("SysDrvInit %d", arg);
    return journal_result(call_fails("SysDrvInit") ? -1 : 0);
}

int SysDrvExit(void) {
    journal_call("SysDrvExit");
    return journal_result(call_fails("SysDrvExit") ? -1 : 0);
}

int InitFileMsgDrv(int key, int arg) {
    journal_call("InitFileMsgDrv %d %d", key, arg);
    return journal_result(call_fails("InitFileMsgDrv") ? -1 : 0);
}

int CleanupFileMsgDrv(void) {
    journal_call("CleanupFileMsgDrv");
    return journal_result(call_fails("CleanupFileMsgDrv") ? -1 : 0);
}

}  // extern "C"
