/*
 * Programs one of two raw scaler instances by editing register words and tables of a hardware
 * configuration. The block base given at construction selects the instance: regs addresses words
 * relative to it, abs serves the crop and merge words that lie elsewhere, and table ids pass
 * through Table(). Phase-detection and black-level work sits in two owned child drivers. Defect
 * correction and fixed-pattern setup share the kPdcDpc word, so their methods change just their
 * own bits, and where two methods cover the same bit the later call wins.
 */
#include "IspEngine/driver/Vuno/CISPRawScaleDrvVuno.h"

#include <stddef.h>
#include <string.h>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "common/Unaligned.h"
#include "filters/dpc/DPCSettings.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "pdaf/PDAFISPPDC.h"

namespace {

// Block-relative registers.
enum : u32 {
  kSize = 0x000,
  kZeroBias = 0x004,
  kPhase = 0x008,
  kSlin = 0x040,
  kSlinOffset = 0x04C,
  kFpnr = 0x080,
  kPdp = 0x128,
  kBlc = 0x238,
  kPdcDpc = 0x2C0,
  kPdcConfig = 0x2C4,
  kStaticAddress = 0x2CC,
  kDpcOutAddress = 0x2D0,
  // Four channels of 24 words end at 0x454, exactly where kChannelFields begins.
  kKernels = 0x2D4,
  kChannelFields = 0x454,
  kFinalField = 0x47C,
  kRegFields0 = 0x4A0,
  kRegFields1 = 0x4A4,
  kDefectCounts = 0x4B0,
  kFhs = 0xA88,
};

// Table ids of RSCL0.
enum : u32 {
  kTabSlin = 0,
  kTabThreshold = 5,  // 5..10, then 11 for threshold table 6
  kTabFixedPattern = 12,
  kTabPdc33 = 13,
  kTabPdc65 = 14,
};

// The fixed-pattern record's last word is word 1602.
static_assert(offsetof(PDAF::ISP::PDC, table65) + 65 * 4 == CISPRawScaleDrvVuno::kPdcRecordBytes);

u32 Bit(u32 v, u32 b) { return (v >> b) & 1u; }
u32 SetBit(u32 w, u32 b, u32 v) { return (w & ~(1u << b)) | (v & 1u) << b; }

u32 PdcWord(u8 const* p, u32 i) { return UnalignedLoad<u32>(p + 4 * i); }

}  // namespace

// Any base other than kBase0 counts as instance 1, whose child blocks lie 0x4000 above those of
// instance 0.
CISPRawScaleDrvVuno::CISPRawScaleDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config,
                                         u32 sectionId, u64 blockBase)
    : CISPRawScaleDrv(name, parent),
      cfg(config),
      section(sectionId),
      index(blockBase != kBase0 ? 1 : 0),
      base(blockBase),
      pdp(nullptr),
      blc(nullptr),
      regs(config, (u32)blockBase),
      abs(config, 0) {
  pdp = new CISPPDPDrvVuno("PDP", this, config, section, index == 0 ? 0x2128 : 0x6128);
  // The black-level stage stores straight into the shadow image.
  u32* image = config != nullptr ? config->Image() : nullptr;
  // Image() is a u32 pointer, so the byte offset is divided by 4. Without a configuration the
  // stage gets a null pointer instead of an offset from null.
  blc = new CISPGOCDrvVuno("BLC", this, image != nullptr ? image + (index == 0 ? 0x2238 : 0x6238) / 4 : nullptr);
  if (Ready()) Reset();  // short of memory: its maker deletes it
}

CISPRawScaleDrvVuno::~CISPRawScaleDrvVuno() {
  delete pdp;
  delete blc;
}

// id0 is an RSCL0 table id. Instance 0 addresses all instances, and 1 to 4 are channels 0 to 3,
// hence the c + 1 in callers.
template <typename T>
int CISPRawScaleDrvVuno::TableWrite(u32 id0, T* data, u32 count, u32 instance) {
  if (cfg == nullptr) return -1;
  return cfg->AccessTable(Table(id0), data, count, 0, instance, true);
}

