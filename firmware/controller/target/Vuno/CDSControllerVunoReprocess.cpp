// Raw reprocessing, this generation's share: the stored frame's noise
// reduction, raw-noise strength and side-by-side setting from its host
// record, then the geometry (the generation layer's update).
#include <string.h>

#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/IC/CICBase.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"

namespace {
constexpr u32 kInputSectionBytes = 760, kCaptureSectionBytes = 4280, kNoiseSectionBytes = 396;
constexpr u32 kNoiseEntries = 3, kNoiseEntryBytes = 16, kNoiseEntriesAt = 0xF4, kNoiseLevels = 5;
}  // namespace

int CDSControllerVuno::RawReprocessConfigurationUpdate(sDSCChannelInfo* r, CBuffer* metadata, bool changed) {
  if (r == nullptr || metadata == nullptr || metadata->address[0] == nullptr || metadata->size[0] < 20) return -1;
  unsigned long const ch = r->channel;
  u8 const* s0 = ReprocessSection(metadata, 20, kInputSectionBytes);
  u8 const* s1 = ReprocessSection(metadata, 24, kCaptureSectionBytes);
  u8 const* s7 = ReprocessSection(metadata, 48, kNoiseSectionBytes);
  if (s0 == nullptr) {
    LUMO_ERR("[%s] CH = 0x%zx raw reprocessing without the frame's input section\n", name, (size_t)ch);
    return -1;
  }
  u16 version;
  memcpy(&version, metadata->address[0], 2);
  bool const strength = s1 != nullptr ? s1[0x105C] != 0 : true;
  u8 const sbs = s0[0x25D];
  if (sbs != r->sbsFlag) changed = true;
  r->sbsFlag = sbs;
  int rc = 0;
  CAlgoControl* pc = processingControl;
  if (s7 != nullptr && version >= 0x71A && pc != nullptr) {
    // Three noise-reduction entries: u32 mode, the enable byte, five pairs
    // of levels.
    for (u32 i = 0; i < kNoiseEntries; ++i) {
      u8 const* e = s7 + kNoiseEntriesAt + kNoiseEntryBytes * i;
      u32 mode;
      memcpy(&mode, e, 4);
      int const buffers = mode == 1 && imageFlow != nullptr
                              ? static_cast<CImageFlowVuno*>(imageFlow)->RequestMBNRBuffers(
                                    ch, r->frontEndOutputSize[0], r->frontEndOutputSize[1])
                              : 0;
      if (buffers != 0) {
        rc |= buffers;
        continue;
      }
      rc |= pc->MBNREnable(ch, mode, e[4] != 0, i);
      for (u32 k = 0; k < kNoiseLevels; ++k) rc |= pc->MBNRConfig(ch, e[5 + 2 * k], e[6 + 2 * k], (u8)k, i);
    }
    rc |= pc->RNFStrengthSet(ch, s7[0x42], strength ? 1u : 0u);
  }
  if (CICBase* ic = r->imageCapture) rc |= ic->SBSEnable(ch, sbs);
  if (pc != nullptr) {
    rc |= pc->SBSEnable(ch, sbs != 0);
    rc |= pc->OutputStreamEnable(ch, 0, true, 0);
  }
  return rc | CDSControllerVico::RawReprocessConfigurationUpdate(r, metadata, changed);
}
