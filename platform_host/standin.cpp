// Host stand-in for the device platform library (minimal: the command runner).
#include <cstdlib>

#include "platform/device_platform.h"

extern "C" int SystemCmd(const char *command) { return system(command); }