int CISPRawScaleDrvVuno::Reset() {
  // Sets bits 3 to 5, which include the output enable (bit 3) and the bit IsDPCEnabled tests (bit
  // 4).
  regs.Field(kPdcDpc, 3, 3, 7);
  BlockInit();
  return 0;
}

// ---- size and phase ----

void CISPRawScaleDrvVuno::IOConfig(sRawProcIOConfig const* in, sRawProcIOConfig const*) {
  if (in == nullptr) return;
  regs.Field(kPhase, 0, 2, in->firstPixel & 3);
  SetSrcSize(in->width, in->height);
}

void CISPRawScaleDrvVuno::SetSrcSize(u32 w, u32 h) {
  // Both sizes are 13-bit fields, so 8192 would wrap to 0; the bits around them are kept.
  regs.Wr(kSize, (regs.Rd(kSize) & ~0x1FFF1FFFu) | (w & 0x1FFF) | (h & 0x1FFF) << 16);
}

void CISPRawScaleDrvVuno::SetCropSrcSize(u32 w, u32 h) {
  u32 c = index == 0 ? 0x578 : 0x590;
  abs.Wr(c, (w & 0x3FFF) | (h & 0x1FFF) << 16);
}

void CISPRawScaleDrvVuno::CropConfig(bool on, u32 x, u32 y, u32 w, u32 h) {
  // Each instance has six words, 0x18 bytes apart. The first belongs to SetCropSrcSize and is left
  // alone here.
  u32 c = index == 0 ? 0x578 : 0x590;
  abs.Wr(c + 0x4, x & 0x1FFF);
  abs.Wr(c + 0xC, y & 0x1FFF);
  abs.Wr(c + 0x8, w & 0x1FFF);
  abs.Wr(c + 0x10, h & 0x1FFF);
  abs.Wr(c + 0x14, on ? 1 : 0);
}

void CISPRawScaleDrvVuno::MergeConfig(bool on, u32 start, u32 end, u32 w, u32 h, bool f) {
  u32 m = index == 0 ? 0x400 : 0x500;
  abs.Wr(m, start & 0x1FFF);
  abs.Wr(m + 0x4, end & 0x1FFF);
  abs.Wr(m + 0x8, (w & 0x1FFF) | (h & 0x1FFF) << 16);
  // Bits 0 and 1 switch together; turning the merge off also clears f in bit 8.
  abs.Wr(m + 0xC, on ? 3u | (f ? 1u : 0u) << 8 : 0u);
}

// ---- defect pixel correction ----

void CISPRawScaleDrvVuno::PDCBypass(bool on) { regs.Field(kPdcDpc, 0, 1, on ? 1 : 0); }
u32 CISPRawScaleDrvVuno::IsPDCBypass() const { return regs.Bits(kPdcDpc, 0, 1); }

void CISPRawScaleDrvVuno::DPCDisable() {
  // Leaves bit 0 (bypass), bit 3 (output) and bit 13 (fixed pattern) as they were. Clearing bit 4
  // makes IsDPCEnabled false.
  u32 m = 1u << 1 | 1u << 4 | 1u << 5 | 1u << 9 | 1u << 10 | 1u << 11 | 1u << 20;
  regs.Wr(kPdcDpc, regs.Rd(kPdcDpc) & ~m);
}

void CISPRawScaleDrvVuno::DPCInputStaticTableConfig(u32 address) {
  if (address == 0) {
    regs.Field(kPdcDpc, 1, 2, 0);
    return;
  }
  regs.Field(kPdcDpc, 1, 2, 3);
  // Only address bits 2 to 27 are stored, so the table must start on a 4-byte boundary.
  regs.Wr(kStaticAddress, (regs.Rd(kStaticAddress) & 0xF0000003u) | (address & 0x0FFFFFFCu));
}

void CISPRawScaleDrvVuno::DPCOutputConfig(u32 address) {
  if (address == 0) {
    regs.Field(kPdcDpc, 3, 1, 0);
    return;
  }
  regs.Field(kPdcDpc, 3, 1, 1);
  regs.Wr(kDpcOutAddress, address & 0x1FFFFFF);
}

