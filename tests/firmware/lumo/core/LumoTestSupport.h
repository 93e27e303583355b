// Helpers shared by the foundation tests: a heap over test memory and a
// capturing print routine.
#pragma once

#include <string>

#include "lumo/lumoHeap.h"

namespace lumotest {

// Initialises the framework heap over a static block of test memory.
void HeapOnTestMemory(size_t size = 4 << 20);

// A print routine that appends to Captured().
int CapturePrint(char const* format, ...);
std::string& Captured();

}  // namespace lumotest
