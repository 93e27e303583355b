// Mains-flicker check of one auto-exposure channel. Auto exposure keeps the
// integration time a whole number of flicker periods of the frequency it
// believes in; on such frames that frequency cannot band the image, so
// regular bands that move from frame to frame betray the other frequency.
// The detector watches a 32-row brightness profile per frame and answers the
// mains frequency (50 or 60) to use. Runs on the AE filter's task.
#pragma once

#include "drivers/Algorithm/3A/sAEMetaData.h"
#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

enum eCAEAntiFlickeringMode : u32 {
  kCAEAntiFlicker50Hz = 0,
  kCAEAntiFlicker60Hz = 1,
};

// One frame's profile as the detector hands it on.
struct stFlickDetectData_t {
  u32 const* rows;
  i32 rowCount;
  u32 frameLines;  // sensor lines the profile covers
};

// The tuning of AE command 97 (12 bytes).
struct sAntiFlickerTuningParamters {
  u32 consecutiveFrameThreshold;
  u32 toleranceValidFlickerBandCnt;
  u32 checkValidity;  // low byte
};
static_assert(sizeof(sAntiFlickerTuningParamters) == 12);

class CFlickerDetection : public CObject {
 public:
  enum : u32 {
    kScoreOne = 4096,       // Q12
    kScoreStart = 40960,    // 10.0
    kScoreSwitch = 4178,    // about 1.02
    kDefaultRows = 120,
  };
  struct sSpacingList {
    i32 count;
    i32 spacing[1];  // capacity entries
  };

  CFlickerDetection(char const* name, CObject* parent, eCAEAntiFlickeringMode mode, int consecutiveFrameThreshold);
  // The mode as a plain word: 0 = 50 Hz, anything else 60 Hz.
  CFlickerDetection(char const* name, CObject* parent, u32 mode, int consecutiveFrameThreshold)
      : CFlickerDetection(name, parent, mode == 0 ? kCAEAntiFlicker50Hz : kCAEAntiFlicker60Hz,
                          consecutiveFrameThreshold) {}
  ~CFlickerDetection() override;
  // Its row arrays and its node in the object tree were made.
  bool Ready() const { return capacity != 0 && InTree(); }

  // Reallocates the arrays for `rows` rows, zeroed; restarts the run.
  // Returns 0, or -1 when the heap refuses (the arrays are then empty).
  int Init(int rows);
  void Config(u32 sensorClockHz, u32 lineLength);
  // One frame: returns the mains frequency to use, 50 or 60.
  u32 Process(u32 const* rows, int count, u32 frameLines, sAEMetaData* applied, u32 hostFrequency);
  int DetectFlickering(stFlickDetectData_t const* data);
  int IsFlickering(stFlickDetectData_t const* data, bool& plausible);
  int Info() const override;

  void SetTuning(sAntiFlickerTuningParamters const& t);

  // State seen by the filter's report and by tests.
  eCAEAntiFlickeringMode Mode() const { return m_eAntiFlickerMode; }
  u32 Score() const { return flickerScore; }
  i32 ConsecutiveFrames() const { return m_nNumConsecutiveFrames; }
  i32 Capacity() const { return capacity; }
  bool SkipNextFrame() const { return skipNextFrame != 0; }
  i32 SpacingCount() const { return spacings ? spacings->count : 0; }
  i32 const* Differences() const { return differences; }

 private:
  void FreeArrays();
  void RestartRun();

  i32 differenceDivisor = 2;
  i32 bandSlackBelow = 2;
  i32 bandSlackAbove = 1;

 public:
  // Tuning and run state (the tuning command writes the first three).
  i32 m_nNumConsecutiveFrames = 0;
  i32 m_nConsecutiveFrameThreshold;

 private:
  i32 spacingSlackBelow = 1;
  i32 spacingSlackAbove = 1;

 public:
  i32 m_nToleranceValidFlickerBandCnt = 0;
  u8 m_bCheckFlickerDataValidForFrameCount = 0;

 private:
  sSpacingList* spacings = nullptr;
  eCAEAntiFlickeringMode m_eAntiFlickerMode;
  u32 skipNextFrame = 1;
  i32* previousRows = nullptr;
  i32* differences = nullptr;
  i32 capacity = 0;
  u32 sensorClock = 0;
  u32 lineLength = 0;
  u32 frequencies[2] = {50, 60};
  u32 flickerScore = kScoreStart;
};
