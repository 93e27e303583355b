/*
 * Drives the PRE, TME and NORM stages of one channel's face-detection engine through memory-mapped
 * registers. The picture, crop and output sizes are kept in the driver and written to the selected
 * register bank, so they can be written again after a bank change. The crop has to be set before
 * the PRE output sizes, since these derive from it, and the map sizes and addresses derive from
 * the output sizes in turn. A NORM request runs from path choice through layout and descriptors to
 * the start, and its layout depends on the configuration NormInit kept. TME set-up compares its
 * records with the driver's copies and skips what the engine already holds.
 */
#include "filters/BE/CNHFD1p4Drv.h"

#include <rtxcapi.h>
#include <string.h>

#include "lumo/CLogger.h"
#include "lumo/lumoException.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/lumoRegs.h"

// Indexed by channel: a constructor enters its driver and the destructor takes it out again.
CNHFD1p4Drv* CNHFD1p4Drv::inst[CNHFD1p4Drv::kChannels] = {};

namespace {
// Rounds up to a multiple of 64: 1280 stays 1280, 1281 becomes 1344.
u32 A64(u32 v) { return (v + 63) & ~63u; }
u32 Min(u32 a, u32 b) { return a < b ? a : b; }
// Lets callers pass null for a size they do not need.
void Put(u32* out, u32 v) {
  if (out != nullptr) *out = v;
}
// Evens x and width, then raises small crops: x 101 and width 51 become 100 and 64. y and height
// are not evened. SetInputPictureSize and GetActualMapSize both go through here, so the predicted
// sizes match the configured ones.
sBTRect Normalised(sBTRect c) {
  c.x &= ~1u;
  c.width &= ~1u;
  if (c.width < 64) c.width = 64;
  if (c.height < 64) c.height = 64;
  return c;
}
// PRE output sizes for a crop width: output 1 at most 1280 wide (multiple
// of 8) in the asked aspect, output 2 up to twice as wide and at most 2560
// (multiple of 64) in output 1's aspect.
void OutputSizes(u32 cropWidth, u32 w, u32 h, u32 w2, u32* o1w, u32* o1h, u32* o2w, u32* o2h) {
  // For a crop 1920 wide, an asked 1920 x 1080 and w2 3840, output 1 is 1280 x 720 and output 2 is
  // 1920 x 1080.
  u32 const a = Min(cropWidth, w);
  *o1w = a >= 1280 ? 1280 : a & ~7u;
  *o1h = w != 0 ? Min((*o1w * h / w) & ~3u, 1280) : 0;
  // Output 2 is bounded by the crop width as well, so neither output is wider than the crop.
  u32 const b = Min(cropWidth, w2);
  *o2w = Min(2 * *o1w, b >= 2560 ? 2560 : b & ~1u) & ~63u;
  *o2h = *o1w != 0 ? (*o1h * *o2w / *o1w) & ~1u : 0;
}
}  // namespace

// Each window holds two banks, the second one bank size after the first; swap exchanges their
// numbers in both windows. Bank 0 is selected at first, which with swap is the upper half.
CNHFDDrv::CNHFDDrv(char const* name, CObject* parent, u64 a, u32 sizeA, u64 b, u32 sizeB, bool swap)
    : CObject(name, parent), windowA(a), windowB(b) {
  bankA[swap ? 1 : 0] = a;
  bankA[swap ? 0 : 1] = a + sizeA;
  bankB[swap ? 1 : 0] = b;
  bankB[swap ? 0 : 1] = b + sizeB;
  selA = bankA[0];
  selB = bankB[0];
}

// Only moves the addresses that later banked writes use; no register is written. Sizes set before
// stay in the former bank until ConfigInputPictureSize and ConfigPREOutputSize write them again.
// An out-of-range number keeps the current selection.
void CNHFDDrv::RegisterBankSelect(u32 b) {
  if (b > 1) {
    LUMO_ERR("%s: register bank %u out of range\n", Name(), b);
    return;
  }
  bank = b;
  selA = bankA[b];
  selB = bankB[b];
}

// Reads the pending bits at 0x18004 and writes those same bits to 0x1800C. With keepPRE the bits
// of 0x1103 stay pending and are missing from the result too, so that ClearPREStatus can deal with
// them separately.
u32 CNHFDDrv::ClearInterruptStatusBitsVuno(u32* status, bool keepPRE) {
  u32 s = lumoRegRead32(windowA + 0x18004);
  if (keepPRE) s &= ~0x1103u;
  lumoRegWrite32(windowA + 0x1800C, s);
  if (status != nullptr) *status = s;
  return s;
}

void CNHFDDrv::ClearPREStatus() {
  u32 const s = lumoRegRead32(windowA + 0x18004) & 0x1103u;
  if (s != 0) lumoRegWrite32(windowA + 0x1800C, s);
}

CNHFD1p4Drv::CNHFD1p4Drv(char const* name, CObject* parent, u64 a, u32 sizeA, u64 b, u32 sizeB, bool swap, u32 ch)
    : CNHFDDrv(name, parent, a, sizeA, b, sizeB, swap), channel(ch) {
  if (ch >= kChannels) {
    LUMO_ERR("%s: channel %u out of range\n", Name(), ch);
    return;
  }
  // A second driver for the same channel takes over the entry.
  inst[ch] = this;
}

// The channel test comes first because a refused channel would index past the table. The entry is
// cleared only if it is still this driver's, so a newer driver on the channel stays registered.
CNHFD1p4Drv::~CNHFD1p4Drv() {
  if (channel < kChannels && inst[channel] == this) inst[channel] = nullptr;
}