// Uses the same enable bit and address word as DPCOutputConfig, but stores the address even when
// off.
void CISPRawScaleDrvVuno::DynamicDPCOutputConfig(bool on, u32 address) {
  regs.Field(kPdcDpc, 3, 1, on ? 1 : 0);
  regs.Wr(kDpcOutAddress, address & 0x1FFFFFF);
}

void CISPRawScaleDrvVuno::DPCDefectivePixelCountGet(u32* a, u32* b, u32* c, u32* d) {
  u32* out[4] = {a, b, c, d};
  for (u32 i = 0; i < 4; ++i)
    if (out[i] != nullptr) *out[i] = regs.Rd(kDefectCounts + 4 * i) & 0xFFFFFF;
}

// Overwrites bit 0 (bypass), bit 2 (upper half of the static table enable) and bit 3 (output
// enable) from the control word. Calls to PDCBypass, DPCInputStaticTableConfig or the output
// methods therefore have to follow this one for their settings to last.
void CISPRawScaleDrvVuno::DPCConfig(sRawProcDPCVicoConfig const* config) {
  if (config == nullptr) return;
  u32 c = config->controlWord;
  u32 w = regs.Rd(kPdcDpc);
  w = (w & ~0x3DU) | (c & 0x3DU);                      // bits 0, 2-5
  w = (w & ~(0x3Fu << 6)) | ((c >> 10) & 0x3Fu) << 6;  // bits 6-11 from 10-15
  // For example, control bit 18 lands in register bit 20, one of the bits DPCDisable clears.
  w = (w & ~(0x7u << 19)) | ((c >> 17) & 0x7u) << 19;  // bits 19-21 from 17-19
  regs.Wr(kPdcDpc, w);
}

void CISPRawScaleDrvVuno::DPCConfigSettings(sRawProcDPCVicoSettings const* s) {
  if (s == nullptr) return;
  for (u32 c = 0; c < 4; ++c) {
    for (u32 k = 0; k < 6; ++k) TableWrite(kTabThreshold + k, const_cast<u16*>(s->thresholdTables[k][c]), 33, c + 1);
    regs.Wr(kChannelFields + 4 * c,
            (s->channelFieldB[c] & 15u) | (s->channelFieldA[c] & 15u) << 4 | (s->lightMode[c] & 15u) << 8);
    // Each channel's 24 words take 96 bytes. The mask keeps 12 bits, so a coefficient of -1 is
    // stored as 0xFFF.
    for (u32 j = 0; j < 24; ++j) regs.Wr(kKernels + 96 * c + 4 * j, (u16)s->replacementKernels[c][j] & 0xFFFu);
    TableWrite(kTabThreshold + 6, const_cast<u16*>(s->thresholdTable6[c]), 33, c + 1);
  }
  u8 const* f = s->registerFields;
  regs.Wr(kRegFields0, (f[0] & 15u) << 8 | (f[1] & 15u) | (f[2] & 15u) << 4);
  regs.Wr(kRegFields1, (f[3] & 15u) << 8 | (f[4] & 15u) | (f[5] & 15u) << 4);
  regs.Wr(kFinalField, s->finalField & 0xFFu);
}

// Requires bit 4 set and the bypass bit clear; the next test does the same with bit 13, which
// PDCSetConfigFP takes from the record.
bool CISPRawScaleDrvVuno::IsDPCEnabled() const { return (regs.Rd(kPdcDpc) & 0x11u) == 0x10u; }
bool CISPRawScaleDrvVuno::IsFPCEnabled() const { return (regs.Rd(kPdcDpc) & 0x2001u) == 0x2000u; }

// ---- SLIN and FPNR ----

