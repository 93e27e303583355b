// The flicker detector of one camera channel: from the row sums of a frame
// it decides whether the light flickers at the mains frequency in use (50
// or 60 Hz) or at the other one.
#pragma once

#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

struct sAEMetaData;

// Tuning of the detector (12 bytes).
struct sAntiFlickerTuningParamters {
  u32 consecutiveFrameThreshold;
  u32 toleranceValidFlickerBandCnt;
  u32 checkFlickerDataValid;  // low byte
};

class CFlickerDetection : public CObject {
 public:
  CFlickerDetection(char const* name, CObject* parent, u32 mode, int consecutiveFrameThreshold);
  ~CFlickerDetection() override;
  void Config(u32 sensorClock, u32 lineLength);
  // 50 or 60 (Hz).
  u32 Process(u32 const* rows, int count, u32 frameLines, sAEMetaData* applied, u32 hostFrequency);

  i32 m_nNumConsecutiveFrames = 0;
  i32 m_nConsecutiveFrameThreshold = 0;
  i32 m_nToleranceValidFlickerBandCnt = 0;
  u8 m_bCheckFlickerDataValidForFrameCount = 0;
  u32 m_eAntiFlickerMode = 1;
};
