// The platform's command runner: the line goes to the shell, as on the board.
#include <cstdlib>

#include "platform/device_platform.h"
#include "platform_host/faults.h"
#include "platform_host/journal.h"

extern "C" int SystemCmd(const char *command) {
    journal_call("SystemCmd %s", journal_text(command));
    // system(NULL) would only ask whether a shell exists.
    if (call_fails("SystemCmd") || command == nullptr) return journal_result(-1);
    // A command may not return (it reboots): its start is recorded first.
    journal_started();
    return journal_result(system(command));
}
