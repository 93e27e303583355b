// The video-stabilisation driver of a channel. Built: its per-stream
// counters, the slice and band choice of a stream and the wait for late
// motion samples; its frame processing is not built.
#pragma once

#include "lumo/CObject.h"

class CVisCtrlDrv : public CObject {
 public:
  CVisCtrlDrv(char const* name, CObject* parent, u32 channel) : CObject(name, parent), channel(channel) {}
  ~CVisCtrlDrv() override;

  // At channel start: per statistics stream two counters and a flag to 0,
  // the frame index to -1.
  void StreamCountersReset();

  // The slices and the rows per band of a stream at a frame rate (8.8 fixed
  // point): 6 slices of 32-row bands below 115 frames per second, 2 up to
  // 120 and 1 above, of 128-row bands; a positive slice override replaces
  // the count and a positive exponent override e gives 2^e rows; rows too
  // few for the warp output in 48 bands are doubled once. -1 when the
  // choice is outside what the stabilisation library takes (1 to 6 slices,
  // 1 to 1200 rows), else 0.
  static int SliceAndBandChoice(u16 rateQ8, i32 sliceOverride, i32 exponentOverride, u32 warpOutputHeight,
                                u32* slices, u32* rowsPerBand);
  // The wait for motion samples still to come when the frame needs `deficitMs`
  // more of them than the newest gives: the milliseconds to wait (at most
  // 10) and the samples expected.
  static u32 LateSampleWait(double deficitMs, u32* expected);

  struct sStream {
    u32 count[2];
    u8 flag;
    i32 frameIndex;
  };
  u32 channel;
  sStream stream[2] = {{{0, 0}, 0, -1}, {{0, 0}, 0, -1}};
  u8 debugSwitch[2] = {0, 0};
};
