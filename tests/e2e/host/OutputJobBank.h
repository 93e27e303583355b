// The register bank the simulated ISP's latest output-writing job ran in.
#pragma once

#include <cstdint>

#include "isp_model.h"

namespace e2e {

// The register bank of the latest processing job that wrote an output (2
// when none has).
inline unsigned LatestOutputJobBank() {
  isp::Isp::Job const* latest = nullptr;
  for (uint32_t src = 18; src < 36; ++src) {
    isp::Isp::Job const& j = isp::Model().JobOf(src);
    if (j.bytesOut != 0 && (latest == nullptr || j.started > latest->started)) latest = &j;
  }
  return latest != nullptr ? latest->bank : 2;
}

}  // namespace e2e
