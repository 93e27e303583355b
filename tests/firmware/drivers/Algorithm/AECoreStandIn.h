// A recording stand-in for the AE core operations that the bracket forms
// call but that other parts of the core provide (construction, the two
// splits, the SIFR fill, the mode ranges, table reads, result publication,
// snapshots). The split models a sensor: integration first up to a limit,
// then analogue gain up to maxHighAGC.
#pragma once

#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "filters/AE/CAENorrow.h"

namespace aestand {

struct SplitCall {
  u64 target;
  int type;  // -1: the computed split
  bool unbounded, noClamp;
  u32 hint;
  float sifrRatio;
  int sifrForce;
  u32 gainCapOverride;
};

struct Record {
  SplitCall splits[64];
  u32 splitCount;
  u32 getMetaDataCount;
  void const* lastMetaOut;
  void const* lastFlash;
  u32 initRangesCount;
  u32 storeCount;
  u32 sifrParamCount;
  float lastSifrRatio;
  u32 maxIntegration;  // ticks the modelled sensor integrates at most
  // Exposure-gain tables the core reads: count, source and entries by type.
  u16 tableCount[15];
  u8 tableSource[15];
  sCAEExpGainEntry tables[15][16];
};

Record& Rec();
void Reset();

}  // namespace aestand
