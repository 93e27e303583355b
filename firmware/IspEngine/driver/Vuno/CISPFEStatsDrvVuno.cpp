/*
 * Programs one statistics block of the image front end, with its pixel stages and output DMAs, and
 * reads its results back. Register access runs through CISPShadowWords, which sends it to a parent
 * block, live registers or a configuration, so the same setter can serve hardware and a shadow.
 * CISPFEStatsDrvVuno creates the stages at fixed offsets in its block; only its configuration
 * constructor also loads the defaults. Results come back through ResultWord and tables move
 * through Table. LSCDMASizeConfig and FPNSDMATransfer read earlier settings back from the
 * registers, so the region, grid and size calls must come first.
 */
#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"

#include <string.h>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/IspRegMap.h"
#include "drivers/isp/CDMADrvVuno.h"
#include "lumo/CLogger.h"
#include "lumo/lumoRegs.h"
#include "rtxcapi.h"

// ---- shadow words ----

u32 CISPShadowWords::Rd(u32 offset) const {
  // The parent comes first, so a nested stage adds its own base and leaves the choice of target to
  // its block: word 12 of a stage at 0x368 becomes offset 0x374 of the block. The last resort is
  // the configuration, and with no target at all the result is 0.
  if (parent != nullptr) return parent->Rd(base + offset);
  if (live != 0) return lumoRegRead32(live + offset);
  u32 v = 0;
  if (cfg != nullptr) cfg->ReadRegValue(base + offset, &v);
  return v;
}

// Picks its target in the same order as Rd, so a read-modify-write reads and writes the same
// place. With no target the value is dropped silently.
void CISPShadowWords::Wr(u32 offset, u32 value) {
  if (parent != nullptr)
    parent->Wr(base + offset, value);
  else if (live != 0)
    lumoRegWrite32(live + offset, value);
  else if (cfg != nullptr)
    cfg->WriteRegValue(base + offset, value);
}

// Read-modify-write of width bits from bit lo, leaving the other bits of the word alone. A value
// too wide for the field is cut rather than spilling into its neighbours, and a negative number
// cast to u32 lands as two's complement of that width.
void CISPShadowWords::Field(u32 offset, u32 lo, u32 width, u32 value) {
  u32 m = Mask(width) << lo;
  Wr(offset, (Rd(offset) & ~m) | ((value << lo) & m));
}

// Stores a rectangle as two adjacent words, start then end, with x in the low half and y in the
// high half. Bits 13-15 and 29-31 are outside the coordinates and are kept. The mask rounds as
// well as limits: with kBy4 an x0 of 10 is stored as 8.
void CISPShadowWords::Region(u32 offset, u32 x0, u32 y0, u32 x1, u32 y1, u32 mask) {
  u32 const keep = 0xE000E000u;
  Wr(offset, (Rd(offset) & keep) | (x0 & mask) | (y0 & mask) << 16);
  Wr(offset + 4, (Rd(offset + 4) & keep) | (x1 & mask) | (y1 & mask) << 16);
}

// Turns the two corner words back into origin and size. The end corner is exclusive, so a start of
// 0 and an end of 640 give a width of 640. A null rect is ignored.
void CISPShadowWords::RegionRead(u32 offset, sBTRect* rect) const {
  if (rect == nullptr) return;
  u32 s = Rd(offset), e = Rd(offset + 4);
  rect->x = s & 0x1FFF;
  rect->y = (s >> 16) & 0x1FFF;
  rect->width = (e & 0x1FFF) - rect->x;
  rect->height = ((e >> 16) & 0x1FFF) - rect->y;
}

namespace {
// Both masks limit a coordinate to 13 bits (0 to 8191); kBy4 also clears the two low bits, which
// rounds down to a multiple of four.
constexpr u32 kAny = 0x1FFF, kBy4 = 0x1FFC;
}

// ---- gain-offset-clip and lens-shading stages ----
// Word 0 bit 0 bypass; words 3 and 4 the region; per colour channel c the
// gain at word 5 + c, offsets at 9 + c and 13 + c, clips at 17 + c and 21 + c.

CGOCDrvVuno::CGOCDrvVuno(char const* name, CObject* parent, CISPShadowWords* block, u32 offset)
    : CISPGOCDrv(name, parent), regs(block, offset) {}
// The register bit is a bypass, so it is written inverted: enabling the stage clears it.
void CGOCDrvVuno::Enable(bool on) { regs.Field(0, 0, 1, on ? 0 : 1); }
void CGOCDrvVuno::RegionSet(u32 x0, u32 y0, u32 x1, u32 y1) { regs.Region(12, x0, y0, x1, y1, kBy4); }
void CGOCDrvVuno::RegionGet(sBTRect* rect) { regs.RegionRead(12, rect); }
void CGOCDrvVuno::GainSet(u32 c, u32 gain) {
  if (c < 4) regs.Wr(20 + 4 * c, gain & 0xFFFF);
}
void CGOCDrvVuno::GainGet(u16* out) {
  if (out == nullptr) return;
  for (u32 i = 0; i < 4; ++i) out[i] = (u16)regs.Rd(20 + 4 * i);
}
void CGOCDrvVuno::OffsetsSet(u32 c, u32 a, u32 b) {
  if (c >= 4) return;
  regs.Field(36 + 4 * c, 0, 17, a);
  regs.Field(52 + 4 * c, 0, 17, b);
}
// The two limits differ in width: low takes 17 bits and high 16. A channel above 3 is ignored,
// because its word would fall into the next group of registers.
void CGOCDrvVuno::ClipsSet(u32 c, u32 low, u32 high) {
  if (c >= 4) return;
  regs.Field(68 + 4 * c, 0, 17, low);
  regs.Field(84 + 4 * c, 0, 16, high);
}

CLSCDrvVuno::CLSCDrvVuno(char const* name, CObject* parent, CISPShadowWords* block, u32 offset, u64 dmaBank0,
                         u64 dmaBank1)
    : CISPLSCDrv(name, parent), regs(block, offset) {
  // The table DMA needs the addresses of both register banks. If either is 0 no DMA object is
  // created, which is why the methods below test dma before using it.
  if (dmaBank0 != 0 && dmaBank1 != 0)
    dma = new CDMADrvVunoSrc("LSCDMA", this, reinterpret_cast<void*>(static_cast<uintptr_t>(dmaBank0)),
                             reinterpret_cast<void*>(static_cast<uintptr_t>(dmaBank1)));
}
CLSCDrvVuno::~CLSCDrvVuno() { delete dma; }
// Switching the stage off also stops its table DMA. Switching it on does not start the DMA again;
// that takes a LSCTableSet call with a non-zero address.
void CLSCDrvVuno::Enable(bool on) {
  regs.Field(0, 0, 1, on ? 0 : 1);
  if (!on && dma != nullptr) dma->Enable(false);
}
bool CLSCDrvVuno::IsEnabled() { return regs.Bits(0, 0, 1) == 0; }
void CLSCDrvVuno::RegionSet(u32 x0, u32 y0, u32 x1, u32 y1) { regs.Region(12, x0, y0, x1, y1, kBy4); }
void CLSCDrvVuno::RegionGet(sBTRect* rect) { regs.RegionRead(12, rect); }
void CLSCDrvVuno::ConfigFirstPix(u32 type) { regs.Field(20, 0, 2, type); }
// Stores the grid interval as a 0.32 fixed-point reciprocal, so an x of 15 means 16 pixels and
// gives 2^32 / 16 = 0x10000000. The sum is made in 64 bits so that x = 0xFFFFFFFF cannot wrap to a
// division by zero. LSCDMASizeConfig reads both words back.
void CLSCDrvVuno::GridIntervalSet(u32 x, u32 y, u32) {
  regs.Wr(24, (u32)((1ull << 32) / ((u64)x + 1)));
  regs.Wr(28, (u32)((1ull << 32) / ((u64)y + 1)));
}
void CLSCDrvVuno::GridOffsetSet(u32 x, u32 y) {
  regs.Field(36, 0, 29, x);
  regs.Field(40, 0, 29, y);
}
// Two bits per axis, x at bit 0 and y at bit 16. The whole word is written, so the bits between
// and above them become 0.
void CLSCDrvVuno::GridSpacingSet(u32 x, u32 y) { regs.Wr(32, (x & 3) | (y & 3) << 16); }
// The base and stride are programmed before the DMA is enabled, so that it does not start on the
// previous table. An address of 0 turns it off.
void CLSCDrvVuno::LSCTableSet(u64 address, u32 stride) {
  if (dma == nullptr) return;
  dma->DMAConfigBaseStride(address, stride);
  dma->Enable(address != 0);
}
void CLSCDrvVuno::ConfigPixelFormat(u32 format, u32 packing) {
  if (dma != nullptr) dma->ConfigFormat(format, packing, 0);
}
// Works out which part of the shading table the stage's region needs and gives the DMA that
// window. The inputs are read back from the registers, so set the region, grid interval, spacing
// and offset first, and call this again after changing one of them.
void CLSCDrvVuno::LSCDMASizeConfig() {
  if (dma == nullptr) return;
  sBTRect r{};
  RegionGet(&r);
  u32 x1 = r.x + r.width, y1 = r.y + r.height;
  if (r.width == 0 || r.height == 0) {
    // No region: the stage covers the block's frame (its size word).
    u32 const size = regs.parent != nullptr ? regs.parent->Rd(0x000) : 0;
    r.x = r.y = 0, x1 = size & 0x1FFF, y1 = (size >> 16) & 0x1FFF;
  }
  // LscAxis uses the last pixel, end - 1, so an empty or reversed range must stop here. The DMA
  // then keeps its previous size and offset.
  if (x1 <= r.x || y1 <= r.y) {
    LUMO_ERR("%s: no region for the table window", Name());
    return;
  }
  u16 width, height, xs, ys;
  GetLSCDMASetting(regs.Rd(24), regs.Rd(28), regs.Bits(32, 0, 2), regs.Bits(32, 16, 2), regs.Bits(36, 0, 29),
                   regs.Bits(40, 0, 29), r.x, r.y, x1, y1, &width, &height, &xs, &ys);
  dma->SrcSizeSet(width, height);
  dma->OffsetSet(xs, ys);
}
void CLSCDrvVuno::DMAInfo() {
  if (dma != nullptr) dma->Info();
}
void CLSCDrvVuno::RegisterBankSelect(u32 bank) {
  if (dma != nullptr) dma->RegisterBankSelect(bank != 0 ? kRegisterBank1 : kRegisterBank0);
}

