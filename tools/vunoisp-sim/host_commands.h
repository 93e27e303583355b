// The firmware-wide commands a host driver sends once the firmware is up:
// configuration and build information, print enable, start and stop; each
// answer is printed.
#pragma once

#include "host_driver.h"

// Returns the number of commands that were not answered.
int HostStartupCommands(host::HostDriver& host);
