// The firmware-wide commands a host driver sends once the firmware is up:
// configuration and build information, print enable, remote calls and
// traces, start and stop; each answer is printed.
#pragma once

#include <string>

#include "hostdrv/processor.h"
#include "host_driver.h"

// Returns the number of commands that were not answered.
int HostStartupCommands(hostdrv::Processor& board);

// Answers every record the firmware sends on "IO_T2H", printing a line for
// each; host file reads and writes are served from `folder` (none: refused).
void HostServeRemoteCalls(host::HostDriver& host, std::string folder);
