// The front-end statistics filter of one channel: statistics frames in,
// AE, AF, AWB, HDR, LSC and finger-occlusion statistics out. Not part of
// this image yet: it serves its pins, and its own operations answer -1.
#pragma once

#include "lumo/CFilter.h"
#include "lumo/lumoTypes.h"

// What ConfigGet gives: the statistics buffer size and, in the third word,
// its alignment.
struct sCFEStatConfig {
  u32 bufferSize;
  u32 flags;
  u32 alignment;
  u32 reserved;
};

class CFEStat : public CFilter {
 public:
  enum : u32 { kInputs = 1, kOutputs = 7, kPools = 2 };
  CFEStat(char const* name, CObject* parent, int priority, unsigned long channel);
  ~CFEStat() override;
  virtual int ConfigGet(sCFEStatConfig* config);
  virtual int RegisterBankOpModeSet(u32 mode);

 protected:
  unsigned long channel;
};

class CFEStatVuno : public CFEStat {
 public:
  CFEStatVuno(char const* name, CObject* parent, int priority, u32 queue, unsigned long channel);
  ~CFEStatVuno() override;
};