namespace {
// Table window along one axis: first entry, number of entries, and the even entry at or below the
// first pixel's position.
struct sLscAxis {
  u16 start, size, evenStart;
};
// Maps the pixels from..to-1 to table entries in 32.32 fixed point, where the upper 32 bits are
// the entry index. With recip 0x10000000, spacing 1, offset 0 and pixels 0 to 640, the last pixel
// lies at 39.94: c is 38, d is 39, start is 0 and the size is 39 - 0 + 3 = 42. The range must not
// be empty.
sLscAxis LscAxis(u32 recip, u32 spacing, u32 offset, u32 from, u32 to) {
  // The offset has 15 fraction bits, so 0x8000 moves the grid by one entry. The added 0x10000
  // outweighs the error of the rounded-down reciprocal: with recip 0x55555555 pixel 3 gives
  // 0xFFFFFFFF, just short of entry 1, and the bias carries it over.
  u64 base = 0x10000ull + ((u64)offset << 17);
  u64 first = base + (u64)from * recip, last = base + (u64)(to - 1) * recip, half = (u64)spacing << 31;
  // Even entries are looked up at the pixel's position and odd entries half a spacing earlier.
  // Near the left edge first - half can wrap below zero; b then becomes 0xFFFF, so the smaller
  // value a is chosen as the start.
  u16 a = (u16)((first >> 32) & ~1ull), b = (u16)(((first - half) >> 32) | 1ull);
  u16 c = (u16)((last >> 32) & ~1ull), d = (u16)(((last - half) >> 32) | 1ull);
  u16 start = a < b ? a : b, end = c > d ? c : d;
  return {start, (u16)(end - start + 3), a};
}
}  // namespace

// Runs both axes separately and fills in whichever outputs are not null. The return value is the
// even start entry of the y axis, which can differ from *yStart when the odd entry lies lower.
u32 GetLSCDMASetting(u32 xRecip, u32 yRecip, u32 xSpacing, u32 ySpacing, u32 xOffset, u32 yOffset, u32 regionX,
                     u32 regionY, u32 regionEndX, u32 regionEndY, u16* width, u16* height, u16* xStart, u16* yStart) {
  sLscAxis x = LscAxis(xRecip, xSpacing, xOffset, regionX, regionEndX);
  sLscAxis y = LscAxis(yRecip, ySpacing, yOffset, regionY, regionEndY);
  if (width) *width = x.size;
  if (height) *height = y.size;
  if (xStart) *xStart = x.start;
  if (yStart) *yStart = y.start;
  return y.evenStart;
}

// ---- phase-detection pixel stage ----

CISPPDPDrvVuno::CISPPDPDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config, u32 sectionId,
                               u64 registerOffset)
    : CISPPDPDrv(name, parent), regs(config, (u32)registerOffset), section(sectionId), offset(registerOffset) {
  memset(&record, 0, sizeof(record));
}

// Nested form: registers are reached through the block at blockOffset, while registerOffset stays
// the absolute position. TableId needs the absolute one, and PDPSetParams uses the difference
// between the two to find the block's base.
CISPPDPDrvVuno::CISPPDPDrvVuno(char const* name, CObject* parent, CISPShadowWords* block, u32 blockOffset,
                               u32 sectionId, u64 registerOffset)
    : CISPPDPDrv(name, parent), regs(block, blockOffset), section(sectionId), offset(registerOffset) {
  memset(&record, 0, sizeof(record));
}

void CISPPDPDrvVuno::PDPBypass(bool on) { regs.Field(0, 0, 1, on ? 1 : 0); }
u32 CISPPDPDrvVuno::IsPDPBypass() { return regs.Bits(0, 0, 1); }

// Finds the table number for a stage by its absolute register offset. The stage at 0x070 of the
// block at 0x3000 sits at 0x3070 and gets table 17; at 0x7070 it is 42. An unknown offset gives
// -1, and PDPSetParams then leaves the table out.
int CISPPDPDrvVuno::TableId(u64 offset) {
  static const struct {
    u64 offset;
    int id;
  } kIds[] = {{0x2128, 4}, {0x3070, 17}, {0x6128, 29}, {0x7070, 42}, {0x13080, 111}, {0x14080, 113}};
  for (auto const& e : kIds)
    if (e.offset == offset) return e.id;
  return -1;
}

// Generates the record from the sensor and input description, then writes it without a shift. If
// generation fails no register is written, though the stored record may have been changed by the
// attempt.
int CISPPDPDrvVuno::PDPSet(PDAF::Sensor const& sensor, PDAF::ISP::PDP::Input const& input) {
  if (PDAF::ISP::PDP::Gen(&record, sensor, input) != 0) {
    LUMO_ERR("PDP record not generated\n");
    return -1;
  }
  PDPSetParams(&record, 0, 0);
  return 0;
}

// Writes a complete record: control, parameters, the sixteen entries of each set, then the table.
// dx and dy move only the s1 positions, so one record can serve a shifted window without being
// generated again.
void CISPPDPDrvVuno::PDPSetParams(PDAF::ISP::PDP const* r, i32 dx, i32 dy) {
  if (r == nullptr) return;
  regs.Wr(0x000, r->control);
  for (u32 k = 0; k < 4; ++k) regs.Wr(0x024 + 4 * k, r->params[k]);
  regs.Wr(0x03C, r->params2[0]);
  regs.Wr(0x040, r->params2[1]);
  for (u32 k = 0; k < 16; ++k) {
    regs.Wr(0x044 + 4 * k, (u32)r->s0[k]);
    u32 s1 = (u32)r->s1[k];
    // s1 packs x in its low and y in its high 16 bits. Unsigned addition makes negative shifts
    // work: x = 100 with dx = -8 gives 92. A result outside 0 to 8191 wraps within its 13 bits
    // instead of being clamped.
    u32 x = ((s1 & 0xFFFF) + (u32)dx) & 0x1FFF, y = ((s1 >> 16) + (u32)dy) & 0x1FFF;
    u32 o = 0x084 + 4 * k;
    regs.Wr(o, (regs.Rd(o) & 0xE000E000u) | x | y << 16);
    regs.Wr(0x0C4 + 4 * k, (u32)r->s2[k]);
  }
  for (u32 k = 0; k < 3; ++k) regs.Wr(0x104 + 4 * k, r->params3[k]);
  // The table goes out only if this stage has one. Live registers take it entry by entry through a
  // port, a configuration takes it in one AccessTable call.
  int t = TableId(offset);
  if (t >= 0 && regs.IsLive() && regs.parent != nullptr) {
    // The live stage: the table through its port (index, then the entries).
    u32 port = gIspTables[t].access - (u32)(offset - regs.base);
    // The port belongs to the block, not to this stage, so it is reached through the parent with a
    // block-relative offset. For the stage at 0x3070 with base 0x70 the amount subtracted is
    // 0x3000. Index 0 with the auto-increment bit lets the loop write one data word repeatedly.
    regs.parent->Wr(port, 0x10000);
    for (u32 i = 0; i < PDAF::ISP::PDP::kTableEntries; ++i) regs.parent->Wr(port + 4, r->table[i]);
  } else if (t >= 0 && regs.Config() != nullptr)
    regs.Config()->AccessTable((u32)t, const_cast<u32*>(r->table), PDAF::ISP::PDP::kTableEntries, 0, 0, true);
}

// Stores the level twice, negated and as it is, as 17-bit two's complement: 64 gives 0x1FFC0 and
// 0x00040. These words also hold params[0] and params[1] of the record, so a later PDPSetParams
// overwrites the level.
void CISPPDPDrvVuno::PDPSetBlackLevel(i16 level) {
  regs.Field(0x024, 0, 17, (u32)(-(i32)level));
  regs.Field(0x028, 0, 17, (u32)(i32)level);
}

// ---- the block driver ----

namespace {

// Defaults of the block (offsets relative to the block base): frame and
// windows at 640 x 480, histograms at unit scale, the AF Bayer-Y weights.
const u32 kDefaults[][2] = {
    {0x000, 0x01E00280}, {0x004, 1},          {0x030, 1},          {0x180, 6},          {0x184, 0},
    {0x188, 0x00F00140}, {0x198, 1},          {0x5D4, 0},          {0x5D8, 0x01E00280}, {0x860, 0x80000000},
    {0x880, 0},          {0x8A0, 0x01E00280}, {0x8C4, 0},          {0x8C8, 0x01E00280}, {0x8CC, 0x00200020},
    {0x8D4, 0},          {0x8D8, 0x01E00280}, {0x9A8, 1},          {0xB28, 0},          {0xB2C, 0},
    {0xB30, 0},          {0xB34, 0x10000},    {0xB38, 0x10000},    {0xB3C, 0x10000},    {0xB70, 0},
    {0xB74, 0x01E00280}, {0xB84, 0},          {0xB88, 0},          {0xB8C, 0},          {0xB90, 0},
    {0xB94, 0x10000},    {0xB98, 0x10000},    {0xB9C, 0x10000},    {0xBA0, 0x10000},    {0xBA4, 0},
    {0xBA8, 0x01E00280}, {0x25BC, 1},         {0x2598, 0x06666666}, {0x25C4, 0x01E00280},
};
// Window 0 is enabled with an end corner of 160, 120. The three weights at 0xA3C add up to 16384,
// so 0x4000 stands for 1.0 and they are about 0.299, 0.587 and 0.114. On the same scale the first
// horizontal filter starts as -1, 1, 0, 0.
const u32 kAFDefaults[][2] = {
    {0x8DC, 0x80000000}, {0x91C, 0}, {0x95C, 0x007800A0}, {0xA3C, 4899}, {0xA40, 9617}, {0xA44, 1868},
    {0x9B4, 0xFFFFC000}, {0x9B8, 0x4000}, {0x9BC, 0}, {0x9C0, 0}, {0xC50, 0x00200020},
};
// The second instance differs in its colour-conversion and IIR words only.
const u32 kDefaults2[][2] = {{0x3F8, 1}, {0xC20, 0x2000}, {0xC30, 0x2000}};

// The tables hold offsets relative to the block, so a local copy is rebased before it is handed
// on. The size passed is in bytes, not pairs.
template <unsigned N>
void Load(CIspHWRegConfigVuno* cfg, u32 base, const u32 (&table)[N][2]) {
  u32 pairs[N][2];
  for (unsigned i = 0; i < N; ++i) {
    pairs[i][0] = base + table[i][0];
    pairs[i][1] = table[i][1];
  }
  cfg->LoadRegisterSettings(&pairs[0][0], sizeof(pairs));
}

}  // namespace

// A blockBase other than 0x3000 selects the block at 0x7000. Without a configuration the section
// is 0xFFFFFFFF.
CISPFEStatsDrvVuno::CISPFEStatsDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config, u32 blockBase)
    : CISPFEStatsDrv(name, parent),
      regs(config, blockBase == 0x3000 ? 0x3000u : 0x7000u),
      section(config != nullptr ? config->GetSectionIdFromOffset(blockBase == 0x3000 ? 0x3000u : 0x7000u)
                                : 0xFFFFFFFFu),
      second(blockBase != 0x3000) {
  // The stages must exist before Reset, because LoadDefaults switches the lens-shading stage off
  // through lsc.
  CreateStages();
  Reset();
}

