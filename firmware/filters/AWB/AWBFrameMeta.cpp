/*
 * Reads the colour a frame is to be processed with out of either layout of its white-balance
 * block, and sets the master flag and flash phase of a new record. The colour is built in a local
 * and copied out at the end, so a refused block leaves the caller's struct as it was.
 */
#include "filters/AWB/AWBFrameMeta.h"

#include <string.h>

#include "common/misc/CSystemConfiguratorVuno.h"
#include "drivers/Algorithm/3A/CAWBAFE/CAWBAFE.h"

namespace {
enum : u16 { kResultKind = 5 };

u8 const* Block(sMetaData const* m) { return reinterpret_cast<u8 const*>(&m->wb); }

template <typename T>
T At(u8 const* p, size_t off) {
  // Copied bytewise: the offset need not suit T's alignment.
  T v;
  memcpy(&v, p + off, sizeof v);
  return v;
}
}  // namespace

bool AWBFrameHoldsResult(sMetaData const* m) {
  return m != nullptr && At<u16>(Block(m), offsetof(sAWBMetaData, kind)) == kResultKind;
}

bool AWBFrameColourGet(sMetaData const* m, sAWBFrameColour* out) {
  if (m == nullptr || out == nullptr) return false;
  u8 const* b = Block(m);
  sAWBFrameColour c{};
  if (AWBFrameHoldsResult(m)) {
    for (u32 i = 0; i < 4; i++) c.gains[i] = At<u16>(b, offsetof(sAWBMetaData, calGains) + 2 * i);
    for (u32 i = 0; i < 9; i++) c.ccm[i] = i16(At<u16>(b, offsetof(sAWBMetaData, ccm) + 2 * i));
    c.cct = At<u32>(b, offsetof(sAWBMetaData, cct));
  } else {
    for (u32 i = 0; i < 4; i++) c.gains[i] = At<u16>(b, offsetof(sMetaDataWB, gains) + 2 * i);
    for (u32 i = 0; i < 9; i++) c.ccm[i] = At<i16>(b, offsetof(sMetaDataWB, ccm) + 2 * i);
  }
  for (u16 g : c.gains)
    if (g == 0) return false;
  c.ccmValid = 1;
  for (u32 r = 0; r < 3; r++) {
    // Row sums from 3840 to 4352 pass: 5000, -600 and -200 give 4200.
    i32 s = i32(c.ccm[3 * r]) + c.ccm[3 * r + 1] + c.ccm[3 * r + 2];
    if (s < 4096 - 256 || s > 4096 + 256) c.ccmValid = 0;
  }
  *out = c;
  return true;
}

void AWBFrameMetaNewFrame(sMetaData* m) {
  if (m == nullptr) return;
  sAWBFrameMeta* f = AWBFrameMeta(m);
  CSystemConfigurator const* cfg = CSystemConfigurator::instance;
  // -1 stands for no forced master, and then every camera counts as its own.
  long const master = cfg != nullptr && cfg->StatsMasterModeGet() != 0 ? cfg->StatsMasterGet() : -1;
  f->msStatsMasterFrame = master < 0 || master == long(m->cameraId);
  f->awbFlashPhase = 1;
}
