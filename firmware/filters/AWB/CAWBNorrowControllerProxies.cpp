// The command proxies of the white-balance filter: each packs its
// arguments after the channel and the run-now word (always 1: they run at
// once), posts the command to the filter's task and waits for it. Pointer
// arguments stay valid because the caller waits.
#include <string.h>

#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "filters/AWB/CAWBNorrow.h"
#include "lumo/CIOObject.h"
#include "lumo/lumoMsg.h"

namespace {
// Turns typed setter and getter calls into fixed byte layouts that Send places at byte 16 of a
// command's argument block, behind the 64-bit channel at 0 and the run-now byte at 8. Small
// arguments travel by value, while counted tables and some single records travel as a 64-bit
// address. Getters take their reply from the same bytes, 16 onward, once the command is back.
// Offsets and sizes here are a contract with the command's handler, so both sides have to change
// together.
enum : u32 { kData = 16, kRunNow = 8 };

// Copies bytes instead of casting p, so off needs no alignment. The width written is sizeof(T),
// which is why callers name T explicitly; the offset is not checked against the buffer.
template <typename T>
void Put(u8* p, u32 off, T v) {
  memcpy(p + off, &v, sizeof v);
}
// Widens the address to 64 bits, so a pointer slot takes eight bytes whatever the platform's
// pointer size.
void PutPtr(u8* p, u32 off, void const* v) { Put<u64>(p, off, u64(uintptr_t(v))); }
}  // namespace

// Returns 0 or -1. Input and reply share one payload area, so a getter may pass the same variable
// as data and out. With copyAlways the payload is copied out even after a failed command; without
// it, out is left untouched on failure.
int CAWBNorrow::Send(i32 id, unsigned long ch, void const* data, unsigned size, void* out, unsigned outSize,
                     bool copyAlways) {
  // Both directions must fit behind the 16 leading bytes; otherwise nothing is posted and out is
  // not written.
  if (kData + size > LUMO_MSG_CMD_ARGS_MAX || kData + outSize > LUMO_MSG_CMD_ARGS_MAX) return -1;
  sCIOObjectCmd c;
  // Clearing the block keeps padding, the unused tail and the payload of a command without input
  // at zero instead of stack contents.
  memset(&c, 0, sizeof c);
  u64 const channel = ch;
  memcpy(c.args, &channel, sizeof channel);
  c.args[kRunNow] = 1;
  if (size != 0 && data != nullptr) memcpy(c.args + kData, data, size);
  // The message must span the larger of input and reply. The payload is rounded up to eight bytes:
  // 6 bytes of input give 4 + 16 + 8 = 28, and an 80-byte reply gives 100.
  unsigned const bytes = size > outSize ? size : outSize;
  c.header = lumoMsgHeader(LUMO_MSG_CMD, u32(sequence++), 4 + kData + ((bytes + 7) & ~7u));
  c.id = id;
  // The run-now byte doubles as the answer: it leaves as 1, and kRefused in it afterwards means
  // failure even though Cmd itself returned 0. The || binds tighter than the ?:, so either
  // condition yields -1.
  int rc = Cmd(&c, -1) != 0 || c.args[kRunNow] == C3ACmdQueues::kRefused ? -1 : 0;
  if (out != nullptr && outSize != 0 && (rc == 0 || copyAlways)) memcpy(out, c.args + kData, outSize);
  return rc;
}

namespace {
// Four u16 values, as the calibration commands carry them.
struct sFour {
  u16 v[4];
};
}  // namespace

