/*
 * Turns an event number into readable text for the local profiler, but sends the host the raw
 * number together with the current task's identifier.
 */
#include "common/imageflow/ImageFlowTrace.h"

#include "common/framework/CRPCClient.h"
#include "common/misc/IspUtilities.h"
#include "lumo/CTimeProfiler.h"
#include "rtxcapi.h"

void ImageFlowTracePoint(u32 event) {
  if (CTimeProfiler::instance != nullptr) {
    char const* label = GetString_eKTraceEventLog(event);
    // The prefix offset applies only to a label that was found, since adding it to null would give
    // an invalid pointer.
    CTimeProfiler::instance->Profiling(label != nullptr ? label + kKTracePrefixLength : "UNKNOWN_EVENT");
  }
  if (CRPCClient::instance != nullptr) CRPCClient::instance->TracePost2Host(8, 8, event, (u32)KS_inqtask(), 0, 0);
}