// Keeps the low 31 bits and adds the physical base, so 0x80001000 becomes the base plus 0x1000.
u32 CNHFD1p4Drv::EngineAddress(u64 address) { return u32((address & 0x7FFFFFFFull) + bsp_physical_base_get()); }
u32 CNHFD1p4Drv::Rd(u64 address) { return lumoRegRead32(address); }
void CNHFD1p4Drv::Wr(u64 address, u32 value) { lumoRegWrite32(address, value); }

// A stage whose busy bit never clears would hold the filter's task for
// ever: the wait is bounded and the caller told.
bool CNHFD1p4Drv::WaitIdle(u64 enable) {
  TICKS const limit = rtxc_timer_convert_ms_to_ticks(kBusyWaitMs);
  // Bit 1 is read before the first delay, so an idle stage costs no wait. Each pass sleeps one
  // tick, which needs a task context, and the register is read once more after the last delay.
  for (TICKS waited = 0; Rd(enable) & 2; ++waited) {
    if (waited >= limit) {
      LUMO_ERR("%s: engine busy bit at %#llx stuck\n", Name(), (unsigned long long)(enable - windowA));
      return false;
    }
    KS_delay(0, 1);
  }
  return true;
}

// Bit 1 of an enable register requests the reset and reads back as busy. All three requests go out
// before the first wait, so the stages stop in parallel.
int CNHFD1p4Drv::Reset() {
  u64 const enables[3] = {windowA + 0x1703C, windowA + 0x124, windowA + 0x16070};
  for (u64 e : enables) Field(e, 2, 2);
  bool idle = true;
  // WaitIdle stands on the left of the && so that the remaining stages are still waited for after
  // one has timed out.
  for (u64 e : enables) idle = WaitIdle(e) && idle;
  // Done only after the waits, so that status bits raised while the stages were stopping are
  // cleared as well.
  Wr(windowA + 0x1800C, Rd(windowA + 0x18004));
  return idle ? 0 : -1;
}

int CNHFD1p4Drv::NORMReset() {
  Field(windowA + 0x16070, 2, 2);
  return WaitIdle(windowA + 0x16070) ? 0 : -1;
}

int CNHFD1p4Drv::PREReset() {
  Field(windowA + 0x1703C, 2, 2);
  return WaitIdle(windowA + 0x1703C) ? 0 : -1;
}

u32 CNHFD1p4Drv::GetErrorStat() { return Rd(windowA + 0x18018); }
void CNHFD1p4Drv::ClearErrorStat() { Wr(windowA + 0x18018, 0); }

// ---- input and PRE ----

void CNHFD1p4Drv::SetInputPictureSize(u16 width, u16 height, sBTRect c) {
  inputWidth = width;
  inputHeight = height;
  crop = Normalised(c);
  ConfigInputPictureSize();
}

void CNHFD1p4Drv::ConfigInputPictureSize() {
  // The upper half is the last coordinate, not the width: x 100 and width 640 give 100 and 739,
  // the word 0x02E30064.
  u32 const x = (crop.x & 0x1FFF) | ((crop.x + crop.width - 1) & 0x1FFF) << 16;
  u32 const y = (crop.y & 0x1FFF) | ((crop.y + crop.height - 1) & 0x1FFF) << 16;
  Wr(selA + 0x1E104, (inputWidth & 0x1FFF) | (inputHeight & 0x1FFF) << 16);
  Wr(selA + 0x1E000, x);
  Wr(selA + 0x1E004, y);
  Wr(selA + 0x1E008, 0);
  // The same crop again 0x28 bytes further on, the distance between the two scalers in
  // ConfigPREOutputSize: both outputs are made from one crop.
  Wr(selA + 0x1E028, x);
  Wr(selA + 0x1E02C, y);
  Wr(selA + 0x1E030, 0);
}

// Hands back the sizes really used, which can be smaller than those asked for. The second height
// is ignored, as output 2 follows output 1's aspect.
void CNHFD1p4Drv::SetPREOutputSize(u16 w, u16 h, u16 w2, u16, u32* w1Out, u32* h1Out, u32* w2Out, u32* h2Out) {
  OutputSizes(crop.width, w, h, w2, &out1Width, &out1Height, &out2Width, &out2Height);
  Put(w1Out, out1Width);
  Put(h1Out, out1Height);
  Put(w2Out, out2Width);
  Put(h2Out, out2Height);
  ConfigPREOutputSize();
}

// The sizes SetPREOutputSize would choose for this crop, found without touching the driver's state
// or a register.
void CNHFD1p4Drv::GetActualMapSize(u16, u16, sBTRect c, u16 w, u16 h, u16 w2, u16, u32* w1Out, u32* h1Out, u32* w2Out,
                                   u32* h2Out) {
  u32 o[4];
  OutputSizes(Normalised(c).width, w, h, w2, &o[0], &o[1], &o[2], &o[3]);
  Put(w1Out, o[0]);
  Put(h1Out, o[1]);
  Put(w2Out, o[2]);
  Put(h2Out, o[3]);
}