// An array parameter is just a pointer, so the 8 states the length: four u16 values. Null returns
// -1 without posting anything.
int CAWBNorrow::SensorCalBiasSet(unsigned long ch, u16 const gains[4]) {
  return gains ? Send(kCmdSensorCalBiasSet, ch, gains, 8) : -1;
}
int CAWBNorrow::SensorCalBiasChannelSet(unsigned long ch, u16 const gains[4]) {
  return gains ? Send(kCmdSensorCalBiasChannelSet, ch, gains, 8) : -1;
}
int CAWBNorrow::SensorCalIdealChannelSet(unsigned long ch, u16 const ideal[4]) {
  return ideal ? Send(kCmdSensorCalIdealChannelSet, ch, ideal, 8) : -1;
}
int CAWBNorrow::MultiSensorColorCalAbsSet(unsigned long ch, u16 const pair[2], u16 const pair2[2]) {
  if (pair == nullptr || pair2 == nullptr) return -1;
  // Joins the two separate pairs into one contiguous block, pair in bytes 0-3 and pair2 in bytes
  // 4-7.
  sFour f = {{pair[0], pair[1], pair2[0], pair2[1]}};
  return Send(kCmdMultiSensorColorCalAbsSet, ch, &f, 8);
}
int CAWBNorrow::SensorClockFreqSet(unsigned long ch, u32 clock) { return Send(kCmdSensorClockFreqSet, ch, &clock, 4); }
// Does not go through Send directly: it repacks the three gains as an sBTRGB16 and hands them to
// the base class's method. The explicit CAWBBase:: selects that version.
int CAWBNorrow::GainsUnderFlashSet(unsigned long ch, u16 const gains[3], bool apply) {
  if (gains == nullptr) return -1;
  sBTRGB16 g = {gains[0], gains[1], gains[2]};
  return CAWBBase::GainsUnderFlashSet(ch, &g, apply);
}
int CAWBNorrow::CCMDesatThresholdSet(unsigned long ch, u16 a, u16 b, u16 c) {
  u16 const v[3] = {a, b, c};
  return Send(kCmdCCMDesatThresholdSet, ch, v, 6);
}
int CAWBNorrow::PFMixThresholdSet(unsigned long ch, u16 threshold, u16 mix) {
  u16 const v[2] = {threshold, mix};
  return Send(kCmdPFMixThresholdSet, ch, v, 4);
}
namespace {
// The switches travel as a full 32-bit word holding exactly 0 or 1, so the four bytes sent never
// depend on how a bool is stored.
u32 Bool(bool on) { return on ? 1 : 0; }
}  // namespace
int CAWBNorrow::FDAWBEnableSet(unsigned long ch, bool on) {
  u32 v = Bool(on);
  return Send(kCmdFDAWBEnableSet, ch, &v, 4);
}
int CAWBNorrow::SpatialCCMEnableSet(unsigned long ch, bool on) {
  u32 v = Bool(on);
  return Send(kCmdSpatialCCMEnableSet, ch, &v, 4);
}
int CAWBNorrow::FlickerAWBEnableSet(unsigned long ch, bool on) {
  u32 v = Bool(on);
  return Send(kCmdFlickerAWBEnableSet, ch, &v, 4);
}
int CAWBNorrow::UnlockWPEnableSet(unsigned long ch, bool on) {
  u32 v = Bool(on);
  return Send(kCmdUnlockWPEnableSet, ch, &v, 4);
}
int CAWBNorrow::TemporalCoherenceFilterSet(unsigned long ch, bool on) {
  u32 v = Bool(on);
  return Send(kCmdTemporalCoherenceFilterSet, ch, &v, 4);
}

namespace {
// n keys and n values into the command's two eight-word tables; more than
// eight would run past them and is refused.
bool Curve(u8 (&d)[68], u32 n, u32 const* x, u32 const* y) {
  // A zero count is valid even with null tables and sends an all-zero payload; a non-zero count
  // needs both tables.
  if (n > 8 || (n != 0 && (x == nullptr || y == nullptr))) return false;
  memset(d, 0, sizeof d);
  Put<u32>(d, 0, n);
  // The values start at 36 whatever n is, because the keys own all of bytes 4-35. With n = 3 the
  // keys fill 4-15 and the values 36-47, and the rest stays zero.
  if (n) memcpy(d + 4, x, n * 4), memcpy(d + 36, y, n * 4);
  return true;
}
}  // namespace
int CAWBNorrow::LowLightWPBlendingSet(unsigned long ch, u32 count, u32 const* keys, u32 const* values) {
  u8 d[68];
  return Curve(d, count, keys, values) ? Send(kCmdLowLightWPBlendingSet, ch, d, sizeof d) : -1;
}
int CAWBNorrow::CCMStrengthTuningTableSet(unsigned long ch, u32 count, u32 const* keys, u32 const* values) {
  u8 d[68];
  return Curve(d, count, keys, values) ? Send(kCmdCCMStrengthTuningTableSet, ch, d, sizeof d) : -1;
}
// The enable word is at 0 and the level at 4; bytes 6 and 7 are zero padding that completes the
// eight bytes sent.
int CAWBNorrow::CCMDesatForSkinEnableSet(unsigned long ch, bool enable, u16 level) {
  u8 d[8] = {};
  Put<u32>(d, 0, Bool(enable));
  Put<u16>(d, 4, level);
  return Send(kCmdCCMDesatForSkinEnableSet, ch, d, 8);
}

