// The frame flows ("VFlow", "SFlow") the image flow's back end creates.
#pragma once

class CMultiFilter;
class CObject;

CMultiFilter* ImageFlowFrameFlowCreate(char const* name, CObject* parent, int priority, unsigned long channels);
void ImageFlowFrameFlowDelete(CMultiFilter* flow);
// Stops and exits a channel of a frame flow that is still set up or
// running; returns the state it was found in (1: idle, nothing done).
unsigned ImageFlowFrameFlowChannelEnd(CMultiFilter* flow, unsigned long channel);
