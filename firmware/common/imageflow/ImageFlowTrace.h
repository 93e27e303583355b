// A trace point of the image flow: the event's name (without its
// "KTRACE_EVENT_" prefix) to the time profiler, and a trace record to the
// host, each when it exists.
#pragma once

#include "lumo/lumoTypes.h"

void ImageFlowTracePoint(u32 event);