void CISPRawScaleDrvVuno::SLINBypass(bool on) { regs.Field(kSlin, 0, 1, on ? 1 : 0); }
void CISPRawScaleDrvVuno::SlinEnable(bool on) { regs.Field(kSlin, 0, 1, on ? 0 : 1); }
void CISPRawScaleDrvVuno::FPNRBypass(bool on) { regs.Field(kFpnr, 0, 1, on ? 1 : 0); }

int CISPRawScaleDrvVuno::SLinMemAccess(u32 channel, u32* data, u32, u32 count, bool write) {
  if (cfg == nullptr || data == nullptr) return -1;
  // A channel of 4 or more selects component 0, meaning all instances.
  return cfg->AccessTable(Table(kTabSlin), data, count, 0, channel < 4 ? channel + 1 : 0, write);
}

void CISPRawScaleDrvVuno::SLinOffsetInSet(u32 channel, u32 value) {
  // Four channels: a fifth would land on the FPNR block's words.
  if (channel >= 4) {
    LUMO_ERR("%s: no SLIN input offset for channel %u\n", Name(), channel);
    return;
  }
  regs.Wr(kSlinOffset + 4 * channel, value & 0x1FFFF);
}

void CISPRawScaleDrvVuno::ZeroBiasSet(u16 bias) { regs.Field(kZeroBias, 0, 16, bias); }

// ---- FHS ----

void CISPRawScaleDrvVuno::FHSBypass(bool on) { regs.Field(kFhs, 0, 1, on ? 1 : 0); }

void CISPRawScaleDrvVuno::FHSConfig(u16 inW, u16 outW) {
  // The scaler only reduces: a wider output has no ratio it could run with.
  if (outW > inW) {
    LUMO_ERR("%s: FHS output width %u above the input's %u\n", Name(), outW, inW);
    return;
  }
  // Clearing bit 0 also ends the bypass, so FHSBypass(true) has to come after this call to hold.
  regs.Wr(kFhs, regs.Rd(kFhs) & ~0x11u);
  static constexpr u32 kPattern[5] = {2048, 2048, 0xFC00, 0, 0};
  // Four repeats of the five-word pattern end at 0xADC, the output width word.
  for (u32 i = 0; i < 20; ++i) regs.Wr(0xA8C + 4 * i, kPattern[i % 5]);
  regs.Wr(0xADC, outW & 0x1FFFu);
  for (u32 i = 0; i < 5; ++i) regs.Wr(0xAE0 + 4 * i, 0);
  // Q16 ratio, rounded by computing one extra bit: 4000 to 3000 gives (174762 + 1) >> 1 = 87381,
  // or 1.3333. The shift fits 32 bits for inW below 32768.
  regs.Wr(0xAF4, outW == 0 ? 0u : (((u32)inW << 17) / outW + 1) >> 1);
  regs.Wr(0xAF8, 0x10000);
}

// ---- phase-detection pixels ----

void CISPRawScaleDrvVuno::PDPBypass(bool on) { pdp->PDPBypass(on); }
u32 CISPRawScaleDrvVuno::IsPDPBypass() const { return pdp->IsPDPBypass(); }
int CISPRawScaleDrvVuno::PDPSet(PDAF::Sensor const& sensor, PDAF::ISP::PDP::Input const& input) {
  return pdp->PDPSet(sensor, input);
}
void CISPRawScaleDrvVuno::PDPSetParams(PDAF::ISP::PDP const* record, i32 dx, i32 dy) {
  pdp->PDPSetParams(record, dx, dy);
}
void CISPRawScaleDrvVuno::PDPSetBlackLevel(i16 level) { pdp->PDPSetBlackLevel(level); }

// ---- fixed-pattern (PDC) programming ----

