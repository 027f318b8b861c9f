/*
 * Defines the shared pointer, null until key_service_start stores GetSysInfo's result.
 */
#include "keyservice/sys_info.h"

SysInfo *sys_info = nullptr;