// Live form: Reset is not called here, so the default tables are not written until the caller asks
// for them. otherBank is the same block in the second register bank, and the lens-shading DMA is
// created only if it is non-zero.
CISPFEStatsDrvVuno::CISPFEStatsDrvVuno(char const* name, CObject* parent, u64 live, u64 otherBank, u32 blockBase)
    : CISPFEStatsDrv(name, parent),
      regs(live, blockBase == 0x3000 ? 0x3000u : 0x7000u),
      section(IspSectionOfOffset(blockBase == 0x3000 ? 0x3000u : 0x7000u)),
      second(blockBase != 0x3000) {
  CreateStages(otherBank);
}

// Creates the five stages once; the destructor deletes them. The phase-detection stage goes
// through regs in both modes, while the other four are different classes for live registers and
// for a configuration image.
void CISPFEStatsDrvVuno::CreateStages(u64 otherBank) {
  u32 b = regs.base;
  pdp = new CISPPDPDrvVuno("PDP", this, &regs, 0x070, section, b + 0x070);
  if (regs.IsLive()) {
    blc = new CGOCDrvVuno("BLC", this, &regs, 0x258);
    // The lens-shading table's read DMA sits at 0x3E8 of the block.
    lsc = new CLSCDrvVuno("LSC", this, &regs, 0x368, regs.live + 0x3E8, otherBank != 0 ? otherBank + 0x3E8 : 0);
    iblc = new CGOCDrvVuno("IBLC", this, &regs, 0x410);
    afiblc = new CGOCDrvVuno("AFIBLC", this, &regs, 0x2E0);
    return;
  }
  // On a shadow configuration the stages store straight into its image.
  u32* image = regs.cfg != nullptr ? regs.cfg->Image() : nullptr;
  // The image is an array of 32-bit words, so the byte offset is divided by 4: 0x3000 + 0x258
  // becomes word 0xC96. Without an image the stages are given a null pointer.
  auto at = [&](u32 offset) -> u32* { return image != nullptr ? image + (b + offset) / 4 : nullptr; };
  blc = new CISPGOCDrvVuno("BLC", this, at(0x258));
  lsc = new CISPLSCDrvVuno("LSC", this, at(0x368));
  iblc = new CISPGOCDrvVuno("IBLC", this, at(0x410));
  afiblc = new CISPGOCDrvVuno("AFIBLC", this, at(0x2E0));
}

CISPFEStatsDrvVuno::~CISPFEStatsDrvVuno() {
  delete pdp;
  delete blc;
  delete lsc;
  delete iblc;
  delete afiblc;
}

// Presents the default tables as one list that a caller can walk with i from 0 until the result is
// false. With 39 common, 11 AF and 3 extra entries, i = 39 is the first AF pair, and indices 50 to
// 52 exist only for the second instance. Either output may be null.
bool CISPFEStatsDrvVuno::DefaultTableEntry(bool second, u32 i, u32* offset, u32* value) {
  constexpr u32 n0 = sizeof kDefaults / sizeof kDefaults[0], n1 = sizeof kAFDefaults / sizeof kAFDefaults[0],
                n2 = sizeof kDefaults2 / sizeof kDefaults2[0];
  u32 const* p = i < n0                        ? kDefaults[i]
                 : i < n0 + n1                 ? kAFDefaults[i - n0]
                 : second && i < n0 + n1 + n2 ? kDefaults2[i - n0 - n1]
                                               : nullptr;
  if (p == nullptr) return false;
  if (offset != nullptr) *offset = p[0];
  if (value != nullptr) *value = p[1];
  return true;
}

// Writes the defaults straight to live registers without needing a driver object: a temporary
// accessor adds the block offset. An address of 0 does nothing.
void CISPFEStatsDrvVuno::DefaultTableLoad(u64 live, bool second) {
  if (live == 0) return;
  CISPShadowWords block(live, second ? 0x7000u : 0x3000u);
  for (auto const& p : kDefaults) block.Wr(p[0], p[1]);
  for (auto const& p : kAFDefaults) block.Wr(p[0], p[1]);
  if (second)
    for (auto const& p : kDefaults2) block.Wr(p[0], p[1]);
}

// Loads the tables into whichever store is in use, then sets the on/off state of features whose
// control words are not in the tables: lens shading off, row sum and the three histograms on.
void CISPFEStatsDrvVuno::LoadDefaults() {
  if (regs.IsLive()) {
    DefaultTableLoad(regs.live, second);
  } else if (regs.cfg != nullptr) {
    Load(regs.cfg, regs.base, kDefaults);
    Load(regs.cfg, regs.base, kAFDefaults);
    if (second) Load(regs.cfg, regs.base, kDefaults2);
  }
  if (lsc != nullptr) lsc->Enable(false);
  LumaRowSumEnable(true);
  HistogramEnable(true);
  Histogram1Enable(true);
  ColorHistogramEnable(true);
}

// Without a register store there is nothing to load, and this still returns 0.
int CISPFEStatsDrvVuno::Reset() {
  if (regs.cfg == nullptr && !regs.IsLive()) return 0;
  LoadDefaults();
  return 0;
}

// Pulses one reset bit: bit 3 for instances 0 and 3, bit 4 for the others. The caller is held in
// KS_delay afterwards, so this must run where a task may wait.
void CISPFEStatsDrvVuno::ProcBlockReset(u32 instance) {
  u32 const bit = instance == 0 || instance == 3 ? 1u << 3 : 1u << 4;
  u32 const before = lumoRegRead32(kBlockResetRegister);
  lumoRegWrite32(kBlockResetRegister, before | bit);
  // Clearing the bit explicitly, rather than restoring the old value, releases the reset even if
  // the bit was already set on entry.
  lumoRegWrite32(kBlockResetRegister, before & ~bit);
  KS_delay(0, 1);
}

void CISPFEStatsDrvVuno::Config(u16 width, u16 height, u32 firstPixel, u16 x, u16 y) {
  regs.Field(0x004, 0, 2, firstPixel);
  regs.Field(0x000, 0, 13, x);
  regs.Field(0x000, 16, 13, y);
  w = width;
  h = height;
}

// ---- read-out ----

u32 CISPFEStatsDrvVuno::ResultWord(u32 offset) {
  // A read configuration takes priority even over live registers, so results captured earlier can
  // be decoded by the same getters. Without one the words come from the live block or the driver's
  // own configuration, and with neither the result is 0.
  if (regs.IsLive() && readConfig == nullptr) return regs.Rd(offset);
  CIspHWRegConfigVuno* from = readConfig != nullptr ? readConfig : regs.cfg;
  u32 v = 0;
  if (from != nullptr) from->ReadRegValue(regs.base + offset, &v);
  return v;
}

// Collects 24 words for one window from six register groups, each holding 16 bytes per window. For
// window 2, word 3 of group 1 comes from 0xE80 + 32 + 12 = 0xEAC and lands in w[7].
void CISPFEStatsDrvVuno::AWBAEStatsGet(_AEAWB_Stat_Elem* e, u32 win) {
  if (e == nullptr || win >= kAEWindows) return;
  static const u32 kGroups[6] = {0xE00, 0xE80, 0xF00, 0xF80, 0x1180, 0x1200};
  for (u32 g = 0; g < 6; ++g)
    for (u32 j = 0; j < 4; ++j) e->w[4 * g + j] = ResultWord(kGroups[g] + 16 * win + 4 * j);
}

// Gathers one window's results from register arrays with strides of 4, 8, 28 and 32 bytes per
// window. Paired arrays are interleaved in the element: words from 0x1400 go to even slots and
// their partners from 0x1600 to odd ones.
void CISPFEStatsDrvVuno::AFStatsGet(_AF_Stat_Elem_Vuno* e, u32 win) {
  if (e == nullptr || win >= kAFWindows) return;
  for (u32 j = 0; j < 8; ++j) {
    e->w[2 * j] = ResultWord(0x1400 + 32 * win + 4 * j);
    e->w[2 * j + 1] = ResultWord(0x1600 + 32 * win + 4 * j);
  }
  static const u32 kSingles[4] = {0x2000, 0x2040, 0x2080, 0x20C0};
  for (u32 k = 0; k < 4; ++k) e->w[16 + k] = ResultWord(kSingles[k] + 4 * win);
  e->w[20] = ResultWord(0x2100 + 8 * win);
  e->w[21] = ResultWord(0x2180 + 8 * win);
  e->w[22] = ResultWord(0x2104 + 8 * win);
  e->w[23] = ResultWord(0x2184 + 8 * win);
  // These four values have no partner, so slots 25, 27, 29 and 31 are not written and keep what
  // the caller had in them.
  e->w[24] = ResultWord(0x2200 + 8 * win);
  e->w[26] = ResultWord(0x2204 + 8 * win);
  e->w[28] = ResultWord(0x2280 + 8 * win);
  e->w[30] = ResultWord(0x2284 + 8 * win);
  for (u32 j = 0; j < 6; ++j) {
    e->w[32 + 2 * j] = ResultWord(0x1800 + 32 * win + 4 * j);
    e->w[33 + 2 * j] = ResultWord(0x1A00 + 32 * win + 4 * j);
    e->w[44 + 2 * j] = ResultWord(0x1C00 + 32 * win + 4 * j);
    e->w[45 + 2 * j] = ResultWord(0x1E00 + 32 * win + 4 * j);
  }
  // Words 4 and 5 of the group change places in the element: w[60] comes from word 5 and w[61]
  // from word 4.
  static const u32 kOrder[7] = {0, 1, 2, 3, 5, 4, 6};
  for (u32 k = 0; k < 7; ++k) e->w[56 + k] = ResultWord(0x2300 + 28 * win + 4 * kOrder[k]);
}

// Reads from the same register arrays as AFStatsGet but takes one array of each pair, and packs
// the result into 35 consecutive words without gaps. The last seven use the same swapped order.
void CISPFEStatsDrvVuno::AFStatsGet_8Bit(_AF_Stat_Elem_8Bit_Vuno* e, u32 win) {
  if (e == nullptr || win >= kAFWindows) return;
  for (u32 j = 0; j < 8; ++j) e->w[j] = ResultWord(0x1400 + 32 * win + 4 * j);
  e->w[8] = ResultWord(0x2000 + 4 * win);
  e->w[9] = ResultWord(0x2080 + 4 * win);
  e->w[10] = ResultWord(0x2100 + 8 * win);
  e->w[11] = ResultWord(0x2104 + 8 * win);
  e->w[12] = ResultWord(0x2200 + 8 * win);
  e->w[13] = ResultWord(0x2204 + 8 * win);
  e->w[14] = ResultWord(0x2280 + 8 * win);
  e->w[15] = ResultWord(0x2284 + 8 * win);
  for (u32 j = 0; j < 6; ++j) {
    e->w[16 + j] = ResultWord(0x1800 + 32 * win + 4 * j);
    e->w[22 + j] = ResultWord(0x1C00 + 32 * win + 4 * j);
  }
  static const u32 kOrder[7] = {0, 1, 2, 3, 5, 4, 6};
  for (u32 k = 0; k < 7; ++k) e->w[28 + k] = ResultWord(0x2300 + 28 * win + 4 * kOrder[k]);
}

