// Finger-occlusion detection: tells whether a finger covers one of two
// synchronised back cameras. Per pair of frames (one from each camera) the
// front-end statistics grids are cropped to the common field of view,
// shrunk to 4 x 4 cells, taken to a logarithmic scale and compared after
// brightness normalisation and mean removal; the difference becomes an
// occlusion probability posted on the channel's output ("FOD2Algo").
#pragma once

#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"
#include "service/CProcWindowService.h"

class FOD : public CMultiFilter {
 public:
  enum : u32 {
    kMaxCells = 768,  // cells per channel a statistics record may carry
    kSmall = 16,      // 4 x 4
    kSmallSide = 4,
    kCmdEnable = 0,
    kCmdEnableGet = 1,
    kResultBytes = 12,
  };

  FOD(char const* name, CObject* parent, int priority, u32 channels);
  ~FOD() override;

  // Commands on the filter's task; both wait for it.
  int Enable(bool on);
  int EnableGet(bool* on);
  // A plain store from the caller's task (the filter reads it once a pair).
  void SetSyncExposureRatio(float ratio) { syncExposureRatio = ratio; }
  float SyncExposureRatioGet() const { return syncExposureRatio; }

  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* payload) override;
  int ChannelStopped(unsigned long channel) override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;

  // Area-averaging shrink of a float image over the normalised rectangle
  // `corners` (x, y of top-left, top-right, bottom-left, bottom-right,
  // clamped to [0, 1] in place) into a zeroed destination. 0 when the
  // corners are no axis-aligned rectangle or the shrink would enlarge.
  static int Resize2(float const* source, u32 sourceWidth, u32 sourceHeight, u32 destinationHeight,
                     u32 destinationWidth, float* destination, float corners[8]);
  // Camera 0's grid cropped to what the other camera sees: its field of
  // view is `fovRatio` of camera 0's, centred, with the two channels'
  // normalised statistics windows `w0` (camera 0) and `w1`.
  static void CropCorners(float fovRatio, sFloatRect const& w0, sFloatRect const& w1, float corners[8]);
  // The difference of two four-channel grids of width x height cells
  // (changed in place); 0 when a channel is missing.
  static u32 OcclusionDetection(float* A0, float* A1, float* A2, float* A3, float* B0, float* B1, float* B2,
                                float* B3, u32 width, u32 height);
  // The logarithmic scale of a small-grid value.
  static float LogScale(float v);
  // The occlusion probability of a detection value s (clamped to [0, 1]).
  static float Probability(float s);
  // Probability of a pair: 0 when the exposure ratio deviates by 3 % or more
  // from `expected`, else from the two small-grid sets (changed in place).
  static float PairProbability(float (*smallA)[kSmall], float (*smallB)[kSmall], double exposureA, u64 factorA,
                               double exposureB, u64 factorB, float expected);

  // State for inspection.
  bool Enabled() const { return enabled != 0; }
  float ProbabilityGet() const { return probability; }
  u8 ProbabilityByte() const { return probabilityByte; }
  bool ResultValid() const { return resultValid != 0; }
  u32 LastResetCounter() const { return lastResetCounter; }
  sFloatRect const* Window(u32 channel) const { return windows != nullptr && channel < channels ? &windows[channel] : nullptr; }

 private:
  void Post(unsigned long channel, u32 byte, float p, u8 valid);
  void Release(unsigned long count, CBuffer** buffers);
  void ResetWindow(u32 channel);

  u8 enabled;
  u16 windowWidth, windowHeight;
  u8 pairPending;
  float gridsB[4][kMaxCells];
  float gridsA[4][kMaxCells];
  float smallA[4][kSmall];
  float smallB[4][kSmall];
  sFloatRect* windows;
  u32 channels;
  i8 pairByte;
  u32 lastResetCounter;
  float probability;
  u8 probabilityByte;
  u8 resultValid;
  double exposureB;
  u64 factorB;
  double exposureA;
  u64 factorA;
  float syncExposureRatio;
  u64 cmdSequence, msgSequence;
};
