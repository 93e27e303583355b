// Motion capture: input 0 motion samples, outputs 0 to 3 one per channel and
// 4 to 7 to the lens controller, pool 0. Not part of this image yet: it
// serves its pins and does nothing else; its own operations answer -1.
#pragma once

#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

enum : u32 {
  CMOTIONCAPTURE_OUTPUT_0 = 0,
  CMOTIONCAPTURE_OUTPUT_LC0 = 4,
  CMOTIONCAPTURE_OUTPUT_COUNT = 8,
  CMOTIONCAPTURE_POOL_FRAME = 0,
};

class CMotionCaptureBase : public CMultiFilter {
 public:
  CMotionCaptureBase(char const* name, CObject* parent, int priority, unsigned long outputs);
  ~CMotionCaptureBase() override;
  // One more (one less) user of the motion samples.
  virtual int StartCapture();
  virtual int StopCapture();
};

class CMotionCaptureSNC : public CMotionCaptureBase {
 public:
  CMotionCaptureSNC(char const* name, CObject* parent, int priority, u32 queue, bool remote);
  ~CMotionCaptureSNC() override;
  // Empties the sensor coprocessor's motion ring buffers.
  int SNCRingBufferReset();
};
