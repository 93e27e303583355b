// Helpers shared by the foundation tests: a heap over test memory and a
// capturing print routine.
#pragma once

#include <cstdarg>
#include <string>

#include "lumo/lumoHeap.h"

namespace lumotest {

// Initialises the framework heap over a static block of test memory.
void HeapOnTestMemory(size_t size = 4 << 20);

// Print routines that append to Captured().
int CapturePrint(char const* format, ...);
int CaptureVPrint(char const* format, va_list args);
std::string& Captured();

}  // namespace lumotest
