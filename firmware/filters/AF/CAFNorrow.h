// The auto-focus filter shared by the channels: inputs (c, 0) statistics
// with the frame's metadata and host metadata, (c, 2) phase-detection
// results; outputs (c, 0) the focus result to image capture, (c, 1) to the
// lens controller; pool (c, 0) the result records. Each channel has its own
// contrast core; every focus step runs on this filter's task, one a
// statistics frame, and the next waits until the frame's metadata shows the
// previous lens command in force.
#pragma once

#include "filters/AF/CAFAFE.h"
#include "filters/Algorithm/3A/C3ABase.h"
#include "lumo/lumoMsg.h"
#include "lumo/lumoTypes.h"

class CBuffer;
struct sMetaData;

class CAFNorrow : public CAFBase {
 public:
  CAFNorrow(char const* name, CObject* parent, int priority, u32 a, u32 b);
  ~CAFNorrow() override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  int CmdHandle(unsigned long id, unsigned long size, u8* payload) override;
  // Focus requests the camera controller forwards; not built yet: -1.
  virtual int PeakTrackingEnable(unsigned long ch, bool on, bool apply);
  virtual int PeakTrackingStart(unsigned long ch, u32 a, u32 b, bool apply);
  virtual int FocusModeSet(unsigned long ch, u32 mode, bool apply);
  virtual int FocusModeGet(unsigned long ch, u32* mode, bool apply);
  virtual int MatrixModeConfigSet(unsigned long ch, void const* config, bool apply);
  virtual int MatrixModeConfigGet(unsigned long ch, void* config, bool apply);
  virtual int MatrixModeDebugGet(unsigned long ch, void* debug, bool apply);
  virtual int FocusPosOverride(unsigned long ch, u32 position, bool apply);
  virtual int FocusPeakTrackingSpeedTableSet(unsigned long ch, void const* table);
  // The host's focus-now (its 44-byte command) and the continuous-focus
  // switch (a 16-byte record: enable, mode); not built yet: -1.
  virtual int FocusNow(unsigned long ch, void const* command);
  virtual int ContinuousFocusEnable(unsigned long ch, void const* record);

  // The channel's core and its state, for the controller's reports.
  CAFAFE const* Core(unsigned long ch) const { return ch < kChannels ? &state[ch].core : nullptr; }

  // The weighted focus score of a statistics record: per enabled AF window
  // the sum of its two gradient filter sums over the window's luma sum (so
  // that the exposure moving does not move the score), weighted. 0 when the
  // record holds no enabled window of a weight above 0.
  static u64 Score(u8 const* stats, u64 size, u8 const weights[16]);

 private:
  struct sChannel {
    CAFAFE core;
    u8 windowWeight[16];
    u16 lensMoveId;
    u16 commanded;  // the last lens position posted
    u16 seen;       // the lens position of the last statistics frame
    u8 awaiting;    // a posted move not yet seen in force
    u8 multiCamFocus;
    u8 manualPending;
    u8 suspended;  // command 1: no focus step until command 2
    u16 manualPosition;
    u32 framesSeen;
    // Continuous focus (property 0x701): the mean score of the frames
    // after the last search (0 while it is being taken), the frames of it
    // still to take and their sum, the previous frame's score, and the
    // frames in a row the score has stayed away from the reference while
    // holding steady.
    u8 cafEnabled;
    u8 cafWarmUp;
    u64 cafWarmSum;
    u64 cafReference;
    u64 cafPrevious;
    u32 cafAway;
    // The frame's total exposure (time times gains) and the frames in a row
    // it has kept, up to kExposureSteadyFrames.
    double exposure;
    u8 exposureSteady;
  };
  // Continuous focus waits while a search runs or the exposure settles,
  // then averages kCafWarmUpFrames frames into the reference. A score that
  // stays more than kCafChangePercent from it, moving by at most
  // kCafStablePercent a frame, for kCafChangeFrames frames in a row starts
  // a new search from where the lens is. The exposure is settled once it
  // has kept its value for kExposureSteadyFrames frames.
  enum : u32 {
    kCafChangePercent = 4,
    kCafStablePercent = 7,
    kCafChangeFrames = 5,
    kCafWarmUpFrames = 4,
    kExposureSteadyFrames = 3,
  };
  bool ExposureSettled(unsigned long ch, sMetaData const* meta);
  void ContinuousStep(unsigned long ch, u64 score, u16 at, bool exposureSettled);
  void ChannelReset(unsigned long ch);
  void FrameStep(unsigned long ch, CBuffer* stats, sMetaData const* meta, u8* host, u64 hostSize);
  int PostResult(unsigned long ch, bool move, u16 target, u64 score);
  sChannel state[kChannels];
  lumoMsgBuffRef outputMessage;
  u64 outputSequence = 0;
};
