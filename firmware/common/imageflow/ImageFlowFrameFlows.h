// The frame flows ("VFlow", "SFlow") the image flow's back end creates.
#pragma once

class CMultiFilter;
class CObject;

CMultiFilter* ImageFlowFrameFlowCreate(char const* name, CObject* parent, int priority, unsigned long channels);
void ImageFlowFrameFlowDelete(CMultiFilter* flow);
