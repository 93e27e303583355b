// The lens-shading filter of one channel: input 0 from the capture object, input 1 statistics, output 0 to the capture
// object, pool 0. Not part of this image yet: it serves its pins and does nothing else.
#pragma once

#include "lumo/CFilter.h"

class CLSC2 : public CFilter {
 public:
  CLSC2(char const* name, CObject* parent, int priority);
  ~CLSC2() override;
};
