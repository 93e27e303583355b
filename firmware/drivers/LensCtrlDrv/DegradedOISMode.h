// The stabilisation target of the degraded mode: while the lens is held it
// learns each axis's mean image-plane rate (the slow drift that must not be
// followed) and whether that mean is stable; on leaving the hold it decides
// once to compensate the drift, to hold, or to pass the motion through, and
// from then on integrates the rates into a target. One update per motion
// record; rates in um/s, offsets and outputs in um.
#pragma once

#include "lumo/CObject.h"

struct DegradedOISModeInputs {
  int runMode;
  float rateX;
  float rateY;
  float offsetX;
  float offsetY;
};

struct DegradedOISModeIIRFilterConfigParams {
  u32 order;  // 1 or 2
  float b0, b1, b2, a0, a1, a2;
};

struct DegradedOISModeConfigParams {
  u8 inputsAreRates;
  u32 windowLength;  // N1
  u32 lag;           // N2: the newest samples left out of the window
  u32 sectionMeans;  // section means kept per axis, below 16
  DegradedOISModeIIRFilterConfigParams outputFilter;
  float sampleRate;
  float varianceLimit;
  float spreadLimit;
  u32 sectionLength;
  u32 offsetMode;  // 0 and 2 estimate, 1 and 3 only hold; 2 and 3 add a ramp
  u8 compensateMean;
  u8 holdAllowed;
  u8 filterOutput;
  u8 useBestMean;
  float holdVarianceLimit;
  float rampRateX;
  float rampRateY;
  u8 filterInput;
  DegradedOISModeIIRFilterConfigParams inputFilter;
};

// Error bits, collected in one word.
enum : u32 {
  kDegOisErrWindow = 1,
  kDegOisErrRing = 2,
  kDegOisErrFilter = 4,
  kDegOisErrLimit = 8,
  kDegOisErrBuffer = 16,
  kDegOisErrNoStats = 32,
  kDegOisErrFilterUnset = 64,
  kDegOisErrUnconfigured = 128,
};

// Status values.
enum : u32 {
  kDegOisInactive = 0,
  kDegOisPriming = 1,
  kDegOisDecided = 2,
  kDegOisNoMean = 3,
  kDegOisHolding = 4,
  kDegOisCompensating = 5,
  kDegOisCompensatingFiltered = 6,
  kDegOisNoMeanFiltered = 7,
  kDegOisNotConfigured = 8,
};

class DegradedOISModeIIRFilter {
 public:
  DegradedOISModeIIRFilter();
  u32 setParams(DegradedOISModeIIRFilterConfigParams const* p);
  float update(float x);
  void clearState();
  bool ready() const { return isReady; }
  u32 errors() const { return err; }

 private:
  DegradedOISModeIIRFilterConfigParams cfg;
  float b0, b1, b2, a1, a2;
  float x1, x2, y1, y2, out;
  bool isReady;
  u32 err;
};

class DegradedOISModeBuffer {
 public:
  static constexpr u32 kCapacity = 300;
  DegradedOISModeBuffer();
  u32 setup(u32 window, u32 lag, u32 capacity);
  void exchange(float s);
  void clear();
  float sum() const { return runningSum; }
  u32 windowCount() const { return count; }
  bool full() const { return isFull != 0; }
  u32 errors() const { return err; }

 private:
  u32 n1, lagLen, m;
  float samples[kCapacity];
  bool isReady;
  u32 writeIndex, readIndex, sampleCount;
  float runningSum;
  u32 count;
  u16 isFull;
  u32 err;
};

class DegradedOISMode : public CObject {
 public:
  static constexpr u32 kMaxSectionMeans = 16;
  DegradedOISMode(char const* name, CObject* parent);
  ~DegradedOISMode() override;

  static DegradedOISModeConfigParams Defaults();
  void setParams(DegradedOISModeConfigParams const* p);
  void reset();
  void update(DegradedOISModeInputs const* in, float* outX, float* outY);

  u32 status() const { return lastStatus; }
  u32 errors() const { return errorBits; }
  bool configured() const { return isConfigured; }
  float mean(int axis) const { return meanV[axis]; }
  float variance(int axis) const { return varV[axis]; }
  float spread(int axis) const { return spreadV[axis]; }
  bool meanValid() const { return valid; }
  bool holding() const { return hold; }

 private:
  struct sRing {
    float means[kMaxSectionMeans];
    u32 index, count;
    bool full;
  };
  void Decide();

  DegradedOISModeConfigParams cfg;
  DegradedOISModeBuffer buf[4];  // x, y, x^2, y^2
  sRing ring[2];
  DegradedOISModeIIRFilter outFilter[2];
  DegradedOISModeIIRFilter inFilter[2];
  u32 lastStatus;
  int prevRunMode;
  float prevV[2];
  u32 samplesSeen, sectionCount;
  float elapsed;
  float start[2];
  float ramp[2];
  float meanV[2], varV[2], spreadV[2];
  float bestScore[2], bestSpread[2], bestVar[2], bestMean[2];
  float chosenMean[2];
  bool valid, hold;
  float compInt[2], holdInt[2];
  float output[2];
  u32 errorBits;
  bool isConfigured, wasReset, firstAfterReset;
  float dt, invN1, invN1m1;
};
