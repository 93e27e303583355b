// The tone-curve filter of one channel: input 0 RGB histograms, outputs 0 gamma and 1 HDR data, pool 0.
// Not part of this image yet: it serves its pins and does nothing else.
#pragma once

#include "lumo/CFilter.h"

class CToneCurve : public CFilter {
 public:
  CToneCurve(char const* name, CObject* parent, int priority);
  ~CToneCurve() override;
};