// Describes which statistics are switched on and how large their windows are. It reads the
// settings through regs and not ResultWord, so the header reflects the driver's current registers
// even when a read configuration is set.
void CISPFEStatsDrvVuno::StatsHdrGet(_FE_3A_Stats_Vuno* hd) {
  if (hd == nullptr) return;
  // The masks are built by OR-ing in one bit per window, so they must start at zero.
  hd->aeAwbExtMask = 0;
  hd->afSumMask = hd->afSum2Mask = hd->afCountMask = 0;
  hd->reserved0 = hd->reserved1 = 0;
  hd->lumaRowSumEnable = (u16)regs.Bits(0x8D0, 0, 1);
  sBTRect r{};
  regs.RegionRead(0x8D4, &r);
  hd->lumaRowSumHeight = (u16)r.height;
  hd->colorHistEnable = (u16)regs.Bits(0x5D0, 0, 1);
  hd->histEnable = (u16)regs.Bits(0xB24, 0, 1);
  hd->hist1Enable = (u16)regs.Bits(0xB80, 0, 1);
  for (u32 i = 0; i < kAEWindows; ++i) {
    u32 word = regs.Rd(0x860 + 4 * i);
    // Bit 31 enables the window for both exposure and white balance, so the two sets of fields are
    // filled alike. Bit 30 goes into the extension mask whether the window is enabled or not.
    if (word & 0x80000000u) {
      AWBAEWindowGet(i, &r);
      hd->aeSize[i] = hd->awbSize[i] = Size(r);
      hd->aeEnable[i] = hd->awbEnable[i] = 1;
    } else {
      hd->aeSize[i] = hd->awbSize[i] = 0;
      hd->aeEnable[i] = hd->awbEnable[i] = 0;
    }
    if (word & 0x40000000u) hd->aeAwbExtMask |= (u16)(1u << i);
  }
  // These flags are cleared before StatsAFHdrUpdate because that method only ever raises afValid.
  hd->aeValid = hd->afValid = hd->awbValid = 0;
  StatsAFHdrUpdate(hd);
  regs.RegionRead(0x8C4, &r);
  hd->tileWidth = (u16)r.width;
  hd->tileHeight = (u16)r.height;
  u32 ix = regs.Bits(0x8CC, 0, 12), iy = regs.Bits(0x8CC, 16, 12);
  // The division rounds up, so a partial tile at the edge counts: width 640 with interval 32 gives
  // 20 columns, 650 gives 21. An interval of 0 gives 0 instead of dividing by zero.
  hd->tileColumns = ix != 0 ? (u16)((r.width + ix - 1) / ix) : 0;
  hd->tileRows = iy != 0 ? (u16)((r.height + iy - 1) / iy) : 0;
  for (u32 i = 0; i < kAEWindows; ++i) {
    if (hd->aeEnable[i] && hd->aeSize[i] != 0) hd->aeValid = 1;
    if (hd->awbEnable[i] && hd->awbSize[i] != 0) hd->awbValid = 1;
  }
}

// Refreshes just the AF part of the header. afValid is set if an enabled window has a size, but is
// not cleared here, so a caller using this alone must reset it first.
void CISPFEStatsDrvVuno::StatsAFHdrUpdate(_FE_3A_Stats_Vuno* hd) {
  if (hd == nullptr) return;
  hd->afSumMask = hd->afSum2Mask = hd->afCountMask = 0;
  for (u32 i = 0; i < kAFWindows; ++i) {
    u32 word = regs.Rd(0x8DC + 4 * i);
    if (word & 0x80000000u) {
      sBTRect r{};
      AFWindowGet(i, &r);
      hd->afSize[i] = Size(r);
      hd->afStartX[i] = r.x;
      hd->afStartY[i] = r.y;
      hd->afEnable[i] = 1;
    } else {
      hd->afSize[i] = hd->afStartX[i] = hd->afStartY[i] = 0;
      hd->afEnable[i] = 0;
    }
    // The mask bits follow the window's control word even for a disabled window. Bits 10 and 11
    // are the two valid-pixel counts, and either one marks the window in afCountMask.
    if (word & (1u << 8)) hd->afSumMask |= (u16)(1u << i);
    if (word & (1u << 9)) hd->afSum2Mask |= (u16)(1u << i);
    if (word & (3u << 10)) hd->afCountMask |= (u16)(1u << i);
    if (hd->afEnable[i] && hd->afSize[i] != 0) hd->afValid = 1;
  }
}

// ---- windows ----
// Window indices beyond the block's windows are ignored: their words would
// land on the neighbouring registers.

void CISPFEStatsDrvVuno::AWBAECongfig(u32 i, bool on) {
  if (i < kAEWindows) regs.Field(0x860 + 4 * i, 31, 1, on);
}
u32 CISPFEStatsDrvVuno::IsAWBAEWindowEnable(u32 i) { return i < kAEWindows ? regs.Bits(0x860 + 4 * i, 31, 1) : 0; }
// Start and end corners lie in two separate arrays, 0x20 bytes apart, so the two-adjacent-word
// helper Region cannot be used. Coordinates are rounded down to multiples of four.
void CISPFEStatsDrvVuno::AWBAEWindowCongfig(u32 i, u32 x0, u32 y0, u32 x1, u32 y1) {
  if (i >= kAEWindows) return;
  u32 const keep = 0xE000E000u;
  regs.Wr(0x880 + 4 * i, (regs.Rd(0x880 + 4 * i) & keep) | (x0 & kBy4) | (y0 & kBy4) << 16);
  regs.Wr(0x8A0 + 4 * i, (regs.Rd(0x8A0 + 4 * i) & keep) | (x1 & kBy4) | (y1 & kBy4) << 16);
}
// Packs four 4-bit selectors with a in the top nibble: 1, 2, 3, 4 becomes 0x1234. The enable and
// extension bits in the upper half of the word are kept.
void CISPFEStatsDrvVuno::AWBAEPixelFilterSel(u32 i, u32 a, u32 b, u32 c, u32 d) {
  if (i < kAEWindows) regs.Field(0x860 + 4 * i, 0, 16, (a & 15) << 12 | (b & 15) << 8 | (c & 15) << 4 | (d & 15));
}
void CISPFEStatsDrvVuno::AWBAEWindowGet(u32 i, sBTRect* rect) {
  if (i >= kAEWindows || rect == nullptr) return;
  u32 s = regs.Rd(0x880 + 4 * i), e = regs.Rd(0x8A0 + 4 * i);
  rect->x = s & 0x1FFF;
  rect->y = (s >> 16) & 0x1FFF;
  rect->width = (e & 0x1FFF) - rect->x;
  rect->height = ((e >> 16) & 0x1FFF) - rect->y;
}
// Clears both valid-pixel count bits whether the window is turned on or off. Call
// AFCountValidPixEnableSet and AFCountCamYValidPixEnableSet after this, or their setting is lost.
void CISPFEStatsDrvVuno::AFCongfig(u32 i, bool on) {
  if (i >= kAFWindows) return;
  u32 o = 0x8DC + 4 * i;
  regs.Wr(o, (regs.Rd(o) & ~(0x80000000u | 3u << 10)) | (on ? 0x80000000u : 0));
}
u32 CISPFEStatsDrvVuno::IsAFWindowEnable(u32 i) { return i < kAFWindows ? regs.Bits(0x8DC + 4 * i, 31, 1) : 0; }
// Unlike the exposure windows these accept any pixel position; only the 13-bit limit applies.
void CISPFEStatsDrvVuno::AFWindowCongfig(u32 i, u32 x0, u32 y0, u32 x1, u32 y1) {
  if (i >= kAFWindows) return;
  u32 const keep = 0xE000E000u;
  regs.Wr(0x91C + 4 * i, (regs.Rd(0x91C + 4 * i) & keep) | (x0 & kAny) | (y0 & kAny) << 16);
  regs.Wr(0x95C + 4 * i, (regs.Rd(0x95C + 4 * i) & keep) | (x1 & kAny) | (y1 & kAny) << 16);
}
void CISPFEStatsDrvVuno::AFWindowGet(u32 i, sBTRect* rect) {
  if (i >= kAFWindows || rect == nullptr) return;
  u32 s = regs.Rd(0x91C + 4 * i), e = regs.Rd(0x95C + 4 * i);
  rect->x = s & 0x1FFF;
  rect->y = (s >> 16) & 0x1FFF;
  rect->width = (e & 0x1FFF) - rect->x;
  rect->height = ((e >> 16) & 0x1FFF) - rect->y;
}

// ---- histograms, tiles, row sum ----

