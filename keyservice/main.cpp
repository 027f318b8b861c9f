// buttond: the camera's key service. Ends only when start-up fails or when a
// factory reset's reboot comes back; the watchdog then starts it again.
#include "keyservice/startup.h"

int main() { return key_service_run(); }