void CNHFD1p4Drv::ConfigPREOutputSize() {
  // Steps and inverse steps are 0 while their divisor is (no crop or no
  // output set yet).
  auto step = [](u32 from, u32 to) { return to != 0 ? (from * 64 / to) & 0xFFF : 0; };
  // From 1920 to 1280 the step is 96 (1.5 in 1/64) and the inverse 10922 (2/3 in 1/16384). At
  // equal sizes the inverse, 16384, is masked to 0 and the equal-size bit of the scaler's first
  // word is set instead.
  auto inverse = [](u32 to, u32 from) { return from != 0 ? ((to << 14) / from) & 0x3FFF : 0; };
  // Output 2 comes first, at the lower address. Its size fields are 12 bits wide for up to 2560,
  // output 1's are 11 bits for up to 1280.
  struct {
    u32 base, width, height, sizeMask, on;
  } const scalers[2] = {{0x1E00C, out2Width, out2Height, 0xFFF, 1}, {0x1E034, out1Width, out1Height, 0x7FF, 0}};
  for (auto const& s : scalers) {
    u64 const r = selA + s.base;
    Wr(r, s.on | u32(crop.width == s.width) << 1 | u32(crop.height == s.height) << 2);
    Wr(r + 0x4, step(crop.width, s.width) | step(crop.height, s.height) << 16);
    Wr(r + 0x8, inverse(s.width, crop.width) | inverse(s.height, crop.height) << 16);
    Wr(r + 0xC, (s.width & s.sizeMask) | (s.height & s.sizeMask) << 16);
    Wr(r + 0x18, 1);
  }
}

// The sum follows the layout of ComputePREMapsAddr: 1280 x 720 and 1920 x 1080 give 4611072 bytes.
// It has no room for moving an unaligned base, so the buffer should start on a 64-byte boundary.
u32 CNHFD1p4Drv::PREMapBytes(u32 w1, u32 h1, u32 w2, u32 h2) {
  return A64(w1 * h1) + A64(w1) * h1 + w2 * h2 + A64(w1 * h1 / 4) + ((A64(w1 / 2) * h1 + 126) & ~127u) + 3072;
}

u32 CNHFD1p4Drv::GetPREMapSize() { return PREMapBytes(out1Width, out1Height, out2Width, out2Height); }

// Lays the maps out in the order 0, 1, 2, 4, 5, 6, 3, each on a 64-byte boundary. For 1280 x 720
// the offsets are 0, 921600, 1152000, 1382400, 1612800, 2534400 and 2537472. The output sizes must
// be set first.
void CNHFD1p4Drv::ComputePREMapsAddr(u64* out, u64 base) {
  if (out == nullptr) return;
  u64 const w1 = out1Width, h1 = out1Height, mask = ~63ull;
  u64 const q = A64(out1Width / 2) * h1 / 2 + 63;
  u64 m[7];
  m[0] = (base + 63) & mask;
  m[1] = m[0] + A64(out1Width) * h1;
  m[2] = (m[1] + q) & mask;
  m[4] = (m[2] + q) & mask;
  m[5] = (m[4] + w1 * h1 / 4 + 63) & mask;
  m[6] = (m[5] + w1 * h1 + 63) & mask;
  // Map 6 takes 3072 bytes; the other 63 round up to the boundary. Map 3 is last and takes output
  // 2's bytes.
  m[3] = (m[6] + 3135) & mask;
  for (int i = 0; i < 7; ++i) out[i] = m[i];
}

// The registers do not follow the map numbering. The pitches come from the current output 1 width,
// so the addresses must have been computed for that same size.
void CNHFD1p4Drv::SetPREMapWriteAddress(u64 const* m) {
  if (m == nullptr) return;
  Wr(selB + 0x300, EngineAddress(m[0]));
  Wr(selB + 0x304, EngineAddress(m[4]));
  Wr(selB + 0x308, EngineAddress(m[1]));
  Wr(selB + 0x30C, A64(out1Width));
  Wr(selB + 0x310, A64(out1Width / 2));
  Wr(selB + 0x314, A64(out1Width / 2));
  Wr(selB + 0x318, EngineAddress(m[2]));
  Wr(selB + 0x31C, EngineAddress(m[5]));
  Wr(selB + 0x320, EngineAddress(m[6]));
  Wr(selB + 0x324, EngineAddress(m[3]));
}

void CNHFD1p4Drv::SetInputPictureFormat(u32 f) {
  // Per format: the code of the banked format register, then the fixed
  // one's (-1: left as it is).
  static constexpr s8 kCodes[9][2] = {{1, -1}, {0, -1}, {2, -1}, {1, 1}, {1, 3}, {1, 0}, {0, 3}, {0, 0}, {2, 0}};
  // An unknown format leaves both registers as they were.
  if (f >= 9) return;
  Field(selA + 0x1E100, 3, u32(kCodes[f][0]));
  if (kCodes[f][1] >= 0) Field(windowA + 0x17004, 3, u32(kCodes[f][1]));
}

void CNHFD1p4Drv::SetInputPictureStride(u16 a, u16 b, u16 c) {
  Wr(windowA + 0x17008, u32(a) << 16);
  Wr(windowA + 0x1700C, b | u32(c) << 16);
}

void CNHFD1p4Drv::SetReadDMAAddress(u64 a, u64 b, u64 c) {
  Wr(windowA + 0x17014, EngineAddress(a));
  Wr(windowA + 0x17018, EngineAddress(b));
  Wr(windowA + 0x1701C, EngineAddress(c));
}

void CNHFD1p4Drv::SetUVAlignment(u8 a, u8 b, u8 c) { Wr(selA + 0x1E108, (a & 1u) | (b & 1u) << 1 | (c & 1u) << 2); }
// Any nonzero mode sets bit 1; bit 0, the playback go, is left alone.
void CNHFD1p4Drv::SetInputStreamingMode(u32 mode) { Field(windowA + 0x17034, 2, mode != 0 ? 2 : 0); }
void CNHFD1p4Drv::PlayBackModeGo() { Field(windowA + 0x17034, 1, 1); }
void CNHFD1p4Drv::PlayBackModeStop() { Field(windowA + 0x17034, 1, 0); }
void CNHFD1p4Drv::PREBlockEnable(bool on) { Field(windowA + 0x1703C, 1, on); }
void CNHFD1p4Drv::SetCoefK(u8 k) { Field(selA + 0x1E050, 0xFF, k); }

