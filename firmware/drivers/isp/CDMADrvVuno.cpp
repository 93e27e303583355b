#include "drivers/isp/CDMADrvVuno.h"
#include "pdaf/PDAFISPPDP.h"

#include <string.h>

#include "lumo/CLogger.h"
#include "service/CCameraServices.h"
#include "lumo/lumoException.h"
#include "lumo/lumoRegs.h"

namespace {
struct sFormatName {
  u32 code;
  char const* name;
  u32 bits;
};
constexpr sFormatName kFormats[] = {
    {0, "RAW8", 8},
    {1, "RAW10", 10},
    {2, "RAW12", 12},
    {3, "RAW14", 14},
    {4, "RAW16", 16},
    {8, "ARGB565", 16},
    {9, "ARGB8888", 32},
    {10, "ARGB16", 64},
    {16, "YCC4228_1Plane", 16},
    {17, "YCC42210_1Plane", 32},
    {18, "YCC4228_2Plane", 16},
    {19, "YCC42210_2Plane", 32},
    {20, "YCC4208_2Plane", 12},
    {21, "YCC42010_2Plane", 24},
    {32, "Stats_RGB", 32},
    {33, "Stats_sRGBlinear", 32},
    {34, "Stats_sRGB", 32},
    {35, "Stats_YCC", 32},
    {36, "Stats_camYCC", 32},
    {37, "Stats_AFBayerYF0", 8},
    {38, "Stats_AFBayerYF1", 8},
    {39, "Stats_AFCamYF0", 8},
    {40, "Stats_AFCamYF1", 8},
};
sFormatName const* FormatOf(u32 code) {
  for (auto const& f : kFormats)
    if (f.code == code) return &f;
  return nullptr;
}

constexpr CDMADrvVuno::sLayout kSrc = {3, 4, 5, 6, 7, 8};
constexpr CDMADrvVuno::sLayout kDst = {4, 5, 6, 7, 8, 9};
}  // namespace

char const* CDMADrv::GetDMAPixelFormatString(u32 format) {
  sFormatName const* f = FormatOf(format);
  return f != nullptr ? f->name : "UNKNOWN";
}

u32 CDMADrv::GetBitsPerPixel(u32 format) {
  sFormatName const* f = FormatOf(format);
  return f != nullptr ? f->bits : 0;
}

u32 CDMADrv::PhysicalAddress(u64 address, u32 align) {
  u32 a = (u32)(bsp_physical_base_get() + (address & 0x7FFFFFFFu));
  return a & ~(align - 1u);
}

u32 CDMADrvVuno::Word(u32 word) const { return lumoRegRead32((uintptr_t)registerBase + 4ull * word); }
void CDMADrvVuno::WordSet(u32 word, u32 value) { lumoRegWrite32((uintptr_t)registerBase + 4ull * word, value); }

int CDMADrvVuno::DMAConfigInfoGet(u32 section, void* hostMetadata) {
  if (!Enabled() || hostMetadata == nullptr || CHostMetaDataService::instance == nullptr) return -1;
  void* slot = CHostMetaDataService::instance->DMAConfigOneSectionGet(section, hostMetadata);
  if (slot == nullptr) return -1;
  sDMAConfigInfo e;
  memset(&e, 0, sizeof e);
  // The name cut to the entry's 32 bytes, always with its terminator.
  size_t const n = strnlen(name, sizeof e.name - 1);
  memcpy(e.name, name, n);
  u32 const format = Word(words.format), size = Word(words.size);
  e.valid = 1;
  e.packing = (u8)((format >> 16) & 1u);
  e.format = (u8)(format >> 8);
  e.bitsPerPixel = (u8)GetBitsPerPixel((format >> 8) & 0xFFu);
  e.width = (u16)(size & 0x3FFFu);
  e.height = (u16)((size >> 16) & 0x3FFFu);
  memcpy(slot, &e, sizeof e);
  return 0;
}