int CAWBNorrow::SchemeSet(unsigned long ch, eAWBScheme scheme) {
  u32 v = u32(scheme);
  return Send(kCmdSchemeSet, ch, &v, 4);
}
// The caller's current value is sent as the payload and copied back even on failure, so *scheme
// keeps its value if the command fails without changing the payload. With a null pointer the
// command still runs and the reply is dropped.
int CAWBNorrow::SchemeGet(unsigned long ch, eAWBScheme* scheme) {
  u32 v = scheme ? u32(*scheme) : 0;
  int rc = Send(kCmdSchemeGet, ch, &v, 4, &v, 4, true);
  if (scheme) *scheme = eAWBScheme(v);
  return rc;
}
int CAWBNorrow::RgbColorspaceSet(unsigned long ch, eAWBColorspace cs) {
  u32 v = u32(cs);
  return Send(kCmdRgbColorspaceSet, ch, &v, 4);
}
int CAWBNorrow::RgbColorspaceGet(unsigned long ch, eAWBColorspace* cs) {
  u32 v = cs ? u32(*cs) : 0;
  int rc = Send(kCmdRgbColorspaceGet, ch, &v, 4, &v, 4, true);
  if (cs) *cs = eAWBColorspace(v);
  return rc;
}
// Packs seven 32-bit words: status at 0, the chroma pair at 4 and 8, value at 12, then a, b and c
// at 16, 20 and 24. A null chroma leaves its pair at zero.
int CAWBNorrow::FlickerDetectionResultSet(unsigned long ch, eAWBFlickerDetectionStatus status, i32 const* chroma,
                                          i32 value, u32 a, u32 b, u32 c) {
  u8 d[28] = {};
  Put<u32>(d, 0, u32(status));
  if (chroma) Put<i32>(d, 4, chroma[0]), Put<i32>(d, 8, chroma[1]);
  Put<i32>(d, 12, value);
  Put<u32>(d, 16, a), Put<u32>(d, 20, b), Put<u32>(d, 24, c);
  return Send(kCmdFlickerDetectionResultSet, ch, d, sizeof d);
}