void CNHFD1p4Drv::PREInit(u8 const* scan) {
  if (scan == nullptr) {
    LUMO_ERR("%s: no scan parameters\n", Name());
    return;
  }
  u32 word;
  // Copied because a byte pointer need not be aligned for a u32 read.
  memcpy(&word, scan + 112, 4);
  Wr(windowA + 0x17010, 0x20010);
  // The 19-bit coefficient goes to bits 8-26 and 7 to bits 27-29: 0x12345 gives 0x39234500. The
  // low byte belongs to SetCoefK and is kept.
  Field(selA + 0x1E050, 0x3FFFFF00u, (word & 0x7FFFF) << 8 | 7u << 27);
  ConfigPREOutputSize();
}

u32 CNHFD1p4Drv::GetFVAR() { return Rd(windowA + 0x17020); }

// ---- TME ----

void CNHFD1p4Drv::SetTMEReadAddress(u64 address) { Wr(windowA + 0x000, EngineAddress(address)); }
void CNHFD1p4Drv::SetTMEMapWriteAddress(u64 address) { Wr(windowB + 0x200, EngineAddress(address)); }

// Width and height are 11-bit fields, so 2047 is the largest size that passes unchanged.
void CNHFD1p4Drv::SetTMEInputSize(u16 width, u16 height, u16 stride) {
  Wr(windowA + 0x028, (width & 0x7FFu) | u32(height & 0x7FF) << 16);
  Wr(windowA + 0x008, stride);
}

void CNHFD1p4Drv::TMEBlockEnable(bool on) { Field(windowA + 0x124, 1, on); }

// TMEStageDescriptors writes the same five bits from the stage kinds, so a choice made here lasts
// only until the descriptors are next written.
void CNHFD1p4Drv::TMETMMEnable(bool a, bool b, bool c, bool d, bool e) {
  Field(windowA + 0x010, 0x1Fu << 19, (u32(a) | u32(b) << 1 | u32(c) << 2 | u32(d) << 3 | u32(e) << 4) << 19);
}

// A full TMESetup puts all six limits back to 512, so other limits have to be set after it.
void CNHFD1p4Drv::SetTMMMaxFaces(u16 const* limits) {
  if (limits == nullptr) return;
  for (u32 i = 0; i < 6; ++i) Wr(windowA + 0x0E0 + 4 * i, limits[i] & 0xFFFu);
}

void CNHFD1p4Drv::GetTMEFaceCount(u32* out) {
  if (out == nullptr) return;
  for (u32 i = 0; i < 6; ++i) out[i] = Rd(windowA + 0x0F8 + 4 * i) & 0xFFF;
}

u32 CNHFD1p4Drv::GetTMEStat() { return Rd(windowA + 0x110); }

// Takes back the 1 that TMEClear leaves in 0x01C before the stage is enabled.
void CNHFD1p4Drv::TMEStart() {
  Wr(windowA + 0x01C, 0);
  Field(windowA + 0x124, 1, 1);
}

// The copies stand for what the engine holds. Once they are dropped, the next TMESetup takes the
// full path.
void CNHFD1p4Drv::ForgetTME() {
  memset(cascades, 0, sizeof cascades);
  memset(lutPointers, 0, sizeof lutPointers);
  tmeInitialised = false;
}

// A timeout of the wait is only logged, as there is no result to carry it.
void CNHFD1p4Drv::TMEClear() {
  Wr(windowA + 0x01C, 1);
  ForgetTME();
  WaitIdle(windowA + 0x124);
}

void CNHFD1p4Drv::ParamReset() { ForgetTME(); }

// ---- NORM ----

void CNHFD1p4Drv::NormInit(u32 const* cfg) {
  if (cfg == nullptr) return;
  // Byte 0 is taken as it is, bytes 1 and 2 must be 1, 2 or 4, and byte 3 at most 5. Otherwise the
  // former configuration stays in force.
  u32 const b0 = cfg[0] & 0xFF, b1 = cfg[0] >> 8 & 0xFF, b2 = cfg[0] >> 16 & 0xFF, b3 = cfg[0] >> 24;
  auto scaleCode = [](u32 b) { return b == 1 || b == 2 || b == 4; };
  if (!scaleCode(b1) || !scaleCode(b2) || b3 > 5) return;
  // The scale codes 1, 2 and 4 become 0, 1 and 2, and byte 3 becomes a single bit: 0x03020401
  // gives 0x04010201.
  u32 word = b0 | (b1 == 2 ? 0x100u : b1 == 4 ? 0x200u : 0) | (b2 == 2 ? 0x10000u : b2 == 4 ? 0x20000u : 0);
  if (b3 != 0) word |= (1u << (b3 - 1)) << 24;
  // Kept for NormAllocRequest, which sizes the map of flag bits 7-8 from these codes.
  normConfig = word;
  Wr(windowA + 0x16014, word);
  for (u32 i = 0; i < 8; ++i) Wr(windowA + 0x16018 + 4 * i, cfg[1 + i] & 0xFFFFFF);
  Wr(windowA + 0x16038, ~0xFFF7FFu);
  // The mask covers bits 14-17 too, which ConfigNORMAXIGenCache sets, and clears them: the cache
  // setting has to follow this call.
  Field(windowA + 0x16068, 0x1FFFFF, 0x210A);
}

void CNHFD1p4Drv::NORMBlockEnable(bool on) { Field(windowA + 0x16070, 1, on); }

