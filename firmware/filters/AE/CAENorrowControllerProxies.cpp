// The exposure filter's own command proxies (ids 80-99) and the statistics
// pixel-filter table the host controller takes from it. The proxies of the
// base's ids are CAEBase's.
#include <string.h>

#include "filters/AE/CAENorrow.h"
#include "lumo/CIOObject.h"
#include "lumo/lumoMsg.h"

// Turns calls on the exposure filter into numbered commands: a proxy packs its arguments into a
// small byte payload and hands it, with the channel, to Post, Set32 or Get32. FDMeteringConfigSet
// instead builds its whole message by hand and sends it through CmdDetached. A null parameter
// block is refused with -1 before anything is sent, while the weight and flicker lists read as
// zeros when null. GetPixelFilterSeletionConfig sends nothing and returns a constant table.
int CAENorrow::DynamicSceneMeteringConfigSet(unsigned long ch, sCAESceneDynamicMeteringParams const* params,
                                             bool immediate) {
  if (params == nullptr) return -1;
  return Post(80, ch, immediate, params, 40);
}
int CAENorrow::DynamicSceneMeteringStart(unsigned long ch, bool immediate) { return Post(81, ch, immediate); }
int CAENorrow::DynamicSceneMeteringStop(unsigned long ch, bool immediate) { return Post(82, ch, immediate); }
// The payload carries the address of the weights, not the weights, so the table must stay valid
// until the command has been handled.
int CAENorrow::TileWeightsSet(unsigned long ch, u32 columns, u32 rows, u8 const* weights, bool immediate) {
  if (weights == nullptr) return -1;
  u8 d[16];
  u64 a = (u64)(uintptr_t)weights;
  memcpy(d, &columns, 4);
  memcpy(d + 4, &rows, 4);
  memcpy(d + 8, &a, 8);
  return Post(83, ch, immediate, d, 16);
}
int CAENorrow::MeteringModeSet(unsigned long ch, u32 mode, bool i) { return Set32(84, ch, mode, i); }
int CAENorrow::WindowWeightSet(unsigned long ch, u8 const* weights, bool immediate) {
  u8 d[4] = {};
  if (weights != nullptr) memcpy(d, weights, 4);
  return Post(85, ch, immediate, d, 4);
}
int CAENorrow::FlickerFreqSet(unsigned long ch, u32 status, u16 count, u32 const* frequencies, u16 const* a,
                              u16 const* b, bool immediate, bool apply) {
  // The payload has room for two entries per list: frequencies at 8 to 15, a at 16 to 19, b at 20
  // to 23, then the apply byte at 24. A larger count would run one list into the next.
  if (count > 2) return -1;
  u8 d[25] = {};
  memcpy(d, &status, 4);
  memcpy(d + 4, &count, 2);
  if (frequencies != nullptr) memcpy(d + 8, frequencies, 4u * count);
  if (a != nullptr) memcpy(d + 16, a, 2u * count);
  if (b != nullptr) memcpy(d + 20, b, 2u * count);
  d[24] = apply ? 1 : 0;
  return Post(86, ch, immediate, d, sizeof d);
}
int CAENorrow::MaxFrameRateGainLimitSet(unsigned long ch, u32 v, bool i) { return Set32(87, ch, v, i); }
int CAENorrow::MaxFrameRateGainLimitGet(unsigned long ch, u32* v) { return Get32(88, ch, v); }
int CAENorrow::TilesMatrixMetaDataEnable(unsigned long ch, u32 v) { return Set32(89, ch, v, true); }
int CAENorrow::BinningGainLuxThresholdSet(unsigned long ch, u32 a, u32 b) {
  u32 d[2] = {a, b};
  return Post(90, ch, 1, d, 8);
}
int CAENorrow::PseudoYWeightSet(unsigned long ch, u16 r, u16 g, u16 b) {
  u16 d[3] = {r, g, b};
  return Post(91, ch, 1, d, 6);
}

int CAENorrow::FDMeteringConfigSet(unsigned long ch, sCAEFDExposureParameters const* params, bool immediate) {
  if (params == nullptr) return -1;
  // Not waited for: the framework sends a copy of this command of its own,
  // so a second call while the first still waits in the mailbox neither
  // reuses nor overwrites the first one's message.
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  u64 channel = ch;
  memcpy(c.args, &channel, sizeof channel);
  c.args[8] = immediate ? 1 : 0;
  memcpy(c.args + 16, params, 24);
  // The low byte is 44 and the sequence number fills bits 8 to 23, wrapping after 65536 messages.
  // Sequence 5 gives 0x0400052C.
  c.header = (u32)((sequence++ << 8) & 0xFFFF00) | 0x04000000u | (4 + 16 + 24);
  c.id = 92;
  return CmdDetached(&c);
}
int CAENorrow::FDMeteringConfigGet(unsigned long ch, sCAEFDExposureParameters* params) {
  if (params == nullptr) return -1;
  // Just the pointer value travels, so the structure has to outlive the handling of the command.
  u64 a = (u64)(uintptr_t)params;
  return Post(93, ch, 1, &a, 8);
}
int CAENorrow::GainConvergenceNormalizationSet(unsigned long ch, u8 v) { return Post(94, ch, 1, &v, 1); }
int CAENorrow::GainConvergenceNormalizationGet(unsigned long ch, u8* v) {
  return Post(95, ch, 1, nullptr, 0, v, v != nullptr ? 1 : 0);
}
int CAENorrow::MaxDGSet(unsigned long ch, u32 gain) { return Set32(96, ch, gain, true); }
int CAENorrow::FlickerDetectionTuningParamsConfigure(unsigned long ch, void const* params) {
  if (params == nullptr) return -1;
  return Post(97, ch, 1, params, 12);
}
int CAENorrow::ContextSwitchTransitionPointSet(unsigned long ch, u32 point) { return Set32(98, ch, point, true); }
int CAENorrow::AeBodyDetectionSet(unsigned long ch, u8 on) { return Post(99, ch, 1, &on, 1); }

CAENorrow::sPixelFilterSelect const* CAENorrow::GetPixelFilterSeletionConfig(unsigned long, u32) {
  // Static, so the returned pointer stays valid after the call. Both arguments are ignored: any
  // channel gets the same nine rows.
  static sPixelFilterSelect const kTable[9] = {
      {{1, 1, 1, 1}}, {{1, 1, 1, 1}}, {{1, 1, 1, 1}}, {{1, 1, 1, 1}}, {{0, 0, 0, 0}},
      {{0, 0, 0, 0}}, {{0, 0, 0, 0}}, {{0, 0, 0, 0}}, {{0, 2, 1, 0}},
  };
  return kTable;
}