void CISPFEStatsDrvVuno::HistogramEnable(bool on) { regs.Field(0xB24, 0, 1, on); }
void CISPFEStatsDrvVuno::HistogramConfig(u32 colour) { regs.Field(0xB24, 8, 3, colour); }
u32 CISPFEStatsDrvVuno::HistogramConfigGet() { return regs.Bits(0xB24, 8, 3); }
void CISPFEStatsDrvVuno::HistogramScaleOffsetSet(u32 i, u32 scale, u32 offset) {
  if (i >= 3) return;
  regs.Wr(0xB28 + 4 * i, offset);
  regs.Wr(0xB34 + 4 * i, scale);
}
// The scale is read with 17 bits because the unit scale, 0x10000, needs bit 16; the offset is read
// with 16.
void CISPFEStatsDrvVuno::HistogramScaleOffsetGet(u32 i, u32* scale, u32* offset) {
  if (i >= 3) return;
  if (scale) *scale = regs.Bits(0xB34 + 4 * i, 0, 17);
  if (offset) *offset = regs.Bits(0xB28 + 4 * i, 0, 16);
}
void CISPFEStatsDrvVuno::HistogramRegionSet(u32 x0, u32 y0, u32 x1, u32 y1) { regs.Region(0xB70, x0, y0, x1, y1, kBy4); }
void CISPFEStatsDrvVuno::Histogram1Enable(bool on) { regs.Field(0xB80, 0, 1, on); }
void CISPFEStatsDrvVuno::Histogram1ScaleOffsetSet(u32 i, u32 scale, u32 offset) {
  if (i >= 4) return;
  regs.Wr(0xB84 + 4 * i, offset);
  regs.Wr(0xB94 + 4 * i, scale);
}
void CISPFEStatsDrvVuno::Histogram1ScaleOffsetGet(u32 i, u32* scale, u32* offset) {
  if (i >= 4) return;
  if (scale) *scale = regs.Bits(0xB94 + 4 * i, 0, 17);
  if (offset) *offset = regs.Bits(0xB84 + 4 * i, 0, 16);
}
void CISPFEStatsDrvVuno::Histogram1RegionSet(u32 x0, u32 y0, u32 x1, u32 y1) {
  regs.Region(0xBA4, x0, y0, x1, y1, kBy4);
}
void CISPFEStatsDrvVuno::ColorHistogramEnable(bool on) { regs.Field(0x5D0, 0, 1, on); }
// The selection is a single bit: set for colour 4 and clear for any other value.
void CISPFEStatsDrvVuno::ColorHistogramConfig(u32 colour) { regs.Field(0x5D0, 8, 1, colour == 4); }
void CISPFEStatsDrvVuno::ColorHistogramRegionSet(u32 x0, u32 y0, u32 x1, u32 y1) {
  regs.Region(0x5D4, x0, y0, x1, y1, kBy4);
}
void CISPFEStatsDrvVuno::ColorHistograLumaThresholdSet(u32 i, u32 value) {
  if (i < kLumaThresholds) regs.Wr(0x5DC + 4 * i, value);
}
void CISPFEStatsDrvVuno::ColorHistograZoomPanControl(u32 a, u32 b, u32 c, u32 d) {
  regs.Wr(0x660, a);
  regs.Wr(0x664, b);
  regs.Wr(0x668, c);
  regs.Wr(0x66C, d);
}
// Writes thresholds, the 4-bit bin entries and the zoom/pan words as one set. It replaces what
// ColorHistograZoomPanControl wrote, and limits two of those four words to 17 bits.
void CISPFEStatsDrvVuno::SetColorHistConfig(sFEStatColorHistConfig const* c) {
  if (c == nullptr) return;
  for (u32 i = 0; i < kLumaThresholds; ++i) ColorHistograLumaThresholdSet(i, c->thresholds[i]);
  for (u32 i = 0; i < 16; ++i) regs.Field(0x61C + 4 * i, 0, 4, c->bins[i]);
  regs.Wr(0x660, c->zoomPan0);
  regs.Wr(0x664, c->zoomPan1 & 0x1FFFF);
  regs.Wr(0x668, c->zoomPan2);
  regs.Wr(0x66C, c->zoomPan3 & 0x1FFFF);
}
void CISPFEStatsDrvVuno::GetColorHistConfig(sFEStatColorHistConfig* c) {
  if (c == nullptr) return;
  for (u32 i = 0; i < kLumaThresholds; ++i) c->thresholds[i] = (u16)regs.Rd(0x5DC + 4 * i);
  for (u32 i = 0; i < 16; ++i) c->bins[i] = (u8)regs.Bits(0x61C + 4 * i, 0, 4);
  c->zoomPan0 = (u16)regs.Rd(0x660);
  c->zoomPan1 = regs.Rd(0x664) & 0x1FFFF;
  c->zoomPan2 = (u16)regs.Rd(0x668);
  c->zoomPan3 = regs.Rd(0x66C) & 0x1FFFF;
}
void CISPFEStatsDrvVuno::LumaRowSumEnable(bool on) { regs.Field(0x8D0, 0, 1, on); }
void CISPFEStatsDrvVuno::LumaRowSumRegionSet(u32 x0, u32 y0, u32 x1, u32 y1) {
  regs.Region(0x8D4, x0, y0, x1, y1, kBy4);
}
void CISPFEStatsDrvVuno::TileRegisonSet(u32 x0, u32 y0, u32 x1, u32 y1) { regs.Region(0x8C4, x0, y0, x1, y1, kBy4); }
// The vertical interval comes first in the argument list. Both are rounded down to a multiple of
// four and the horizontal one is at least 8: hz = 5 gives 8 and hz = 34 gives 32. The vertical one
// has no minimum, and a stored 0 makes StatsHdrGet report 0 rows.
void CISPFEStatsDrvVuno::TileIntervalSet(u32 v, u32 hz) {
  u32 x = (hz & 0xFFFC) < 8 ? 8 : (hz & 0xFFC);
  regs.Field(0x8CC, 0, 12, x);
  regs.Field(0x8CC, 16, 12, v & 0xFFC);
}
void CISPFEStatsDrvVuno::TilePixelFilterSel(u32 a, u32 b, u32 c, u32 d) {
  regs.Field(0x8C0, 0, 16, (a & 15) << 12 | (b & 15) << 8 | (c & 15) << 4 | (d & 15));
}
// The bit at 0x198 is written inverted, so enabling clears it. The default of 1 therefore leaves
// this function off.
void CISPFEStatsDrvVuno::DPREnable(bool on) { regs.Field(0x198, 0, 1, !on); }
u32 CISPFEStatsDrvVuno::DefectivePixelsGet(u32 channel) { return channel < 4 ? regs.Rd(0x1A4 + 4 * channel) : 0; }
// The mask 0x703 covers bits 0 and 1 for condition and flag and bits 8 to 10 for the colour; the
// rest of the word is kept.
void CISPFEStatsDrvVuno::PixelFilterConfig(u32 i, u32 colour, u32 condition, u32 flag) {
  if (i >= kPixelFilters) return;
  u32 o = 0x6C8 + 4 * i;
  regs.Wr(o, (regs.Rd(o) & ~0x703u) | (condition & 1) | (flag & 1) << 1 | (colour & 7) << 8);
}
// Each parameter has its own array with one word per filter, the arrays being 0x20 bytes apart.
// a/b and c/d share a word as low and high halves, where the shift itself discards the upper bits
// of b and d.
void CISPFEStatsDrvVuno::PixelFilterWinConfig(u32 i, u32 a, u32 b, u32 c, u32 d, u32 e, u32 f, u32 g, u32 hh) {
  if (i >= kPixelFilters) return;
  regs.Wr(0x6E8 + 4 * i, (a & 0xFFFF) | b << 16);
  regs.Wr(0x708 + 4 * i, (c & 0xFFFF) | d << 16);
  regs.Field(0x728 + 4 * i, 0, 17, e);
  regs.Field(0x748 + 4 * i, 0, 17, f);
  regs.Wr(0x768 + 4 * i, g);
  regs.Wr(0x788 + 4 * i, hh);
}
void CISPFEStatsDrvVuno::PixelFilterLumaMinMaxConfig(u32 i, u32 min, u32 max) {
  if (i < kPixelFilters) regs.Wr(0x7A8 + 4 * i, (min & 0xFFFF) | max << 16);
}

// Maps a component number to its region registers. An unknown number leaves rect unchanged, so the
// caller should initialise it.
void CISPFEStatsDrvVuno::RegionGet(u32 component, sBTRect* rect) {
  if (rect == nullptr) return;
  switch (component) {
    case 1: blc->RegionGet(rect); break;
    case 2:
      iblc->RegionGet(rect);
      afiblc->RegionGet(rect);
      break;
    case 3: regs.RegionRead(0x5D4, rect); break;
    case 4: regs.RegionRead(0x8D4, rect); break;
    case 5: regs.RegionRead(0xB70, rect); break;
    case 6: regs.RegionRead(0xBA4, rect); break;
    case 7: regs.RegionRead(0x8C4, rect); break;
    // 0x374 is the lens-shading stage's region word, stage offset 0x368 plus 12, read directly and
    // not through lsc.
    case 8: regs.RegionRead(0x374, rect); break;
    case 9: regs.RegionRead(0x2588, rect); break;
    case 10: regs.RegionRead(0x25A0, rect); break;
    case 11: regs.RegionRead(0x25C0, rect); break;
    default: break;
  }
}

// ---- tables ----

int CISPFEStatsDrvVuno::Table(u32 table, u32* data, u32 offset, u32 count, u32 instance, bool write) {
  if (regs.IsLive()) {
    // The block's port: index with auto-increment (and the component), then the entries.
    if (data == nullptr || table >= kIspTableCount || offset + count > gIspTables[table].entries) return -1;
    u32 port = gIspTables[table].access - regs.base;
    // One index word starts the transfer: for entry 0 of instance 3 it is 0x03010000. After that
    // the same data word is read or written for each entry, so nothing else may touch this port
    // until the loop ends.
    regs.Wr(port, offset | 0x10000u | instance << 24);
    for (u32 i = 0; i < count; ++i) {
      if (write)
        regs.Wr(port + 4, data[i]);
      else
        data[i] = regs.Rd(port + 4);
    }
    return 0;
  }
  // Writes go to the driver's own configuration, reads come from the read configuration alone.
  // There is no fallback between them as there is in ResultWord.
  CIspHWRegConfigVuno* use = write ? regs.cfg : readConfig;
  if (use == nullptr || data == nullptr) {
    LUMO_ERR("table %u: no %s configuration\n", table, write ? "register" : "read");
    return -1;
  }
  // The configuration moves whole tables from their first entry: a part
  // further in is refused rather than written over the start.
  if (offset != 0) {
    LUMO_ERR("table %u: entries from %u cannot be reached in a configuration\n", table, offset);
    return -1;
  }
  return use->AccessTable(table, data, count, offset, instance, write);
}
int CISPFEStatsDrvVuno::ColorHistMemAccess(u32* d, u32 o, u32 n, bool wr) { return Table(TableColorHist(), d, o, n, 0, wr); }
int CISPFEStatsDrvVuno::ComponentHistMemAccess(u32* d, u32 o, u32 n, bool wr) { return Table(TableHist(), d, o, n, 0, wr); }
int CISPFEStatsDrvVuno::ComponentHist1MemAccess(u32* d, u32 o, u32 n, bool wr) { return Table(TableHist1(), d, o, n, 0, wr); }
int CISPFEStatsDrvVuno::AFLutMemAccess(u32* d, u32 o, u32 n, bool wr) { return Table(TableAFLut(), d, o, n, 0, wr); }
// Channels 0 to 3 select instances 1 to 4, and a larger channel selects instance 0. The last
// argument is unnamed because this access is a write whatever the caller passes.
int CISPFEStatsDrvVuno::SLinMemAccess(u32 channel, u32* d, u32 o, u32 n, bool) {
  return Table(TableSlin(), d, o, n, channel < 4 ? channel + 1 : 0, true);
}
// Clears bit 0 of 0x4F4 before looking at the table, so this happens even when the call then
// returns -1 for a null table.
int CISPFEStatsDrvVuno::SetCSCGamma(u16 const* table, u16 count) {
  regs.Field(0x4F4, 0, 1, 0);
  if (regs.IsLive() && table != nullptr) {
    u32 words[257];
    // The live port takes 32-bit entries, so the 16-bit table is widened into a local buffer
    // first. The limit of 257 entries keeps the copy inside that buffer.
    u32 n = count < 257 ? count : 257;
    for (u32 i = 0; i < n; ++i) words[i] = table[i];
    return Table(TableGamma(), words, 0, n, 0, true);
  }
  if (regs.cfg == nullptr || table == nullptr) return -1;
  return regs.cfg->AccessTable(TableGamma(), const_cast<u16*>(table), count, 0, 0, true);
}