// Returns 1 for the copy path, 2 when a map of flag bits 2-8 is asked for, otherwise 0.
u32 CNHFD1p4Drv::NormGetPath(sNhipBatch const* batch, sNhipRoi const* rois, u32 stride) {
  if (batch == nullptr) return 0;
  u32 const s = batch->patchSize, flags = batch->flags;
  if ((flags & 3) == 0) {
    // The copy path needs an empty batch, or regions that are all unrotated, at (0, 0) and of
    // scale 256 (s + 1), which is 8448 for a patch of 32. Null regions rule it out for a batch
    // that is not empty.
    bool trivial = batch->count == 0;
    if (!trivial && rois != nullptr && s == stride && batch->count <= kMaxRegions) {
      trivial = true;
      for (u32 i = 0; i < batch->count && trivial; ++i)
        trivial = (rois[i].angle & 0x1FFF) == 0 && rois[i].x == 0 && rois[i].y == 0 && rois[i].scale == (s << 8) + 256;
    }
    if (trivial) return 1;
  }
  return (flags & 0x1FC) != 0 ? 2 : 0;
}

int CNHFD1p4Drv::NormAllocRequest(u32 s, u32 flags, u32 path, u32 n, _NHIP_NORM_REQ* e) {
  if (e == nullptr || s < 8 || s > 64 || n == 0 || n > kMaxRegions) return -2;
  // Side of the map of flag bits 7-8 for a configuration code.
  auto side = [s](u32 code) { return code == 1 ? (s - 2) / 2 - 1 : code == 2 ? (s - 2) / 4 : s - 5; };
  // For a patch of 32 the sides are 27, 14 and 7 for codes 0, 1 and 2. The lower patch limit of 8
  // keeps these subtractions above 0.
  u32 const d1 = side(normConfig >> 8 & 3), d2 = side(normConfig >> 16 & 3);
  u32 const s2 = s * s, t2 = (s - 2) * (s - 2);
  // Sizes of the maps in table order (flag bits 0, 2, 3, 4, 5, 6, 7-8, 1)
  // and in layout order.
  u32 const bitOf[8] = {0, 2, 3, 4, 5, 6, 7, 1};
  // The map of flag bits 7-8 is the one size not rounded to 64. It is laid out last, so no other
  // map starts at an unaligned offset.
  u32 const size[8] = {A64(s2 * n),     A64(s2 * n), A64(4 * s2 * n), A64(4 * s2 * n),
                       A64(2 * t2 * n), A64(t2 * n), 8 * d1 * d2 * n, 64 * n};
  u32 const layout[8] = {0, 7, 1, 2, 3, 4, 5, 6};  // table slots in layout order
  // Offset 0 is reserved for map 0. For the other maps 0 means not asked for, which is how
  // NormStart reads it. With flags 5, patch 32 and 10 regions, map 0 is at 0, map 1 at 10240 and
  // the size is 20480.
  u32 offset = (flags & 1) ? 0 : 64;
  for (u64& m : e->maps) m = 0;
  for (u32 slot : layout) {
    u32 const bit = bitOf[slot];
    bool const asked = bit == 7 ? (flags & 0x180) != 0 : (flags >> bit & 1) != 0;
    if (!asked) continue;
    e->maps[slot] = offset;
    offset += size[slot];
  }
  e->laidOut = 0;
  // Bit 0 stays clear here; NormStart adds it to start the run. Flags 5, path 2 and 10 regions
  // give 0x100A4.
  e->mode = (flags & 1) << 16 | (path & 3) << 1 | (flags >> 8 & 1) << 17 | n << 4;
  e->size = A64(offset);
  return 0;
}

int CNHFD1p4Drv::NormConvertROIs(sNhipBatch const* batch, sNhipRoi const* rois, u32 stride, u64 source, u32 path,
                                 u8* area) {
  if (batch == nullptr || rois == nullptr || area == nullptr) return -2;
  u32 const s = batch->patchSize, n = batch->count, flags = batch->flags & 0x1FF;
  if (s < 8 || s > 64 || n < 1 || n > kMaxRegions || flags == 0) return -2;
  if ((flags & 0x1FC) != 0 && batch->lut == 0) return -2;
  // The doubled borders must leave at least one pixel: for a patch of 32 they may add up to 15,
  // since 16 would need 33.
  if (flags & 2)
    for (u32 i = 0; i < n; ++i)
      if (2 * (u32(rois[i].border0) + rois[i].border1) + 1 > s) return -2;
  // The area is a request entry's: descriptors beyond its 640 bytes would
  // be written past it.
  if (n * (path == 1 ? 8 : 32) > sizeof(_NHIP_NORM_REQ::descriptorArea)) {
    // Reached from 81 regions on the copy path and from 21 on the others.
    LUMO_ERR("%s: %u regions do not fit the descriptor area\n", Name(), n);
    return -2;
  }
  if (path == 1) {
    u32* w = reinterpret_cast<u32*>(area);
    for (u32 i = 0; i < n; ++i) {
      w[2 * i] = EngineAddress(source);
      w[2 * i + 1] = s;
    }
    return 0;
  }
  for (u32 i = 0; i < n; ++i) RegionDescriptor(rois[i], s, stride, source, reinterpret_cast<u32*>(area + 32 * i));
  // The engine fetches the descriptors from memory, so the words must have left the cache before
  // NormStart.
  lumoCacheClean(area, 32 * n);
  return 0;
}

