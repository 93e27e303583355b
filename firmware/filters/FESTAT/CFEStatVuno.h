// The front-end statistics filter of this generation: the filter of its
// channel on the channel's live statistics block.
#pragma once

#include "filters/FESTAT/CFEStatVano.h"

class CFEStatsDrvVuno;

class CFEStatVuno : public CFEStatVano {
 public:
  CFEStatVuno(char const* name, CObject* parent, int priority, u32 depth, unsigned long channel);
  ~CFEStatVuno() override;

 private:
  CFEStatsDrvVuno* block = nullptr;
};
