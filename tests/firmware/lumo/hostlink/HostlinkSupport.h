// Shared by the host-link tests: the framework heap over test memory and a
// capture of everything the firmware prints.
#pragma once

#include <cstddef>
#include <string>

namespace hostlink {

void HeapOnTestMemory(size_t size = 8 << 20);
// Installs a logger whose every output is appended to Printed().
void CaptureLogger();
std::string& Printed();

}  // namespace hostlink