namespace {
// 8192 sin(x pi / 32768) for x in 0..8192 (an eighth turn), odd polynomial.
s64 SinPoly(s64 x) {
  // x2 is scaled down by 16384 at each use to stay in integers. For x = 8192 the result is 5792,
  // which is 8192 sin 45 degrees.
  s64 const x2 = x * x / 16384;
  return x * (25718 - (10477 - 1142 * x2 / 16384) * x2 / 16384) / 32768;
}
s64 Clamp16(s64 v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }
}  // namespace

void CNHFD1p4Drv::RegionDescriptor(sNhipRoi const& r, u32 s, u32 stride, u64 source, u32* w) {
  // Angle: 13-bit signed, 1/8192 of a quarter turn (at most an eighth
  // turn each way); sine and cosine in 1/4096.
  s32 a = s32(r.angle & 0x1FFF);
  // Sign extension: 0x1C00 becomes -1024, an eighth of a quarter turn backwards. Bit 12 is also
  // the lowest orientation bit, so the odd orientation cases are those with a negative angle.
  if (a & 0x1000) a -= 0x2000;
  u32 const orientation = r.angle >> 12 & 7;
  s64 const mag = a < 0 ? -a : a;
  // SinPoly takes half the angle's unit, hence the doubled argument here. The cosine comes from
  // the half angle, cos a = 1 - 2 sin^2(a / 2), which keeps the argument within the polynomial's
  // range. At an eighth turn the pair is 2896 and 2898.
  s64 const sine = (a < 0 ? -1 : 1) * SinPoly(2 * mag) / 2;
  s64 const half = SinPoly(mag);
  s64 const cosine = 4096 - half * half / 8192;
  // Source pixels per patch pixel in 1/16384, the integer subsampling and
  // its sub-pixel step.
  s64 const step = r.scale > 256 ? s64(r.scale - 256) * 64 / (s - 1) : 0;
  // Steps below 2 source pixels give 1, from 2 on 2, from 4 on 3. It is at least 1, so the
  // division 16384 / k further down is defined.
  u32 const k = u32(step >> 15) + 1;
  // The start corner of the rotated patch around its centre (x, y), by
  // orientation case.
  static constexpr s8 kCorner[8][2] = {{-1, -1}, {1, -1}, {1, 1}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}, {-1, 1}};
  s64 const h = step * (s - 1) / 2;
  s64 const ux = kCorner[orientation][0] * h, uy = kCorner[orientation][1] * h;
  s64 cx = (s64(r.x) << 14) + (ux * cosine - uy * sine) / 4096;
  s64 cy = (s64(r.y) << 14) + (ux * sine + uy * cosine) / 4096;
  // A start left of or above the picture moves to the edge; converted to unsigned, a negative one
  // would become a huge offset.
  if (cx < 0) cx = 0;
  if (cy < 0) cy = 0;
  u32 const x0 = u32(cx >> 14) & 0xFFFFFF, y0 = u32(cy >> 14) & 0xFFFFFF;
  u32 const fraction = u32(cx & 0x3FFF);
  // Within an eighth turn the cosine does not fall below 2898, so the division is defined.
  s64 const tangent = Clamp16(sine * 4096 / cosine);
  w[0] = EngineAddress(source + x0 + u64(y0) * stride);
  w[1] = u32(u16(tangent)) | k << 16;
  w[2] = u32(u16(Clamp16(cosine * step / 16384))) | u32(u16(Clamp16(sine * step / 16384))) << 16;
  w[3] = (16384 / k) | fraction << 16;
  w[4] = x0 | s << 24;
  // The two region flags change places: bit 1 goes to bit 28 and bit 0 to bit 29.
  w[5] = y0 | orientation << 24 | (r.flags >> 1 & 1) << 28 | (r.flags & 1) << 29;
  // The eighth word of the descriptor is left as it was.
  w[6] = (s / 2) << 16 | (s / 2) << 24 | u32(r.border0) << 8 | r.border1;
}

void CNHFD1p4Drv::NormSetLUT(u8 const* t) {
  if (t == nullptr) return;
  // Four table bytes a word, the first one on top: 1, 2, 3, 4 become 0x01020304.
  for (u32 i = 0; i < 64; ++i)
    Wr(windowA + 0x16100 + 4 * i,
       u32(t[4 * i]) << 24 | u32(t[4 * i + 1]) << 16 | u32(t[4 * i + 2]) << 8 | t[4 * i + 3]);
}

// Turns the entry's map offsets into addresses in place, so an entry must be laid out again by
// NormAllocRequest before it is started a second time.
int CNHFD1p4Drv::NormStart(_NHIP_NORM_REQ* e) {
  if (e == nullptr) return -1;
  u32 const width = e->frame[0], height = e->frame[1], stride = e->frame[2];
  u64 const src = e->frameAddress;
  Wr(windowA + 0x16004, EngineAddress(e->descriptors));
  Wr(windowA + 0x16008, EngineAddress(src));
  // The address of the last byte: 1920 x 1080 with stride 1920 ends at src + 2073599. A height of
  // 0 counts as one row.
  Wr(windowA + 0x1600C, EngineAddress(src + width + u64(height != 0 ? height - 1 : 0) * stride - 1));
  Wr(windowA + 0x16010, (stride & 0x3FFF) | (width & 0x3FFF) << 16);
  Wr(windowA + 0x16048, EngineAddress(e->result));
  // The engine takes offsets from the result address, so they are written before the entry's maps
  // become addresses.
  for (u32 i = 0; i < 7; ++i) Wr(windowA + 0x1604C + 4 * i, u32(e->maps[1 + i]) & 0x1FFFFFF);
  if (e->lut != 0) NormSetLUT(reinterpret_cast<u8 const*>(uintptr_t(e->lut)));
  // Map 0 may lie at offset 0, so its presence is read from mode bit 16 and not from the offset.
  if (e->mode >> 16 & 1) e->maps[0] += e->result;
  for (u32 i = 1; i < 8; ++i)
    if (e->maps[i] != 0) e->maps[i] += e->result;
  // Last, because bit 0 starts the run with whatever the registers hold by then.
  Wr(windowA + 0x16000, e->mode | 1);
  return 0;
}

