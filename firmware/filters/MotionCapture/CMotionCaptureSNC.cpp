#include "filters/MotionCapture/CMotionCaptureSNC.h"

CMotionCaptureBase::CMotionCaptureBase(char const* name, CObject* parent, int priority, unsigned long outputs)
    : CMultiFilter(name, parent, priority, 1, 1, 1, 1, 1, outputs, 1) {}
CMotionCaptureBase::~CMotionCaptureBase() {}
// The motion link is not built yet: these answer -1.
int CMotionCaptureBase::StartCapture() { return -1; }
int CMotionCaptureBase::StopCapture() { return -1; }

CMotionCaptureSNC::CMotionCaptureSNC(char const* name, CObject* parent, int priority, u32, bool)
    : CMotionCaptureBase(name, parent, priority, CMOTIONCAPTURE_OUTPUT_COUNT) {
  Spawn(2048, 0, nullptr, false);
}
CMotionCaptureSNC::~CMotionCaptureSNC() {}
int CMotionCaptureSNC::SNCRingBufferReset() { return -1; }