namespace {
// A count and a pointer to the caller's table.
struct sCounted {
  u8 d[16];
  // The count sits at 0, bytes 4-7 stay zero and the address is at 8. Only the address is sent, so
  // the table must stay unchanged in place until Send returns. A null table goes out as address 0
  // with its count as given.
  sCounted(u32 n, void const* p) {
    memset(d, 0, sizeof d);
    Put<u32>(d, 0, n);
    PutPtr(d, 8, p);
  }
};
}  // namespace
int CAWBNorrow::HistogramWeightSet(unsigned long ch, u8 count, sCIspCmdNorrowChAWBHistogramWeightEntry const* e) {
  sCounted c(count, e);
  return Send(kCmdHistogramWeightSet, ch, c.d, 16);
}
// Unlike the counted tables, the whole structure is copied into the message, so its size counts
// against the limit that Send checks.
int CAWBNorrow::CSCConfigUpdate(unsigned long ch, sFEStatCSCConfig const* config) {
  return config ? Send(kCmdCSCConfigUpdate, ch, config, sizeof *config) : -1;
}
int CAWBNorrow::CSC2ConfigUpdate(unsigned long ch, sFEStatCSC2Config const* config) {
  return config ? Send(kCmdCSC2ConfigUpdate, ch, config, sizeof *config) : -1;
}
int CAWBNorrow::ColorHistConfigUpdate(unsigned long ch, sFEStatColorHistConfig const* config) {
  return config ? Send(kCmdColorHistConfigUpdate, ch, config, sizeof *config) : -1;
}
int CAWBNorrow::ProjectionPointSet(unsigned long ch, u32 n, sCIspCmdNorrowChAWBProjectionPointEntry const* p) {
  sCounted c(n, p);
  return Send(kCmdProjectionPointSet, ch, c.d, 16);
}
int CAWBNorrow::DaylightProjectionPointSet(unsigned long ch, u32 n, sCIspCmdNorrowChAWBProjectionPointEntry const* p) {
  sCounted c(n, p);
  return Send(kCmdDaylightProjectionPointSet, ch, c.d, 16);
}
int CAWBNorrow::SnowSceneProjectionPointSet(unsigned long ch, u32 n, sCIspCmdNorrowChAWBProjectionPointEntry const* p) {
  sCounted c(n, p);
  return Send(kCmdSnowSceneProjectionPointSet, ch, c.d, 16);
}
int CAWBNorrow::HistogramXToCCTLutSet(unsigned long ch, u32 n, sCIspCmdNorrowChAWBHistogramXToCCTLutEntry const* r) {
  sCounted c(n, r);
  return Send(kCmdHistogramXToCCTLutSet, ch, c.d, 16);
}
int CAWBNorrow::PostTintParamSet(unsigned long ch, u32 n, sCIspCmdNorrowChAWBPostTintParamEntry const* e) {
  sCounted c(n, e);
  return Send(kCmdPostTintParamSet, ch, c.d, 16);
}
int CAWBNorrow::SkinToWhiteLutSet(unsigned long ch, u32 n, sCIspCmdNorrowChAWBSkinToWhiteLUTEntry const* rows) {
  sCounted c(n, rows);
  return Send(kCmdSkinToWhiteLutSet, ch, c.d, 16);
}
int CAWBNorrow::SlaveCameraListColorMatchingModelSet(
    unsigned long ch, u32 n, sCIspCmdNorrowChAWBSlaveCameraListColorMatchingModelSetEntry const* list) {
  sCounted c(n, list);
  return Send(kCmdSlaveCameraListColorMatchingModelSet, ch, c.d, 16);
}
// Sends six addresses and no coefficients: table k has its slot at byte 8 * k, so t3 is at 24. The
// tables' lengths are not part of the message.
int CAWBNorrow::CCM2DCoefficientSet(unsigned long ch, i16 const* t0, i16 const* t1, i16 const* t2, i16 const* t3,
                                    i16 const* t4, i16 const* t5) {
  u8 d[48];
  i16 const* t[6] = {t0, t1, t2, t3, t4, t5};
  for (u32 k = 0; k < 6; ++k) PutPtr(d, 8 * k, t[k]);
  return Send(kCmdCCM2DCoefficientSet, ch, d, sizeof d);
}
// Reads into a local first, so a failed command leaves the caller's three values as they were.
// Each pointer may be null if that gain is not wanted.
int CAWBNorrow::PreCCMGainGet(unsigned long ch, u32* r, u32* g, u32* b) {
  u32 v[3] = {};
  int rc = Send(kCmdPreCCMGainGet, ch, nullptr, 0, v, sizeof v);
  if (rc == 0) {
    if (r) *r = v[0];
    if (g) *g = v[1];
    if (b) *b = v[2];
  }
  return rc;
}
// On success ccm receives nine i32 values, so it must have room for 36 bytes.
int CAWBNorrow::CCMGet(unsigned long ch, i32* ccm) {
  i32 m[9] = {};
  int rc = Send(kCmdCCMGet, ch, nullptr, 0, m, sizeof m);
  if (rc == 0 && ccm) memcpy(ccm, m, sizeof m);
  return rc;
}
// The literal sizes of this and the next five setters are in bytes and fix how much is read from
// the bare pointer: 6 is three u16, 18 is nine i16, 26 is thirteen u16. A shorter array would be
// read past its end.
int CAWBNorrow::MixLightingXLocSet(unsigned long ch, u16 const* t) {
  return t ? Send(kCmdMixLightingXLocSet, ch, t, 6) : -1;
}
int CAWBNorrow::MixLightingCCMSet(unsigned long ch, i16 const* m) {
  return m ? Send(kCmdMixLightingCCMSet, ch, m, 18) : -1;
}
int CAWBNorrow::TileStatsYThresholdSet(unsigned long ch, u16 const* t) {
  return t ? Send(kCmdTileStatsYThresholdSet, ch, t, 4) : -1;
}
int CAWBNorrow::RatioSpace2ndGainThresholdSet(unsigned long ch, u16 const* t) {
  return t ? Send(kCmdRatioSpace2ndGainThresholdSet, ch, t, 4) : -1;
}
int CAWBNorrow::HistogramTrimFilterVSet(unsigned long ch, u16 const* t) {
  return t ? Send(kCmdHistogramTrimFilterVSet, ch, t, 26) : -1;
}
int CAWBNorrow::HistogramTrimFilterHSet(unsigned long ch, u16 const* t) {
  return t ? Send(kCmdHistogramTrimFilterHSet, ch, t, 6) : -1;
}
// Sends the address of the profile, not its contents as the trim filter setters above do, so a
// null pointer is posted as 0 instead of being refused.
int CAWBNorrow::HistogramTrimScaleProfileSet(unsigned long ch, u16 const* t) {
  u8 d[8];
  PutPtr(d, 0, t);
  return Send(kCmdHistogramTrimScaleProfileSet, ch, d, 8);
}
int CAWBNorrow::CCMLuxClipSet(unsigned long ch, u16 clip) { return Send(kCmdCCMLuxClipSet, ch, &clip, 2); }
// The 80-byte reply holds two u32 at 0 and 4, then two matrices of nine i32 at 8 and 44 (8 + 36 =
// 44, 44 + 36 = 80). Each output is optional, and none is written on failure.
int CAWBNorrow::CalibrationMatrixGet(unsigned long ch, u32* cct1, u32* cct2, i32* m1, i32* m2) {
  u8 d[80] = {};
  int rc = Send(kCmdCalibrationMatrixGet, ch, nullptr, 0, d, sizeof d);
  if (rc == 0) {
    if (cct1) memcpy(cct1, d, 4);
    if (cct2) memcpy(cct2, d + 4, 4);
    if (m1) memcpy(m1, d + 8, 36);
    if (m2) memcpy(m2, d + 44, 36);
  }
  return rc;
}
// The eight bytes sent are the record's address, as in the two slave-camera setters below; the
// record itself stays with the caller.
int CAWBNorrow::FlashProjectionConfigSet(unsigned long ch, sCIspCmdNorrowChAWBFlashProjectionConfigSetEntry const* e) {
  u8 d[8];
  PutPtr(d, 0, e);
  return Send(kCmdFlashProjectionConfigSet, ch, d, 8);
}
int CAWBNorrow::SlaveCameraColorMatchingModelSet(unsigned long ch,
                                                 sCIspCmdNorrowChAWBSlaveCameraColorMatchingModelSetEntry const* m) {
  u8 d[8];
  PutPtr(d, 0, m);
  return Send(kCmdSlaveCameraColorMatchingModelSet, ch, d, 8);
}
int CAWBNorrow::SlaveCameraColorConfigSet(unsigned long ch,
                                          sCIspCmdNorrowChAWBSlaveCameraColorConfigSetEntry const* c) {
  u8 d[8];
  PutPtr(d, 0, c);
  return Send(kCmdSlaveCameraColorConfigSet, ch, d, 8);
}
int CAWBNorrow::SetFileVersionUpdate(unsigned long ch, u32 a, u32 b) {
  u32 const v[2] = {a, b};
  return Send(kCmdSetFileVersionUpdate, ch, v, 8);
}
int CAWBNorrow::StableGet(unsigned long ch, u8* stable) {
  u8 v = stable ? *stable : 0;
  int rc = Send(kCmdStableGet, ch, nullptr, 0, &v, 1, true);
  if (stable) *stable = v;
  return rc;
}
// Adapter for callers with narrower, untyped arguments. It widens them and forwards to the
// overload above, whose parameter types the casts match, so the call does not come back here.
int CAWBNorrow::FlickerDetectionResultSet(unsigned long ch, u8 status, void const* values, u32 word, u16 a, u16 b,
                                          u16 c) {
  i32 chroma[2] = {0, 0};
  // The source is untyped, so its eight bytes are copied instead of being read through an i32
  // pointer that might be misaligned. Null sends a zero pair.
  if (values != nullptr) memcpy(chroma, values, sizeof chroma);
  return FlickerDetectionResultSet(ch, eAWBFlickerDetectionStatus(status), chroma, i32(word), u32(a), u32(b), u32(c));
}
