#include "filters/MotionCapture/CMotionCaptureSNC.h"

CMotionCaptureSNC::CMotionCaptureSNC(char const* name, CObject* parent, int priority, u32, bool)
    : CMultiFilter(name, parent, priority, 1, 1, 1, 1, 1, CMOTIONCAPTURE_OUTPUT_COUNT, 1) {
  Spawn(2048, 0, nullptr, false);
}
CMotionCaptureSNC::~CMotionCaptureSNC() {}
int CMotionCaptureSNC::SNCRingBufferReset() { return -1; }