// ---- TME set-up ----

namespace {
// Fields are copied out because some are unaligned, such as the word at byte 106 of the scan
// parameters.
u32 U32(u8 const* p, u32 at) {
  u32 v;
  memcpy(&v, p + at, 4);
  return v;
}
u64 U64(u8 const* p, u32 at) {
  u64 v;
  memcpy(&v, p + at, 8);
  return v;
}
template <typename T>
T const* Ptr(u8 const* p, u32 at) {
  return reinterpret_cast<T const*>(uintptr_t(U64(p, at)));
}
// Template-cache arrays of the two cascade sets.
constexpr u32 kTemplate[2][5] = {{0x1800, 0x2000, 0x3000, 0x4000, 0x6000}, {0xB800, 0xC000, 0xD000, 0xE000, 0x10000}};
constexpr u32 kScaleConfig = 208;
}  // namespace

bool CNHFD1p4Drv::CascadeFits(u8 const* r) {
  // Each count is bounded before the two are combined, so a huge one cannot wrap round to a sum
  // that passes. n = 64 with m = 16 just fits: 16 m + 4 n is 512.
  u32 const n = U32(r, 0), m = U32(r, 4);
  // The smallest arrays: 512 words for 4 (n + m), 2048 for 4 (16 m + 4 n).
  if (n > 128 || m > 128 || n + m > 128 || 16 * m + 4 * n > 512) return false;
  // All seven array pointers must be set unless the cascade is empty.
  for (u32 at = 8; at <= 56; at += 8)
    if (U64(r, at) == 0 && n + m != 0) return false;
  return true;
}

void CNHFD1p4Drv::TMESetScales(u8 const* s) {
  Wr(windowA + 0x00C, (s[1] & 0x3Fu) | (s[3] & 0x3Fu) << 8 | (s[4] & 0x3Fu) << 16 | (s[5] & 0x3Fu) << 24);
  Field(windowA + 0x010, 0x3Fu << 11, u32(s[2]) << 11);
  Field(windowA + 0x004, 0xF, s[6]);
}

void CNHFD1p4Drv::TMEStageDescriptors(u8 const* c) {
  u32 kinds = 0;
  for (u32 i = 0; i < 24; ++i) {
    u8 const* b = c + 24 + 7 * i;
    Wr(windowA + 0x060 + 4 * i, u32(b[0] & 7) | u32(b[1] & 3) << 3 | u32(b[2] & 7) << 5 | u32(b[6] & 0x3F) << 8 |
                                    u32(b[5] & 0x3F) << 14 | u32(b[4] & 0x3F) << 20 | u32(b[3] & 0x3F) << 26);
    // Kinds 1 to 5 set bits 0 to 4, the others none: stages of kinds 1 and 3 give 5.
    if ((b[0] & 7) >= 1 && (b[0] & 7) <= 5) kinds |= 1u << ((b[0] & 7) - 1);
  }
  Field(windowA + 0x010, 0x1Fu << 19, kinds << 19);
}

void CNHFD1p4Drv::TMEConfigWords(u8 const* c) {
  for (u32 i = 0; i < 4; ++i) Wr(windowA + 0x04C + 4 * i, U32(c, 240 + 4 * i));
}

void CNHFD1p4Drv::TMESetTemplateCache(u32 set, u8 const* r) {
  u32 const n = U32(r, 0), m = U32(r, 4);
  u32 const* const first = Ptr<u32>(r, 8);
  u32 const* const second = Ptr<u32>(r, 16);
  u32 const* const third = Ptr<u32>(r, 24);
  u16 const* const fifth = Ptr<u16>(r, 32);
  u32 const* const fourth = Ptr<u32>(r, 40);
  u16 const* const sizeA = Ptr<u16>(r, 48);
  u16 const* const sizeB = Ptr<u16>(r, 56);
  u32 const* base = kTemplate[set];
  for (u32 i = 0; i < (n + m) * 4; ++i) Wr(windowA + base[0] + 4 * i, first[i]);
  for (u32 i = 0; i < n + m; ++i) Wr(windowA + base[1] + 4 * i, second[i]);
  for (u32 i = 0; i < (n + m) * 4; ++i) Wr(windowA + base[2] + 4 * i, third[i]);
  for (u32 i = 0; i < (16 * m + 4 * n) * 4; ++i) Wr(windowA + base[3] + 4 * i, fourth[i]);
  // Each group of three halfwords takes two words, the third alone in the second.
  for (u32 g = 0; g < (n + m) * 4; ++g) {
    Wr(windowA + base[4] + 8 * g, fifth[3 * g] | u32(fifth[3 * g + 1]) << 16);
    Wr(windowA + base[4] + 8 * g + 4, fifth[3 * g + 2]);
  }
  // After CascadeFits only an empty cascade can lack these arrays, and the loops above read
  // nothing for it.
  if (sizeA == nullptr || sizeB == nullptr) return;
  for (u32 i = 0; i < 4; ++i)
    Wr(windowA + (set ? 0x0D0 : 0x0C0) + 4 * i, (sizeA[i] & 0x7FFu) | u32(sizeB[i] & 0x7FF) << 16);
}

