// The frame history: keeps captured frames per channel and hands them to the
// processing controller, the sink, the user agent, the depth engine and the
// face-detection network. Not part of this image yet: the filter serves its
// pins (so the graph can be wired) and every operation of its own answers -1.
#pragma once

#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

class CFramevault : public CMultiFilter {
 public:
  // Inputs (0, 0..5), outputs (0, 0..7) and pools (0, 0..2) per channel.
  enum : u32 { kInputs = 6, kOutputs = 8, kPools = 3, kChannels = 4 };
  CFramevault(char const* name, CObject* parent, int priority);
  ~CFramevault() override;
  virtual int Reset(unsigned long channel);
  virtual int FlushCapturedFrames(unsigned long channel);
  virtual int FlushMasterSlaveSyncFrames(unsigned long channel);
  virtual int CmdReleaseInternalBuffers(unsigned long channel);
  virtual int RegisterBankOpModeSet(unsigned long channel, u32 mode);
};

class CFramevaultVodo : public CFramevault {
 public:
  CFramevaultVodo(char const* name, CObject* parent, int priority, u32 frames, u32 requests);
  ~CFramevaultVodo() override;
};
