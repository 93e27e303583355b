// The video-stabilisation driver of a channel. Only its per-stream counters
// exist here; its processing is not built.
#pragma once

#include "lumo/CObject.h"

class CVisCtrlDrv : public CObject {
 public:
  CVisCtrlDrv(char const* name, CObject* parent, u32 channel) : CObject(name, parent), channel(channel) {}
  ~CVisCtrlDrv() override;

  // At channel start: per statistics stream two counters and a flag to 0,
  // the frame index to -1.
  void StreamCountersReset();

  struct sStream {
    u32 count[2];
    u8 flag;
    i32 frameIndex;
  };
  u32 channel;
  sStream stream[2] = {{{0, 0}, 0, -1}, {{0, 0}, 0, -1}};
  u8 debugSwitch[2] = {0, 0};
};