// ---- colour conversions ----

void CISPFEStatsDrvVuno::CoeffWords(u32 offset, u32 count, i16 const* c) {
  if (c == nullptr) return;
  for (u32 i = 0; i < count; ++i) regs.Field(offset + 4 * i, 0, 16, (u16)c[i]);
}
// The casts drop the upper half of the word and restore the sign: 0xC000 comes back as -16384.
void CISPFEStatsDrvVuno::CoeffWordsGet(u32 offset, u32 count, i16* c) {
  if (c == nullptr) return;
  for (u32 i = 0; i < count; ++i) c[i] = (i16)(u16)regs.Rd(offset + 4 * i);
}
void CISPFEStatsDrvVuno::OffsetWords(u32 offset, i32 const* v, u32 count) {
  if (v == nullptr) return;
  for (u32 i = 0; i < count; ++i) regs.Wr(offset + 4 * i, (u32)v[i] & 0xFFFF);
}
// Returns the 16 stored bits without sign extension, so an offset written as -1 reads back as
// 65535.
void CISPFEStatsDrvVuno::OffsetWordsGet(u32 offset, i32* v, u32 count) {
  if (v == nullptr) return;
  for (u32 i = 0; i < count; ++i) v[i] = (i32)(regs.Rd(offset + 4 * i) & 0xFFFF);
}
void CISPFEStatsDrvVuno::CCMCoefficientsSet(i16 const c[9]) { CoeffWords(0x4A0, 9, c); }
void CISPFEStatsDrvVuno::CCMCoefficientsGet(i16 c[9]) { CoeffWordsGet(0x4A0, 9, c); }
void CISPFEStatsDrvVuno::CCMOffsetSet(i32 const pre[3], i32 const post[3]) {
  OffsetWords(0x4C4, pre, 3);
  OffsetWords(0x4D0, post, 3);
}
void CISPFEStatsDrvVuno::CCMOffsetGet(i32 pre[3], i32 post[3]) {
  OffsetWordsGet(0x4C4, pre, 3);
  OffsetWordsGet(0x4D0, post, 3);
}
// The 6 x 3 array is written row by row as 18 words, which end where the gains at 0x818 begin. The
// test avoids indexing a null array; OffsetWords then ignores the null pointer.
void CISPFEStatsDrvVuno::AWBAEStatsDBOffsetSet(i32 const v[6][3]) { OffsetWords(0x7D0, v ? &v[0][0] : nullptr, 18); }
void CISPFEStatsDrvVuno::AWBAEStatsDBOffsetGet(i32 v[6][3]) { OffsetWordsGet(0x7D0, v ? &v[0][0] : nullptr, 18); }
void CISPFEStatsDrvVuno::AWBAEStatsDBGainSet(i32 const v[6][3]) { OffsetWords(0x818, v ? &v[0][0] : nullptr, 18); }
void CISPFEStatsDrvVuno::AWBAEStatsDBGainGet(i32 v[6][3]) { OffsetWordsGet(0x818, v ? &v[0][0] : nullptr, 18); }
void CISPFEStatsDrvVuno::CSCSet(sFEStatCSCConfig const* c) {
  if (c == nullptr) return;
  regs.Field(0x518, 0, 1, 0);
  regs.Field(0x518, 8, 1, c->flag & 1);
  // The first nine values go to the same words as CCMCoefficientsSet, so whichever of the two
  // calls comes last decides the matrix.
  CoeffWords(0x4A0, 9, (i16 const*)&c->c[0]);
  CoeffWords(0x51C, 9, (i16 const*)&c->c[9]);
  CoeffWords(0x54C, 9, (i16 const*)&c->c[18]);
  regs.Wr(0x570, c->c[27] | (u32)c->c[28] << 16);
}
void CISPFEStatsDrvVuno::CSCGet(sFEStatCSCConfig* c) {
  if (c == nullptr) return;
  CoeffWordsGet(0x4A0, 9, (i16*)&c->c[0]);
  CoeffWordsGet(0x51C, 9, (i16*)&c->c[9]);
  CoeffWordsGet(0x54C, 9, (i16*)&c->c[18]);
  u32 p = regs.Rd(0x570);
  c->c[27] = (u16)p;
  c->c[28] = (u16)(p >> 16);
  c->flag = (u8)regs.Bits(0x518, 8, 1);
}
void CISPFEStatsDrvVuno::csc2CoefficientsSet(i16 const c[9]) { CoeffWords(0x578, 9, c); }
void CISPFEStatsDrvVuno::csc2CoefficientsGet(i16 c[9]) { CoeffWordsGet(0x578, 9, c); }
void CISPFEStatsDrvVuno::CSC2OffsetSet(i32 const pre[3], i32 const post[3]) {
  OffsetWords(0x59C, pre, 3);
  OffsetWords(0x5A8, post, 3);
}
void CISPFEStatsDrvVuno::CSC2OffsetGet(i32 pre[3], i32 post[3]) {
  OffsetWordsGet(0x59C, pre, 3);
  OffsetWordsGet(0x5A8, post, 3);
}
void CISPFEStatsDrvVuno::CSC2Set(sFEStatCSC2Config const* c) {
  if (c == nullptr) return;
  regs.Field(0x574, 0, 1, 0);
  regs.Field(0x574, 8, 1, c->flag & 1);
  csc2CoefficientsSet((i16 const*)&c->c[0]);
  // This range starts at 0x5A8 and so includes the three words that CSC2OffsetSet uses for its
  // post offsets. The later call replaces the earlier one's values there.
  CoeffWords(0x5A8, 9, (i16 const*)&c->c[9]);
  regs.Wr(0x5CC, c->c[18] | (u32)c->c[19] << 16);
}
void CISPFEStatsDrvVuno::CSC2Get(sFEStatCSC2Config* c) {
  if (c == nullptr) return;
  csc2CoefficientsGet((i16*)&c->c[0]);
  CoeffWordsGet(0x5A8, 9, (i16*)&c->c[9]);
  u32 p = regs.Rd(0x5CC);
  c->c[18] = (u16)p;
  c->c[19] = (u16)(p >> 16);
  c->flag = (u8)regs.Bits(0x574, 8, 1);
}
void CISPFEStatsDrvVuno::LocalStatCCMSet(u32 const m[9]) {
  if (m == nullptr) return;
  for (u32 i = 0; i < 9; ++i) regs.Wr(0xC60 + 4 * i, m[i] & 0x1FFFF);
}
// Both arrays are required: if either is null nothing is written. CCMOffsetSet differs, as it
// accepts one without the other.
void CISPFEStatsDrvVuno::LocalStatOffsetSet(i32 const a[3], i32 const b[3]) {
  if (a == nullptr || b == nullptr) return;
  for (u32 i = 0; i < 3; ++i) {
    regs.Wr(0xC84 + 4 * i, (u32)a[i] & 0x1FFFF);
    regs.Wr(0xC90 + 4 * i, (u32)b[i] & 0x1FFFF);
  }
}
void CISPFEStatsDrvVuno::LTMCoeffAvgYSet(u32 a, u32 b, u32 c) {
  regs.Wr(0x24F0, a & 0xFFFF);
  regs.Wr(0x24F4, b & 0xFFFF);
  regs.Wr(0x24F8, c & 0xFFFF);
}
void CISPFEStatsDrvVuno::SlinEnable(bool on) { regs.Field(0x030, 0, 1, !on); }

// ---- thumbnails, local histogram, FPNS ----

void CISPFEStatsDrvVuno::ThumbnailRegionSet(u32 x0, u32 y0, u32 x1, u32 y1) { regs.Region(0x2588, x0, y0, x1, y1, kAny); }
void CISPFEStatsDrvVuno::ThumbnailEnable(u32 t, bool on) {
  if (t < kThumbnails) regs.Field(0x2570 + 4 * t, 0, 1, on);
}
void CISPFEStatsDrvVuno::ThumbnailConfig(u32 t, u32 generator, u32 input) {
  if (t >= kThumbnails) return;
  regs.Field(0x2570 + 4 * t, 16, 2, generator);
  regs.Field(0x2570 + 4 * t, 8, 3, input);
}
// Factors are made even by dropping their low bit. For 8 x 8 the factor word is 0x00080008, the
// rounded half sizes are 0x00040004 and the area reciprocal is 2^34 / 64 = 0x10000000.
void CISPFEStatsDrvVuno::ThumbnailDownsampleFactorSet(u32 fx, u32 fy) {
  u32 x = fx & 0xFFFE, y = fy & 0xFFFE;
  regs.Wr(0x2594, (x | y << 16) & 0x1FFE1FFEu);
  // Half the factor is rounded up to an even number: 8 gives 4 + 1 = 5, which the mask turns into
  // 4, and 6 gives 3 + 1 = 4.
  regs.Wr(0x2590, ((x / 2 + 1) | (y / 2 + 1) << 16) & 0x1FFE1FFEu);
  u64 p = (u64)x * y;
  // A factor below 2 makes the area zero, and 0 is stored instead of dividing by it.
  regs.Wr(0x2598, p != 0 ? (u32)((1ull << 34) / p) : 0);
}
void CISPFEStatsDrvVuno::LocalHistRegionSet(u32 x0, u32 y0, u32 x1, u32 y1) { regs.Region(0x25A0, x0, y0, x1, y1, kAny); }
void CISPFEStatsDrvVuno::LocalHistogramEnable(bool on) { regs.Field(0x259C, 0, 1, on); }
void CISPFEStatsDrvVuno::LocalHistogramConfig(u32 input) { regs.Field(0x259C, 8, 3, input); }
void CISPFEStatsDrvVuno::LocalHistogramBlockSizeSet(u32 bw, u32 bh) {
  regs.Field(0x25A8, 0, 13, bw);
  regs.Field(0x25A8, 16, 13, bh);
}
void CISPFEStatsDrvVuno::FPNSRegionSet(u32 x0, u32 y0, u32 x1, u32 y1) { regs.Region(0x25C0, x0, y0, x1, y1, kAny); }
void CISPFEStatsDrvVuno::FPNSEnable(bool on) { regs.Field(0x25BC, 0, 1, !on); }
// Bit 0 of 0x25BC belongs to FPNSEnable and is left alone here. Mode 2 with flags[4] and flags[0]
// set gives 4 + 8 + 16 = 0x1C; a mode other than 1 or 2 is stored as 0. FPNSDMATransfer decodes
// these bits later.
void CISPFEStatsDrvVuno::FPNSConfigSet(sCFEStatFPNSConfig const* c) {
  if (c == nullptr) return;
  u32 mode = c->mode == 1 ? 1u : c->mode == 2 ? 2u : 0u;
  u32 bits = mode << 1 | (c->flags[4] & 1) << 3 | (c->flags[0] & 1) << 4 | (c->flags[1] & 1) << 5 |
             (c->flags[2] & 1) << 6 | (c->flags[3] & 1) << 7;
  regs.Wr(0x25BC, (regs.Rd(0x25BC) & ~0xFEu) | bits);
  for (u32 k = 0; k < 12; ++k) regs.Wr(0x25CC + 4 * k, c->values[k] & 0x1FFFFFFF);
}
// Sizes 0 to 3 each get a word, while sizes 5 and 4 share one with 5 in the low half.
// FPNSDMATransfer uses that low half or the single sizes, depending on the mode.
void CISPFEStatsDrvVuno::FPNSSizeSet(sCFEStatFPNSSize const* z) {
  if (z == nullptr) return;
  for (u32 k = 0; k < 4; ++k) regs.Wr(0x25FC + 4 * k, z->sizes[k] & 0x1FFF);
  regs.Wr(0x25C8, (z->sizes[5] & 0x1FFFu) | (z->sizes[4] & 0x1FFFu) << 16);
}