int CISPRawScaleDrvVuno::PDCSetConfigFP(void const* record) {
  if (record == nullptr) return -1;
  auto const* p = static_cast<u8 const*>(record);
  u32 f = p[0], w = PdcWord(p, 1301), d = p[0x1798];
  // Bits 12 to 18 and 22 to 25 are replaced in one write. Bits 19 to 21 are skipped because
  // DPCConfig owns them.
  u32 r = regs.Rd(kPdcDpc);
  r = SetBit(r, 12, Bit(f, 0));
  r = SetBit(r, 13, Bit(w, 1));
  r = SetBit(r, 14, Bit(f, 1));
  r = SetBit(r, 15, Bit(f, 2));
  for (u32 b = 2; b <= 4; ++b) r = SetBit(r, 14 + b, Bit(w, b));  // bits 16-18
  for (u32 b = 5; b <= 8; ++b) r = SetBit(r, 17 + b, Bit(w, b));  // bits 22-25
  regs.Wr(kPdcDpc, r);
  // The mask clears exactly the bits filled below: 0, 1, 6, 9 to 17 and 20 to 28. A new field
  // needs its bits removed from the mask, or old values would be ORed in.
  u32 c = regs.Rd(kPdcConfig) & 0xE00C01BCu;
  c |= Bit(w, 9) | Bit(w, 10) << 1 | Bit(w, 11) << 6 | ((w >> 12) & 0x1FFu) << 9 | ((w >> 21) & 3u) << 20 |
       (d & 15u) << 22 | ((d >> 4) & 3u) << 26 | Bit(d, 6) << 28;
  regs.Wr(kPdcConfig, c);
  return 0;
}

int CISPRawScaleDrvVuno::PDCSetFP(void const* record) {
  // Also rejects a null record before p is used.
  int r = PDCSetConfigFP(record);
  if (r != 0) return r;
  auto const* p = static_cast<u8 const*>(record);
  // The tables are copied out of the record: its words need not be aligned.
  u32* t = static_cast<u32*>(_lumoMalloc(1296 * 4));
  if (t == nullptr) {
    LUMO_ERR("%s: no room for the fixed-pattern table\n", Name());
    return -1;
  }
  // Each call refills t from the start, so a table must be written before the next call. n may not
  // exceed the 1296 words allocated for the largest table.
  auto words = [&](u32 first, u32 n) {
    for (u32 i = 0; i < n; ++i) t[i] = PdcWord(p, first + i);
    return t;
  };
  r = TableWrite(kTabFixedPattern, words(1, 1296), 1296, 0);
  words(1302, 33);
  // The same 33 words go to all four instances; the first failure ends the loop and skips the
  // 65-entry table.
  for (u32 k = 1; k <= 4 && r == 0; ++k) r = TableWrite(kTabPdc33, t, 33, k);
  if (r == 0) r = TableWrite(kTabPdc65, words(1538, 65), 65, 0);
  _lumoFree(t);

  // The registers are written even after a failed table write; r still reports that failure.
  regs.Wr(0x788, PdcWord(p, 1297));
  // Words 1335 to 1434 form four runs of 25, and the register banks adjoin as well: 0x794 + 100 is
  // 0x7F8.
  for (u32 i = 0; i < 25; ++i) {
    regs.Wr(0x794 + 4 * i, PdcWord(p, 1335 + i));
    regs.Wr(0x7F8 + 4 * i, PdcWord(p, 1360 + i));
    regs.Wr(0x85C + 4 * i, PdcWord(p, 1385 + i));
    regs.Wr(0x8C0 + 4 * i, PdcWord(p, 1410 + i));
  }
  regs.Wr(0x924, PdcWord(p, 1435));
  regs.Wr(0x928, PdcWord(p, 1435));
  regs.Wr(0x92C, PdcWord(p, 1436));
  regs.Wr(0x93C, PdcWord(p, 1298));
  regs.Wr(0x940, PdcWord(p, 1299));
  regs.Wr(0x944, PdcWord(p, 1300));
  regs.Wr(0x950, PdcWord(p, 1437));
  for (u32 i = 0; i < 5; ++i) regs.Wr(0x96C + 4 * i, PdcWord(p, 1438 + i));
  // Words 1511 to 1537 end just before the 65-entry table at 1538. Word 1510 holds the byte at
  // 0x1798 that PDCSetConfigFP reads.
  for (u32 i = 0; i < 27; ++i) regs.Wr(0x980 + 4 * i, PdcWord(p, 1511 + i));
  return r;
}
