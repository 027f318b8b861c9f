// The key service's pointer to the platform's system-information record.
#pragma once

#include "platform/device_platform.h"

// Set once at start-up, before any other thread exists; read afterwards,
// never released.
extern SysInfo *sys_info;
