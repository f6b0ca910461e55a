// Windows has no local syslog socket, and the vendor's client tells no causes: nothing is written.
#include "platform/system_log.h"

void WriteSystemLogLine(const char*) {}