int CDMADrvVuno::Config(u32 width, u32 height, u32 format, u32 packing, u32 compandExpand) {
  Field(words.size, 0x3FFF3FFFu, (width & 0x3FFFu) | (height & 0x3FFFu) << 16);
  ConfigFormat(format, packing, compandExpand);
  return 0;
}

void CDMADrvVuno::ConfigFormat(u32 format, u32 packing, u32 compandExpand) {
  u32 v = Word(words.format);
  v = (v & ~0x1FF00u) | (format & 0xFFu) << 8 | (packing & 1u) << 16;
  switch (compandExpand) {
    case 0: v &= ~(1u << 18); break;
    case 1:
      v |= 1u << 18;
      v = format == kDMAFormatRAW10 ? v | 1u << 19 : v & ~(1u << 19);
      break;
    case 2: v = (v | 1u << 18) & ~(1u << 19); break;
    default: break;
  }
  WordSet(words.format, v);
}

void CDMADrvVuno::Enable(bool on) { Field(0, 1u, on ? 1u : 0u); }
void CDMADrvVuno::RTTraffic(bool on) { Field(0, 1u << 24, on ? 1u << 24 : 0u); }

void CDMADrvVuno::DMAConfigBaseStride(u64 address, u32 stride) {
  Field(words.address, 0xFFFFFFC0u, PhysicalAddress(address, 64));
  Field(words.stride, 0xFFC0u, stride);
}

void CDMADrvVuno::DMAConfig(u64 address, u32 stride, u32 x, u32 y) {
  OffsetSet(x, y);
  DMAConfigBaseStride(address, stride);
}

void CDMADrvVuno::PixelScaleOffsetConfig(u32 offset, u32 scale, bool flag) {
  Field(words.scale, 0x1FFFFFu, (scale & 0xFFFFu) | (offset & 0xFu) << 16 | (flag ? 1u << 20 : 0u));
}

void CDMADrvVuno::CompandSet(bool compand, bool expand) {
  Field(words.format, 3u << 18, (compand ? 1u << 18 : 0u) | (expand ? 1u << 19 : 0u));
}

void CDMADrvVuno::OffsetSet(u32 x, u32 y) { Field(words.offsets, 0x1FFF1FFFu, (x & 0x1FFFu) | (y & 0x1FFFu) << 16); }

int CDMADrvVuno::Info() const {
  if (!Enabled()) return 0;
  u32 size = Word(words.size), format = (Word(words.format) >> 8) & 0xFFu;
  u32 width = size & 0x3FFFu, height = (size >> 16) & 0x3FFFu;
  u32 bytes = (GetBitsPerPixel(format) + 7) / 8;
  CLogger::Print(" %s: Width: (%04d), Height: (%04d), Size: (%d), Format: %s %s, Nblks (%d). \n", Name(), (int)width,
                 (int)height, (int)(width * height * bytes), GetDMAPixelFormatString(format),
                 (Word(words.format) >> 16) & 1u ? "UNPACKED" : "PACKED", (int)(Word(1) & 0x1FFu));
  return 0;
}

CDMADrvVunoSrc::CDMADrvVunoSrc(char const* name, CObject* parent, void* bank0, void* bank1)
    : CDMADrvVuno(name, parent, bank0, bank1, kSrc) {}

void CDMADrvVunoSrc::SrcSizeSet(u32 width, u32 height) {
  Field(words.size, 0x3FFF3FFFu, (width & 0x3FFFu) | (height & 0x3FFFu) << 16);
}

CDMADrvVunoDst::CDMADrvVunoDst(char const* name, CObject* parent, void* bank0, void* bank1)
    : CDMADrvVuno(name, parent, bank0, bank1, kDst) {}

void CDMADrvVunoDst::CmpEnable(bool on) {
  Field(12, 1u, on ? 1u : 0u);
  Enable(on);
}