// ---- statistics DMAs ----

void CISPFEStatsDrvVuno::TileMiscStatDMAOutputEnable(bool on) {
  regs.Field(0x28D8, 0, 1, on);
  regs.Field(0x28F0, 0, 1, on);
}

// Sets up both outputs in one call; an address of 0 stores 0 and disables that output. Lengths are
// counted in 32-bit words. An address of 0x12345678 becomes 0x92345640.
void CISPFEStatsDrvVuno::StatsDMATransfer(u64 misc, u64 tiles, u32 miscBytes, u32 tileBytes, u32, u32) {
  // Physical addresses, aligned down to 64 bytes; the low bits of the word are kept.
  auto phys = [](u64 a) { return a != 0 ? (u32)(0x80000000u + (a & 0x7FFFFFC0u)) : 0u; };
  regs.Wr(0x28E8, (regs.Rd(0x28E8) & 0x3F) | phys(misc));
  regs.Wr(0x28EC, miscBytes / 4);
  regs.Wr(0x2900, (regs.Rd(0x2900) & 0x3F) | phys(tiles));
  regs.Wr(0x2904, tileBytes / 4);
  // The enables come last, once the address and length of both outputs are in place.
  regs.Field(0x28D8, 0, 1, misc != 0);
  regs.Field(0x28F0, 0, 1, tiles != 0);
}

namespace {
// Same conversion as the lambda above but without its zero case: Phys(0) would give 0x80000000, so
// callers must test for a null address themselves.
u32 Phys(u64 a) { return (u32)(0x80000000u + (a & 0x7FFFFFC0u)); }
}  // namespace

void CISPFEStatsDrvVuno::ThumbnailDMATransfer(u64 address, u32 bytes) {
  regs.Field(0x2950, 0, 1, address != 0);
  regs.Wr(0x2960, (regs.Rd(0x2960) & 0x3F) | (address != 0 ? Phys(address) : 0));
  // The length here is counted in 16-bit units, as for the local histogram, whereas the AF tile
  // and statistics DMAs count 32-bit words.
  regs.Wr(0x2964, bytes / 2);
}
void CISPFEStatsDrvVuno::LocalHistogramDMATransfer(u64 address, u32 bytes) {
  regs.Field(0x2968, 0, 1, address != 0);
  regs.Wr(0x2978, (regs.Rd(0x2978) & 0x3F) | (address != 0 ? Phys(address) : 0));
  regs.Wr(0x297C, bytes / 2);
}
void CISPFEStatsDrvVuno::AFTileDMATransfer(u64 address, u32 bytes) {
  regs.Field(0x2980, 0, 1, address != 0);
  regs.Wr(0x2990, (regs.Rd(0x2990) & 0x3F) | (address != 0 ? Phys(address) : 0));
  regs.Wr(0x2994, bytes / 4);
}
void CISPFEStatsDrvVuno::AFTileDMAOutputEnable(bool on) { regs.Field(0x2980, 0, 1, on); }

// Works out how many values the stage will output, programs the DMA and returns that count. The
// region, mode, flags and sizes are read back from the registers, so FPNSRegionSet, FPNSConfigSet
// and FPNSSizeSet must come first. An address of 0 disables the output and returns 0.
u32 CISPFEStatsDrvVuno::FPNSDMATransfer(u64 address) {
  if (address == 0) {
    regs.Field(0x2938, 0, 1, 0);
    regs.Wr(0x2610, 0);
    return 0;
  }
  u32 ctl = regs.Rd(0x25BC), mode = (ctl >> 1) & 3, packed = regs.Rd(0x25C8);
  sBTRect r{};
  regs.RegionRead(0x25C0, &r);
  // This local hides the member w that Config sets; the width used here is that of the FPNS
  // region.
  u32 w = r.width;
  // values[4] of the configuration is a reciprocal with 16 fraction bits. With 0x1000 and a width
  // of 640, (0x1000 * 639) >> 16 is 39, so there are 40 columns. The product can exceed 32 bits,
  // hence the u64.
  u64 recip = regs.Rd(0x25CC + 16) & 0x1FFFFFFF;
  u64 cols = w != 0 ? ((recip * (w - 1)) >> 16) + 1 : 1;
  u32 n = 0;
  // Bit 3 is flags[4]. When it is clear the count is for a single plane: columns times rows in
  // mode 2, the region width in mode 1, otherwise the first size. With 40 columns and a low half
  // of 30, mode 2 gives 1200.
  if (!(ctl & 8)) {
    if (mode == 2)
      n = (u32)((cols * (packed & 0x1FFF)) & 0x3FFFFFF);
    else if (mode == 1)
      n = w;
    else
      n = regs.Rd(0x25FC) & 0x1FFF;
  } else {
    // Bits 4 to 7 are flags[0] to flags[3] and select channels. Their number is used in mode 1 and
    // the sum of their sizes in the default mode.
    u32 channels = 0, sum = 0;
    for (u32 k = 0; k < 4; ++k)
      if (ctl & (1u << (4 + k))) {
        ++channels;
        sum += regs.Rd(0x25FC + 4 * k) & 0x1FFF;
      }
    // Mode 2 takes half the packed size and always four channels: 40 columns and a low half of 30
    // give 40 * 15 * 4 = 2400. Mode 1 counts half the width per selected channel, so width 640
    // with four channels gives 1280.
    if (mode == 2)
      n = (u32)((cols * ((packed >> 1) & 0xFFF)) & 0xFFFFFF) * 4;
    else if (mode == 1)
      n = (w / 2) * channels;
    else
      n = sum;
  }
  regs.Wr(0x2948, (regs.Rd(0x2948) & 0x3F) | Phys(address));
  regs.Field(0x2938, 0, 1, 1);
  regs.Wr(0x2610, n);
  return n;
}

// ---- decimation ----

void CISPFEStatsDrvVuno::DecimationConfig(u32 hz, u32 v) {
  regs.Field(0x180, 0, 3, (hz == 0 && v == 0) | (hz != 0) << 1 | (v != 0) << 2);
}
void CISPFEStatsDrvVuno::DecimationGet(u32* hz, u32* v) {
  if (hz) *hz = regs.Bits(0x180, 1, 1);
  if (v) *v = regs.Bits(0x180, 2, 1);
}
// The start corner has 12 bits per coordinate and the end corner 13, so the kept bits differ and
// Region cannot be used.
void CISPFEStatsDrvVuno::SDECRegionSet(u32 x0, u32 y0, u32 x1, u32 y1) {
  regs.Wr(0x184, (regs.Rd(0x184) & 0xF000F000u) | (x0 & 0xFFF) | (y0 & 0xFFF) << 16);
  regs.Wr(0x188, (regs.Rd(0x188) & 0xE000E000u) | (x1 & kAny) | (y1 & kAny) << 16);
}
void CISPFEStatsDrvVuno::DecimationClipPreserveSet(bool on) { regs.Field(0x180, 4, 1, on); }

// ---- AF windows and filters ----