int CNHFD1p4Drv::TMESetCascades(u8 const* k) {
  // Compares counts and pointers, not the arrays behind them. New data at the same addresses is
  // loaded only after ParamReset or TMEClear.
  if (memcmp(k, cascades, sizeof cascades) == 0) return 0;
  // Both sets are checked before the first write, so a refusal leaves the loaded cascades intact.
  if (!CascadeFits(k) || !CascadeFits(k + 64)) {
    LUMO_ERR("%s: cascade does not fit the template cache\n", Name());
    return -1;
  }
  Field(windowA + 0x020, 0xFFFF, u32(k[0]) | u32(k[4]) << 8);
  Field(windowA + 0x024, 0xFFFF, 4 * (U32(k, 0) & 0x3FFF));
  for (u32 set = 0; set < 2; ++set) {
    if (memcmp(k + 64 * set, cascades[set], 64) == 0) continue;
    TMESetTemplateCache(set, k + 64 * set);
    // Remembered only once written, and per set, so a change in one cascade does not reload the
    // other.
    memcpy(cascades[set], k + 64 * set, 64);
  }
  return 0;
}

int CNHFD1p4Drv::TMESetup(u8 const* p, u8* c, u8 const* k, bool renew, u16 width, u16 height) {
  if (p == nullptr || c == nullptr || k == nullptr) {
    LUMO_ERR("%s: TME set-up without its records\n", Name());
    return -1;
  }
  int rc = 0;
  u8 const* const t[3] = {Ptr<u8>(c, 16), Ptr<u8>(p, 16), Ptr<u8>(p, 24)};
  bool const tablesChanged =
      uintptr_t(t[0]) != lutPointers[0] || uintptr_t(t[1]) != lutPointers[1] || uintptr_t(t[2]) != lutPointers[2];
  // Only this path applies the input size and the scan record, so a change in either needs renew.
  if (!tmeInitialised || renew) {
    tmeInitialised = true;
    u32 const mode = U32(p, 4);
    u32 ctl = Rd(windowA + 0x004) & ~(0x3F00u | 0x10000u);
    Wr(windowA + 0x004, ctl | 0x1600 | (mode >> 4 & 1) << 16);
    u32 lo = 0, hi = 0;
    // Packs six bytes at three bits each, low halves into lo and high halves into hi: 0x21 and
    // 0x43 as the first two bytes contribute 0x19 and 0x22.
    for (u32 i = 0; i < 6; ++i) {
      lo |= (p[33 + i] & 7u) << (3 * i);
      hi |= (p[33 + i] >> 4 & 7u) << (3 * i);
    }
    Wr(windowA + 0x014, lo);
    Wr(windowA + 0x018, hi);
    Field(windowA + 0x020, 0xFFu << 16, u32(p[104]) << 16);
    Field(windowA + 0x024, 0xFFu << 16, u32(p[105]) << 16);
    SetTMEInputSize(width, height, (width + 63) & 0xFFC0);
    for (u32 i = 0; i < 8; ++i) {
      u16 a, b;
      memcpy(&a, p + 40 + 4 * i, 2);
      memcpy(&b, p + 42 + 4 * i, 2);
      Wr(windowA + 0x02C + 4 * i, (a & 0x7FFu) | u32(b & 0x7FF) << 16);
    }
    u16 const limits[6] = {512, 512, 512, 512, 512, 512};
    SetTMMMaxFaces(limits);
    Wr(windowA + 0x05C, U32(p, 106));
    u32 m = Rd(windowA + 0x010) & ~0x607F3u;
    m |= (mode >> 2 & 1) << 1 | (mode >> 1 & 1) << 4 | (mode & 1) << 5 | (mode >> 5 & 1) << 9 | (p[32] & 7u) << 6;
    // The XOR sets bits 0, 10, 17 and 18, which were cleared above, and inverts bits 1 and 4: mode
    // bits 2 and 1 reach the register inverted.
    Wr(windowA + 0x010, m ^ 0x60413u);
    TMESetScales(c + kScaleConfig);
    TMEConfigWords(c);
    TMEStageDescriptors(c);
    rc = TMESetCascades(k);
    // The three tables share one word per index, so they are loaded together and only when none is
    // null. The pointers are kept only after a load, so a skipped one is tried again at the next
    // full set-up.
    if (tablesChanged && t[0] != nullptr && t[1] != nullptr && t[2] != nullptr) {
      for (u32 i = 0; i < 256; ++i) Wr(windowA + 0x1000 + 4 * i, u32(t[0][i]) << 16 | u32(t[1][i]) << 8 | t[2][i]);
      for (u32 i = 0; i < 3; ++i) lutPointers[i] = uintptr_t(t[i]);
    }
  } else {
    u32 const change = U32(c, 4);
    if ((change & 2) && uintptr_t(t[0]) != lutPointers[0] && t[0] != nullptr) {
      // Replaces only the first table's byte and keeps the other two.
      for (u32 i = 0; i < 256; ++i) Field(windowA + 0x1000 + 4 * i, 0xFFu << 16, u32(t[0][i]) << 16);
      lutPointers[0] = uintptr_t(t[0]);
    }
    if (change & 1) TMEStageDescriptors(c);
    if (change & 4) rc = TMESetCascades(k);
    if (change & 8) TMEConfigWords(c);
    if (change & 16) TMESetScales(c + kScaleConfig);
    u32 const zero = 0;
    memcpy(c + 4, &zero, 4);
  }
  Field(windowA + 0x004, 3u << 24, u32(c[9] & 3) << 24);
  // The low two bits of the count step through 0 to 3 from one set-up to the next, on both paths.
  Field(windowA + 0x010, 3u << 2, (parity & 3) << 2);
  ++parity;
  return rc;
}