void CDMADrvVunoDst::DMACmpConfig(u64 address, u32 offset, u32 secondOffset) {
  u64 a[3] = {address + offset, address + offset + secondOffset, address + offset};
  for (u32 i = 0; i < 3; ++i) Field(13 + i, 0xFFFFFF80u, PhysicalAddress(a[i], 128));
  Field(19, 0x0FFFFFFFu, 0);
}

void CDMADrvVunoDst::RegionSet(u32 x, u32 y, u32 width, u32 height) {
  Field(10, 0x1FFF1FFFu, (x & 0x1FFFu) | (y & 0x1FFFu) << 16);
  Field(11, 0x3FFF3FFFu, (width & 0x3FFFu) | (height & 0x3FFFu) << 16);
}

// ---- phase-detection stage ----

u32 CPDPDrvVuno::Word(u32 word) const { return lumoRegRead32((uintptr_t)registerBase + 4ull * word); }
void CPDPDrvVuno::WordSet(u32 word, u32 value) { lumoRegWrite32((uintptr_t)registerBase + 4ull * word, value); }

void CPDPDrvVuno::PDPBypass(bool on) { WordSet(0, (Word(0) & ~1u) | (on ? 1u : 0u)); }

int CPDPDrvVuno::PDPSet(u32, u32) { return -1; }

void CPDPDrvVuno::StageWrite(u32 control, u32 const* first, u32 const* position, u32 const* third,
                             u32 const* params4, u32 const* params2, u32 const* params3, i32 xShift, i32 yShift) {
  WordSet(0, control);
  for (u32 i = 0; i < 16; ++i) WordSet(17 + i, first[i]);
  for (u32 i = 0; i < 16; ++i) {
    u32 x = (u32)((i32)(position[i] & 0x1FFFu) + xShift) & 0x1FFFu;
    u32 y = (u32)((i32)((position[i] >> 16) & 0x1FFFu) + yShift) & 0x1FFFu;
    WordSet(33 + i, (Word(33 + i) & 0xE000E000u) | x | y << 16);
  }
  for (u32 i = 0; i < 16; ++i) WordSet(49 + i, third[i]);
  for (u32 i = 0; i < 4; ++i) WordSet(9 + i, params4[i]);
  for (u32 i = 0; i < 2; ++i) WordSet(15 + i, params2[i]);
  for (u32 i = 0; i < 3; ++i) WordSet(65 + i, params3[i]);
}

void CPDPDrvVuno::PDPSetParams(sPDPParams const* p, i32 xShift, i32 yShift) {
  if (p == nullptr) return;
  StageWrite(p->control, p->pattern, p->position, p->pattern2, p->params4, p->params2, p->params3, xShift, yShift);
  for (u32 t = 0; t < 4; ++t) {
    WordSet(kTableAccess, 0x10000u + 0x400u * t);
    for (u32 e = 0; e < 289; ++e) WordSet(kTableData, p->gain[t][e]);
  }
}

void CPDPDrvVuno::PDPSetParams(PDAF::ISP::PDP const* r, i32 xShift, i32 yShift) {
  if (r == nullptr) return;
  StageWrite(r->control, reinterpret_cast<u32 const*>(r->s0), reinterpret_cast<u32 const*>(r->s1),
             reinterpret_cast<u32 const*>(r->s2), r->params, r->params2, r->params3, xShift, yShift);
  WordSet(kTableAccess, 0x10000u);  // entry 0, auto-increment
  for (u32 e = 0; e < PDAF::ISP::PDP::kTableEntries; ++e) WordSet(kTableData, r->table[e]);
}

void CPDPDrvVuno::PDPSetBlackLevel(u32 level) {
  WordSet(9, (Word(9) & ~0x1FFFFu) | ((0u - level) & 0x1FFFFu));
  WordSet(10, (Word(10) & ~0x1FFFFu) | (level & 0x1FFFFu));
}