void CISPFEStatsDrvVuno::AFHorzFiltSumModeSet(u32 mask, u32 a, u32 b, u32 c, u32 d) {
  for (u32 i = 0; i < kAFWindows; ++i)
    if (mask & (1u << i)) regs.Field(0x8DC + 4 * i, 0, 4, (a & 1) | (b & 1) << 1 | (c & 1) << 2 | (d & 1) << 3);
}
void CISPFEStatsDrvVuno::AFBayerYSumModeSet(u32 i, u32 a, u32 b) {
  if (i < kAFWindows) regs.Field(0x8DC + 4 * i, 4, 2, (a & 1) | (b & 1) << 1);
}
void CISPFEStatsDrvVuno::AFCamYSumModeSet(u32 i, u32 a, u32 b) {
  if (i < kAFWindows) regs.Field(0x8DC + 4 * i, 6, 2, (a & 1) | (b & 1) << 1);
}
void CISPFEStatsDrvVuno::AFSumEnableSet(bool on) {
  for (u32 i = 0; i < kAFWindows; ++i) regs.Field(0x8DC + 4 * i, 8, 1, on);
}
void CISPFEStatsDrvVuno::AFSum2EnableSet(bool on) {
  for (u32 i = 0; i < kAFWindows; ++i) regs.Field(0x8DC + 4 * i, 9, 1, on);
}
void CISPFEStatsDrvVuno::AFCountValidPixEnableSet(bool on) {
  for (u32 i = 0; i < kAFWindows; ++i) regs.Field(0x8DC + 4 * i, 10, 1, on);
}
void CISPFEStatsDrvVuno::AFCountCamYValidPixEnableSet(bool on) {
  for (u32 i = 0; i < kAFWindows; ++i) regs.Field(0x8DC + 4 * i, 11, 1, on);
}
void CISPFEStatsDrvVuno::AFBayerY_FIRBP_HIIR_VIIR_SumModeSet(u32 i, u32 a, u32 b, u32 c, u32 d) {
  if (i < kAFWindows) regs.Field(0x8DC + 4 * i, 12, 4, (a & 1) | (b & 1) << 1 | (c & 1) << 2 | (d & 1) << 3);
}
void CISPFEStatsDrvVuno::AFInSelSet(u32 sel) { regs.Field(0x498, 8, 1, sel & 1); }
void CISPFEStatsDrvVuno::AFThdModeSet(u32 a, u32 b, u32 c, u32 d, u32 e, u32 f) {
  regs.Field(0x99C, 0, 6, (a & 1) | (b & 1) << 1 | (c & 1) << 2 | (d & 1) << 3 | (e & 1) << 4 | (f & 1) << 5);
}
// The filter enables share the word at 0x9A0: this call owns bits 4 to 7 and the following setters
// bits 8 to 15, so they can be called in any order.
void CISPFEStatsDrvVuno::AFHorzFiltEnableSet(bool a, bool b, bool c, bool d) {
  regs.Field(0x9A0, 4, 4, a | b << 1 | c << 2 | d << 3);
}
void CISPFEStatsDrvVuno::AFCamYFiltEnableSet(bool a, bool b) { regs.Field(0x9A0, 8, 2, a | b << 1); }
void CISPFEStatsDrvVuno::AFBayerYFiltEnableSet(bool a, bool b) { regs.Field(0x9A0, 10, 2, a | b << 1); }
void CISPFEStatsDrvVuno::AFBayerYBPFiltEnableSet(bool a, bool b) { regs.Field(0x9A0, 12, 2, a | b << 1); }
void CISPFEStatsDrvVuno::AFBayerYHIIRFiltEnableSet(bool on) { regs.Field(0x9A0, 14, 1, on); }
void CISPFEStatsDrvVuno::AFBayerYVIIRFiltEnableSet(bool on) { regs.Field(0x9A0, 15, 1, on); }
void CISPFEStatsDrvVuno::AFFiltIIRBoundarySet(u32 v) { regs.Field(0x9A4, 0, 1, v & 1); }
void CISPFEStatsDrvVuno::AFLutEnable(bool on) { regs.Field(0x9A8, 0, 1, !on); }
void CISPFEStatsDrvVuno::AFHorzFiltCoefSet(i16 const c[4][4]) { CoeffWords(0x9B4, 16, c ? &c[0][0] : nullptr); }
void CISPFEStatsDrvVuno::AFHorzFiltCoefGet(i16 c[4][4]) { CoeffWordsGet(0x9B4, 16, c ? &c[0][0] : nullptr); }
namespace {
// Returns the first word of a nine-coefficient filter, or -1 for an unknown space or filter. The
// callers then do nothing, so a getter leaves the caller's array unchanged.
int Af2DWords(u32 space, u32 filter) {
  if (space > 1 || filter > 1) return -1;
  static const u32 kWords[2][2] = {{0x9F4, 0xA18}, {0xA48, 0xA6C}};
  return (int)kWords[space][filter];
}
}  // namespace
void CISPFEStatsDrvVuno::SetAF2DFilterCoef(u32 space, u32 filter, i16 const c[9]) {
  int o = Af2DWords(space, filter);
  if (o >= 0) CoeffWords((u32)o, 9, c);
}
void CISPFEStatsDrvVuno::GetAF2DFilterCoef(u32 space, u32 filter, i16 c[9]) {
  int o = Af2DWords(space, filter);
  if (o >= 0) CoeffWordsGet((u32)o, 9, c);
}
void CISPFEStatsDrvVuno::AFbayerYCSCCoeffSet(i16 const c[3]) { CoeffWords(0xA3C, 3, c); }
void CISPFEStatsDrvVuno::AFbayerYCSCCoeffGet(i16 c[3]) { CoeffWordsGet(0xA3C, 3, c); }
void CISPFEStatsDrvVuno::AFYBPConfigSet(u32 a, u32 b, u32 c, u32 d) {
  u32 o = 0xA90;
  u32 m = 0x1u | 0x6u | 0x10000u | 0x60000u;
  regs.Wr(o, (regs.Rd(o) & ~m) | (a & 1) | (b & 3) << 1 | (c & 1) << 16 | (d & 3) << 17);
}
// Only space 1 with index 0 or 1 has registers; other values are ignored silently. Each index
// holds eight horizontal words followed by three vertical ones, so 0xA94 + 32 = 0xAB4 is where the
// vertical set begins.
void CISPFEStatsDrvVuno::SetAFYBPHorizCoeff(u32 space, u32 index, i16 const c[8]) {
  if (space == 1 && index <= 1) CoeffWords(index == 0 ? 0xA94 : 0xAC0, 8, c);
}
void CISPFEStatsDrvVuno::GetAFYBPHorizCoeff(u32 space, u32 index, i16 c[8]) {
  if (space == 1 && index <= 1) CoeffWordsGet(index == 0 ? 0xA94 : 0xAC0, 8, c);
}
void CISPFEStatsDrvVuno::SetAFYBPVertCoeff(u32 space, u32 index, i16 const c[3]) {
  if (space == 1 && index <= 1) CoeffWords(index == 0 ? 0xAB4 : 0xAE0, 3, c);
}
void CISPFEStatsDrvVuno::GetAFYBPVertCoeff(u32 space, u32 index, i16 c[3]) {
  if (space == 1 && index <= 1) CoeffWordsGet(index == 0 ? 0xAB4 : 0xAE0, 3, c);
}
void CISPFEStatsDrvVuno::AFCamYOutputFunctionSet(u32 a, u32 b, u32 c, u32 d) {
  u32 m = 1u | 2u | 16u | 32u;
  regs.Wr(0xAEC, (regs.Rd(0xAEC) & ~m) | (a != 0) | (b != 0) << 1 | (c != 0) << 4 | (d != 0) << 5);
}
// Shares the word at 0xAF0 with the next method. The two masks do not overlap, so either call
// keeps the other's bits. The result tells whether f was non-zero.
bool CISPFEStatsDrvVuno::AFBayerYOutputFunctionSet(u32 a, u32 b, u32 c, u32 d, u32 e, u32 f) {
  u32 m = 1u << 0 | 1u << 1 | 1u << 4 | 1u << 8 | 1u << 9 | 1u << 12;
  regs.Wr(0xAF0, (regs.Rd(0xAF0) & ~m) | (a != 0) | (b != 0) << 1 | (c != 0) << 4 | (d != 0) << 8 | (e != 0) << 9 |
                     (f != 0) << 12);
  return f != 0;
}
bool CISPFEStatsDrvVuno::AFBayerY_FIRBP_VIIR_OutputFunctionSet(u32 a, u32 b, u32 c, u32 d, u32 e, u32 f) {
  u32 m = 1u << 2 | 1u << 3 | 1u << 5 | 1u << 10 | 1u << 11 | 1u << 13;
  regs.Wr(0xAF0, (regs.Rd(0xAF0) & ~m) | (a != 0) << 2 | (b != 0) << 3 | (c != 0) << 5 | (d != 0) << 10 |
                     (e != 0) << 11 | (f != 0) << 13);
  return f != 0;
}
void CISPFEStatsDrvVuno::AFHorzFiltThdSet(u32 a, u32 b, u32 c, u32 d) {
  regs.Wr(0xAF4, a);
  regs.Wr(0xAF8, b);
  regs.Wr(0xAFC, c);
  regs.Wr(0xB00, d);
}
void CISPFEStatsDrvVuno::AFbayerYThdF0Set(u32 v) { regs.Wr(0xB04, v); }
void CISPFEStatsDrvVuno::AFbayerYThdF1Set(u32 v) { regs.Wr(0xB08, v); }
void CISPFEStatsDrvVuno::AFcamYThdF0Set(u32 v) { regs.Wr(0xB14, v); }
void CISPFEStatsDrvVuno::AFcamYThdF1Set(u32 v) { regs.Wr(0xB18, v); }
void CISPFEStatsDrvVuno::AFbayerYBPThdSet(u32 filter, u32 v) {
  if (filter < 2) regs.Wr(0xB0C + 4 * filter, v);
}
void CISPFEStatsDrvVuno::AFhiirBayerYThdSet(u32 v) { regs.Wr(0xB1C, v); }
void CISPFEStatsDrvVuno::AFviirBayerYThdSet(u32 v) { regs.Wr(0xB20, v); }
// Three values fill four words: b goes to the first and the last, a and c to the two between. Keep
// this mapping in mind when comparing the arguments with a register dump.
void CISPFEStatsDrvVuno::AFHorzClipThresSet(u32 a, u32 b, u32 c) {
  regs.Wr(0xBFC, b);
  regs.Wr(0xC00, a);
  regs.Wr(0xC04, c);
  regs.Wr(0xC08, b);
}
void CISPFEStatsDrvVuno::AFCamYFiltClipThresSet(u32 v) { regs.Wr(0xC0C, v); }
void CISPFEStatsDrvVuno::AFBayerYFiltClipThresSet(u32 v) { regs.Wr(0xC10, v); }
// One set of six coefficients exists, for space 1 and index 0. The second block's default at 0xC20
// is c[3] of this set, and the one at 0xC30 is c[1] of the vertical set below.
void CISPFEStatsDrvVuno::AFHIIRCoeffSet(u32 space, u32 index, i16 const c[6]) {
  if (space == 1 && index == 0) CoeffWords(0xC14, 6, c);
}
void CISPFEStatsDrvVuno::AFHIIRCoeffGet(u32 space, u32 index, i16 c[6]) {
  if (space == 1 && index == 0) CoeffWordsGet(0xC14, 6, c);
}
void CISPFEStatsDrvVuno::AFVIIRCoeffSet(u32 space, u32 index, i16 const c[6]) {
  if (space == 1 && index == 0) CoeffWords(0xC2C, 6, c);
}
void CISPFEStatsDrvVuno::AFVIIRCoeffGet(u32 space, u32 index, i16 c[6]) {
  if (space == 1 && index == 0) CoeffWordsGet(0xC2C, 6, c);
}
// The tile control word at 0xC44 uses the same positions as the AF window words for the sum modes
// in bits 0-7 and 12-15 and for the count enables in bits 10 and 11.
void CISPFEStatsDrvVuno::AFTileConfigHorizSumModeSet(u32 a, u32 b, u32 c, u32 d) {
  regs.Field(0xC44, 0, 4, (a & 1) | (b & 1) << 1 | (c & 1) << 2 | (d & 1) << 3);
}
void CISPFEStatsDrvVuno::AFTileConfigBayerYSumModeSet(u32 a, u32 b, u32 c, u32 d, u32 e, u32 f) {
  regs.Field(0xC44, 4, 2, (a & 1) | (b & 1) << 1);
  regs.Field(0xC44, 12, 4, (c & 1) | (d & 1) << 1 | (e & 1) << 2 | (f & 1) << 3);
}
void CISPFEStatsDrvVuno::AFTileConfigCamYSumModeSet(u32 a, u32 b) { regs.Field(0xC44, 6, 2, (a & 1) | (b & 1) << 1); }
void CISPFEStatsDrvVuno::AFTileCountValidPixEnableSet(bool on) { regs.Field(0xC44, 10, 1, on); }
void CISPFEStatsDrvVuno::AFTileCountCamYValidPixEnableSet(bool on) { regs.Field(0xC44, 11, 1, on); }
void CISPFEStatsDrvVuno::AFTileRegisonSet(u32 x0, u32 y0, u32 x1, u32 y1) { regs.Region(0xC48, x0, y0, x1, y1, kBy4); }
// Same rules as TileIntervalSet: vertical first, multiples of four, and a horizontal minimum of 8.
// The default word 0x00200020 is 32 in both directions.
void CISPFEStatsDrvVuno::AFTileIntervalSet(u32 v, u32 hz) {
  u32 x = (hz & 0xFFFC) < 8 ? 8 : (hz & 0xFFC);
  regs.Field(0xC50, 0, 12, x);
  regs.Field(0xC50, 16, 12, v & 0xFFC);
}
