/*
 * Programs two downscaling paths, the DMAs that feed and drain them, and the command buffers of
 * the warp processor. Register setters edit the channel's shadow words, DMA setters fill in
 * logical DMA objects obtained from the manager, and the two buffer builders check their input,
 * write memory given by the caller and clean the cache over it. Sizing an output can lead on to
 * the scaling steps and from there to the coefficient tables, where a small cache of set indices
 * avoids rewriting a table that is already loaded. Reset marks that cache as empty, and the
 * configuration constructor ends with it.
 */
#include "IspEngine/driver/Vuno/CISPBESScalerDrvVuno.h"

#include <math.h>
#include <string.h>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/IspRegMap.h"
#include "IspEngine/driver/Vuno/CISPLogicalDMAManagerVuno.h"
#include "common/Unaligned.h"
#include "drivers/ISPBES/CISPBESProcDrvVuno.h"
#include "filters/AlgoControl/AlgoMisc.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFwkPort.h"

void (*CISPBESProcDrv::suspendFunc)() = nullptr;
void (*CISPBESProcDrv::resumeFunc)() = nullptr;
void (*CISPFEStatsDrv::resumeFunc)() = nullptr;

// Entries follow the field order of sScalerRegs, not address order: in memory the words run crop
// X, step X, crop Y, step Y. A coefficient table takes 72 words, so the four bases lie 0x120 bytes
// apart, as in 0x10010 + 0x120 = 0x10130.
CISPBESScalerDrvVuno::sScalerRegs const CISPBESScalerDrvVuno::kScaler[2] = {
    {0x10000, 0x10004, 0x10008, 0x105A4, 0x105AC, 0x105A8, 0x105B0, 0x10010, 0x10130, 0x10250, 0x10370},
    {0xF000, 0xF004, 0xF008, 0xF00C, 0xF014, 0xF010, 0xF018, 0xF01C, 0xF13C, 0xF25C, 0xF37C},
};

namespace {
// eBESProcDMA index -> logical DMA id (0: none).
constexpr u32 kDmaIds[kBESDmaCount] = {91, 82, 86, 0, 0, 87, 89, 93, 94, 0, 0, 92, 84, 0, 0, 0};

// The block's register words that take defaults: the scaler registers of
// both paths (the DMA register blocks are the logical DMAs').
struct sRun {
  // Both ends are inclusive offsets; Reset steps by 4 while the offset is <= last.
  u32 first, last;
};
constexpr sRun kDefaultRuns[] = {{0xF000, 0xF49C}, {0x10000, 0x104C0}, {0x105A0, 0x105B4}};
struct sDefault {
  u32 offset, value;
};
// 0x01E00280 packs a height of 480 over a width of 640, and a step of 0x10000 is 1.0, so both
// paths start one to one. 0x7E1 has the disable bit set, but 0x27E2 has it clear, so scaler 0 is
// off after a reset only because Reset calls EnableScaler(false, 0) later.
constexpr sDefault kDefaults[] = {
    {0xF000, 0x7E1},   {0xF004, 0x01E00280},  {0xF008, 0x01E00280},  {0xF010, 0x10000},  {0xF018, 0x10000},
    {0x10000, 0x27E2}, {0x10004, 0x01E00280}, {0x10008, 0x01E00280}, {0x105A8, 0x10000}, {0x105B0, 0x10000},
};
constexpr u32 kUnitStep = 0x10000;

// The coefficient set of a step (the tables themselves before bring-up).
i16 const* Coeffs(u32 step, u8* index) {
  // The index written back identifies the set in the driver's cache, so both branches have to fill
  // it.
  if (AlgoMisc::mpInstance != nullptr) {
    i8 k = 0;
    i16 const* set = AlgoMisc::mpInstance->GetBESCoeffs(step, &k);
    *index = u8(k);
    return set;
  }
  *index = AlgoMisc::BESIndex(step);
  return AlgoMisc::mBESCoeffTable[*index];
}

u32 Step(u32 in, u32 out) {
  // The extra bit of the shift by 17 rounds the 16.16 quotient to nearest: 1000 to 600 gives
  // 218453, plus 1, halved to 109227, for an exact 109226.67. An output of 0 yields step 0, and
  // results above 4.0 are capped at kMaxStep.
  u64 s = out == 0 ? 0 : ((u64(in) << 17) / out + 1) >> 1;
  return s > CISPBESScalerDrvVuno::kMaxStep ? u32(CISPBESScalerDrvVuno::kMaxStep) : u32(s);
}

bool MultiPlane(u32 format) { return format == 4 || format == 5 || format == 6; }

// A double as an i32 of the command buffers, saturated.
i32 Fixed(double v) {
  // The limits are tested before the cast because converting an out-of-range double to an integer
  // is undefined in C++.
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return i32(-2147483647 - 1);
  return i32(v);
}
u32 FixedU(double v) { return v >= 4294967295.0 ? 0xFFFFFFFFu : u32(v); }
}  // namespace

CISPBESScalerDrvVuno::CISPBESScalerDrvVuno(char const* name, CObject* parent)
    : CISPBESProcDrv(name, parent),
      cfg(nullptr),
      regs(static_cast<CIspHWRegConfigVuno*>(nullptr), 0),
      section(0xFFFFFFFFu),
      dma{},
      dmaManager(nullptr),
      warpTestMode(0),
      warpTestCounter(0),
      gdcFlag(0),
      counted(false) {
  // 0xFF marks a slot as holding no known set, so the next load sees a different index and writes
  // its table. A plain memset works because the slots are bytes.
  memset(cache, kNoCoeffSet, sizeof cache);
}

CISPBESScalerDrvVuno::CISPBESScalerDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config,
                                           CISPLogicalDMAManagerVuno* manager)
    : CISPBESScalerDrvVuno(name, parent) {
  cfg = config;
  regs = CISPShadowWords(config, 0);
  section = config != nullptr ? config->GetSectionIdFromOffset(0x104D0) : 0xFFFFFFFFu;
  suspendFunc = &CISPBESProcDrvVuno::Suspend;
  resumeFunc = &CISPBESProcDrvVuno::Resume;
  // Paired with InstanceRemoved in the destructor through counted. The two-argument constructor
  // leaves counted false, so such an object takes no part in the count.
  CISPBESProcDrvVuno::InstanceAdded();
  counted = true;
  dmaManager = manager;
  // Indices whose id is 0 keep a null pointer, which the DMA setters skip.
  if (manager != nullptr)
    for (u32 i = 0; i < kBESDmaCount; ++i)
      if (kDmaIds[i] != 0) dma[i] = manager->GetDma(kDmaIds[i]);
  gdcFlag = 0;
  // A virtual call inside a constructor reaches this class's Reset, not an override in a derived
  // class.
  Reset();
}

CISPBESScalerDrvVuno::~CISPBESScalerDrvVuno() {
  if (counted) CISPBESProcDrvVuno::InstanceRemoved();
}

bool CISPBESScalerDrvVuno::Ready() const {
  if (!InTree()) return false;
  // Entries with id 0, such as index 3, are null by design and do not make the driver unready.
  if (dmaManager != nullptr)
    for (u32 i = 0; i < kBESDmaCount; ++i)
      if (kDmaIds[i] != 0 && dma[i] == nullptr) return false;
  return true;
}

bool CISPBESScalerDrvVuno::Known(u32 scaler, char const* operation) {
  if (scaler < 2) return true;
  LUMO_ERR("%s(): Scaler %d is not supported in Vuno's BES.\n", operation, int(scaler));
  return false;
}

int CISPBESScalerDrvVuno::Reset() {
  if (cfg != nullptr) {
    // The zero runs cover the offsets in kDefaults too, so they must go first or they would wipe
    // the defaults.
    for (sRun const& r : kDefaultRuns)
      for (u32 o = r.first; o <= r.last; o += 4) regs.Wr(o, 0);
    for (sDefault const& d : kDefaults) regs.Wr(d.offset, d.value);
    u8 k = 0;
    // A step of 1.0 selects the one-to-one set, which fills all four tables of both paths.
    i16 const* unit = Coeffs(kUnitStep, &k);
    for (sScalerRegs const& s : kScaler) {
      CoeffWrite(s.lumaH, unit), CoeffWrite(s.lumaV, unit);
      CoeffWrite(s.chromaH, unit), CoeffWrite(s.chromaV, unit);
    }
  }
  EnableScaler(false, 0);
  EnableScaler(false, 1);
  warpTestMode = 0;
  warpTestCounter = 0;
  // The tables above were written without going through the cache, so its slots are emptied. The
  // next LoadCoefficients then writes its sets again instead of trusting an index from before the
  // reset.
  memset(cache, kNoCoeffSet, sizeof cache);
  return 0;
}

// ---- DMAs ----

void CISPBESScalerDrvVuno::SetInputDMASize(u16 width, u16 height, u32 pixelFormat, u32 i) {
  // Null both for an index out of range and for a channel without a logical DMA. Only the first
  // case is logged; the second returns quietly.
  CISPLogicalDMAVuno* d = Dma(i);
  if (i >= kBESDmaCount) LUMO_ERR("SetInputDMASize(): DMA %u is not a BES DMA\n", i);
  if (d == nullptr) return;
  d->width = width, d->height = height, d->format = pixelFormat;
  d->sizeValid = 1;
}

void CISPBESScalerDrvVuno::SetInputDMAAddress(void* address, u16 stride, u32 i) {
  CISPLogicalDMAVuno* d = Dma(i);
  if (i >= kBESDmaCount) LUMO_ERR("SetInputDMAAddress(): DMA %u is not a BES DMA\n", i);
  if (d == nullptr) return;
  d->buffer = u64(uintptr_t(address));
  d->stride = stride;
  // The whole address went into buffer, so no remainder is left to express here. The output side
  // splits its addresses instead.
  d->startOffset = 0;
}

void CISPBESScalerDrvVuno::EnableDMAInput(bool on, u32 i) {
  CISPLogicalDMAVuno* d = Dma(i);
  if (i >= kBESDmaCount) LUMO_ERR("EnableDMAInput(): DMA %u is not a BES DMA\n", i);
  if (d != nullptr) d->Enable(on);
}

void CISPBESScalerDrvVuno::SetDMATransferAddress(void* luma, void* chroma, u32 lumaStride, u32 chromaStride,
                                                 u8 output) {
  // Any output number other than 0 selects the channels of output 1.
  CISPLogicalDMAVuno* y = dma[output == 0 ? kBESDmaOut0Luma : kBESDmaOut1Luma];
  CISPLogicalDMAVuno* c = dma[output == 0 ? kBESDmaOut0Chroma : kBESDmaOut1Chroma];
  u64 const ya = u64(uintptr_t(luma)), ca = u64(uintptr_t(chroma));
  // Output buffers are stored rounded down to 64 bytes with the remainder as a start offset. A
  // luma address ending in 0x50 is stored ending in 0x40 with offset 0x10; for chroma the same
  // remainder is halved to 8.
  if (y != nullptr) y->buffer = ya & ~63ull, y->stride = lumaStride, y->startOffset = u32(ya & 63);
  if (c != nullptr) c->buffer = ca & ~63ull, c->stride = chromaStride, c->startOffset = u32(ca & 63) / 2;
}

void CISPBESScalerDrvVuno::EnableDMAOutput(bool luma, bool chroma, u8 output) {
  CISPLogicalDMAVuno* y = dma[output == 0 ? kBESDmaOut0Luma : kBESDmaOut1Luma];
  CISPLogicalDMAVuno* c = dma[output == 0 ? kBESDmaOut0Chroma : kBESDmaOut1Chroma];
  if (y != nullptr) y->Enable(luma);
  if (c != nullptr) c->Enable(chroma);
}

// ---- scaler registers ----

void CISPBESScalerDrvVuno::SetScalerCropStart(u32 x, u32 y, u32 scaler) {
  if (scaler >= 2) return;
  sScalerRegs const& r = kScaler[scaler];
  // The start occupies bits 16 to 29, the low 16 bits become zero and the top two bits are kept,
  // so x = 100 writes 0x00640000.
  regs.Wr(r.cropX, (regs.Rd(r.cropX) & 0xC0000000u) | (x & 0x3FFF) << 16);
  regs.Wr(r.cropY, (regs.Rd(r.cropY) & 0xC0000000u) | (y & 0x3FFF) << 16);
}

void CISPBESScalerDrvVuno::SetSrcSize(u32 width, u32 height, u32 scaler) {
  if (scaler >= 2) return;
  sScalerRegs const& r = kScaler[scaler];
  regs.Field(r.source, 0, 13, width);
  regs.Field(r.source, 16, 13, height);
}

void CISPBESScalerDrvVuno::SetDDAStep(u32 horizontal, u32 vertical, u32 scaler) {
  if (scaler >= 2) return;
  regs.Field(kScaler[scaler].stepX, 0, 24, horizontal);
  regs.Field(kScaler[scaler].stepY, 0, 24, vertical);
}

void CISPBESScalerDrvVuno::EnableScaler(bool on, u32 scaler) {
  // Bit 0 of the control word is a disable bit, hence the inverted value.
  if (Known(scaler, "EnableScaler")) regs.Field(kScaler[scaler].control, 0, 1, on ? 0 : 1);
}

void CISPBESScalerDrvVuno::SetScalerVertNumTap(u32 taps, u32 scaler) {
  if (!Known(scaler, "SetScalerVertNumTap")) return;
  // Counts 1 to 8 are stored as 0 to 7 in two adjacent 3-bit fields; 4 taps give 3 | 3 << 3 =
  // 0x1B. SetupWarpConfig writes the same fields but takes the value without subtracting 1.
  u32 t = (taps - 1) & 7;
  regs.Field(kScaler[scaler].control, 5, 6, t | t << 3);
}

void CISPBESScalerDrvVuno::SetOutputPictureSizeFormat(u32 inW, u32 inH, u32 outW, u32 outH, u16 extraLines, u32 format,
                                                      u8 outputFlag, u8 planeFlag, u32 scaler, bool loadCoefficients,
                                                      u8, u32 pixelFormat, bool) {
  if (!Known(scaler, "SetOutputPictureSizeFormat")) return;
  bool const multi = MultiPlane(format);
  // The refusals here and below come before the first register write, so a rejected call leaves
  // the path as it was.
  if (scaler == 0 && (format == 0 || format == 2)) {
    LUMO_ERR("Does not support 1 plane for Vintal WARP\n");
    return;
  }
  // The extra lines count toward the 13-bit limit of 0x1FFF because they are added into the height
  // field.
  if (outW == 0 || outH == 0 || outW > inW || outH > inH || outW > 0x1FFF || u32(outH) + extraLines > 0x1FFF) {
    LUMO_ERR("SetOutputPictureSizeFormat(): output %ux%u (+%u lines) of a %ux%u input refused on scaler %u\n", outW,
             outH, u32(extraLines), inW, inH, scaler);
    return;
  }
  sScalerRegs const& r = kScaler[scaler];
  // Clears bits 1 to 4, which are rebuilt below, and keeps the disable bit and the tap fields set
  // by other calls.
  u32 c = regs.Rd(r.control) & ~0x1Eu;
  c |= (multi ? 1u : 0u) << 1;
  c |= (pixelFormat == 20 || pixelFormat == 21 ? 1u : 0u) << 2;
  c |= u32(outputFlag & 1) << 3;
  // The plane flag has an effect only for the two-plane formats; otherwise the bit is written as
  // 0.
  c |= (multi ? u32(planeFlag & 1) : 0u) << 4;
  regs.Wr(r.control, c);
  regs.Field(r.output, 0, 13, outW);
  regs.Field(r.output, 16, 13, outH + extraLines);
  // Without the load flag the steps stay unchanged as well as the tables, so a new ratio needs the
  // flag set.
  if (!loadCoefficients) return;
  // The ratio uses the output height without the extra lines, so these do not alter the scaling.
  u32 const sx = Step(inW, outW), sy = Step(inH, outH);
  SetDDAStep(sx, sy, scaler);
  LoadCoefficients(scaler, format, sx, sy);
}

void CISPBESScalerDrvVuno::CoeffWrite(u32 offset, i16 const* values) {
  // The u16 cast stops sign extension: -1 is stored as 0x0000FFFF. CoeffAccess reverses it by
  // casting the low half back to short.
  for (u32 i = 0; i < kCoeffs; ++i) regs.Wr(offset + 4 * i, u16(values[i]));
}

void CISPBESScalerDrvVuno::LoadCoefficients(u32 scaler, u32 format, u32 sx, u32 sy) {
  sScalerRegs const& r = kScaler[scaler];
  u8 k = 0;
  i16 const* set = Coeffs(sx, &k);
  // One slot covers both horizontal tables, since luma and chroma use the same set there. The
  // vertical tables have a slot each because their sets can differ.
  if (k != cache[scaler][0]) {
    CoeffWrite(r.lumaH, set), CoeffWrite(r.chromaH, set);
    cache[scaler][0] = k;
  }
  set = Coeffs(sy, &k);
  if (k != cache[scaler][1]) {
    CoeffWrite(r.lumaV, set);
    cache[scaler][1] = k;
  }
  // Formats 4 and 5 have vertically subsampled chroma, and their set is looked up for twice the
  // luma step: sy = 0x18000 searches with 0x30000. The step registers themselves are not changed.
  set = Coeffs(format == 4 || format == 5 ? 2 * sy : sy, &k);
  if (k != cache[scaler][2]) {
    CoeffWrite(r.chromaV, set);
    cache[scaler][2] = k;
  }
}

int CISPBESScalerDrvVuno::CoeffAccess(u32 table, short* values, u32 scaler, bool write, char const* operation) {
  if (!Known(scaler, operation)) return -1;
  if (values == nullptr) return -1;
  sScalerRegs const& r = kScaler[scaler];
  u32 const base = table == 0 ? r.lumaH : table == 1 ? r.lumaV : table == 2 ? r.chromaH : r.chromaV;
  if (write) {
    CoeffWrite(base, values);
  } else {
    for (u32 i = 0; i < kCoeffs; ++i) values[i] = short(u16(regs.Rd(base + 4 * i)));
  }
  return 0;
}

int CISPBESScalerDrvVuno::ScalerCoeffYHorzAccess(short* t, u32 s, bool w) {
  return CoeffAccess(0, t, s, w, "ScalerCoeffYHorzAccess");
}
int CISPBESScalerDrvVuno::ScalerCoeffYVertAccess(short* t, u32 s, bool w) {
  return CoeffAccess(1, t, s, w, "ScalerCoeffYVertAccess");
}
int CISPBESScalerDrvVuno::ScalerCoeffCHHorzAccess(short* t, u32 s, bool w) {
  return CoeffAccess(2, t, s, w, "ScalerCoeffCHHorzAccess");
}
int CISPBESScalerDrvVuno::ScalerCoeffCHVertAccess(short* t, u32 s, bool w) {
  return CoeffAccess(3, t, s, w, "ScalerCoeffCHVertAccess");
}

void CISPBESScalerDrvVuno::SetupWarpConfig(u32, u32, u32, u32 taps, u32 mode, u32, u32, u32 scaler, u32 flag, u32,
                                           u32 select, u32 bit) {
  if (!Known(scaler, "SetupWarpConfig")) return;
  u32 const t = taps & 7;
  // Scaler 1 takes only the tap value from this call; mode, flag and warp select are ignored for
  // it.
  if (scaler == 1) {
    regs.Field(kScaler[1].control, 5, 6, t | t << 3);
    return;
  }
  // Nine bits from bit 5 up: the tap value twice, then the mode at bits 11 and 12 and the flag at
  // bit 13. Taps 7, mode 0 and flag 1 give 0x13F << 5 = 0x27E0, the same bits as in scaler 0's
  // default word.
  regs.Field(kScaler[0].control, 5, 9, t | t << 3 | (mode & 3) << 6 | (flag & 1) << 8);
  regs.Wr(kWarpSelect, (regs.Rd(kWarpSelect) & ~7u) | (select & 3) | (bit & 1) << 2);
}

// The input-source word of a scaler is the pipe-select word of its section
// (section 24 for scaler 0, 25 for scaler 1), carried to the bank with it.
u32 CISPBESScalerDrvVuno::InputSourceRegister(u32 scaler) {
  u32 const section = scaler == 0 ? 24 : 25;
  return kIspPipeSelectBase + 4 * gIspPipeSelects[section].registers[0];
}

void CISPBESScalerDrvVuno::ConfigInputSource(u8 scaler, u8 source) {
  static constexpr u32 kSources[4] = {0x0F, 0x1A, 0x1B, 0x1C};
  if (scaler >= 2) {
    LUMO_ERR("ConfigInputSource(): Scaler %d is not supported in Vuno's BES.\n", int(scaler));
    return;
  }
  // Scaler 1 has no fourth source, so source 3 is valid for scaler 0 only. A source past the count
  // writes 0 rather than keeping the old selection.
  u32 const count = scaler == 1 ? 3 : 4;
  regs.Wr(InputSourceRegister(scaler), source < count ? kSources[source] : 0);
}

// ---- the warp processor's buffers ----

void CISPBESScalerDrvVuno::SetGDCOpticalCenter(int, int, u8) {
  LUMO_ERR("Obsolete function, use SetGDCM3Buffer() instead\n");
}
void CISPBESScalerDrvVuno::GDCLUTAccess(short*, u8, bool) {
  LUMO_ERR("Obsolete function, use SetGDCM3Buffer() instead\n");
}

int CISPBESScalerDrvVuno::SetWarperM3DmaBuffer(float const* h, u32 bands, u32 bandHeight, u32 inW, u32 inH, u32 outW,
                                               u32 outH, u32 p1, u32 p2, u32 mode, void* buffer, u32 bufferBytes,
                                               u32* words) {
  // Rounds the width up to 32-pixel tiles: 1920 gives 60.
  u64 const across = outW == 0 ? 0 : ((outW - 1) >> 5) + 1;
  u64 const total = u64(bands) * bandHeight;
  u64 const tileRows = total >> 5, rowsPerBand = bandHeight >> 5;
  // Can hold only with no bands, since one band already makes tileRows at least rowsPerBand. The
  // buffer is then just the two header words.
  bool const headerOnly = rowsPerBand > tileRows;
  // Two header words, then six for each band edge, and there is one more edge than bands: 4 bands
  // need 2 + 24 + 6 = 32 words.
  u64 const count = headerOnly ? 2 : 2 + 6ull * bands + 6;
  char const* why = nullptr;
  if (buffer == nullptr)
    why = "no buffer";
  else if (across == 0 || across > 255 || tileRows > 255 || rowsPerBand > 255)
    why = "tile counts do not fit";
  else if (count * 4 > bufferBytes)
    why = "buffer too small";
  else if (!headerOnly && (bands == 0 || h == nullptr))
    why = "no homographies";
  // The scan runs after the pointer and size checks and before the first store, so a refused call
  // neither reads through a null pointer nor leaves a half-written buffer.
  if (why == nullptr && !headerOnly)
    for (u64 i = 0; i < 9ull * bands; ++i)
      if (!isfinite(h[i])) {
        why = "non-finite homography";
        break;
      }
  if (why != nullptr) {
    LUMO_ERR("SetWarperM3DmaBuffer(): %s (%u bands of %u lines, output %ux%u, %u bytes), nothing written\n", why, bands,
             bandHeight, outW, outH, bufferBytes);
    return -1;
  }
  u8* out = static_cast<u8*>(buffer);
  UnalignedStore(out + 0, u16(mode));
  out[2] = u8(across), out[3] = u8(tileRows), out[4] = u8(across), out[5] = u8(rowsPerBand);
  out[6] = u8(p1), out[7] = u8(p2);
  if (!headerOnly) {
    u32 c = 0;
    bool replace = false;
    double testW = 1.0;
    if (warpTestMode == 1 || warpTestMode == 2) {
      // The counter steps before use, so from 0 successive calls see 1, 2, 3, 0. Mode 1 then
      // replaces W by 1.25, 1.5, 1.75 and 1.0. Mode 2 uses 0.275, 0.35, 0.425 and 0.2, but only
      // where both input dimensions are about five or more times the output.
      warpTestCounter = (warpTestCounter + 1) & 3;
      c = warpTestCounter;
      if (warpTestMode == 1) {
        replace = true, testW = c * 0.25 + 1.0;
      } else if (outW != 0 && outH != 0 && double(inW) / outW > 4.999999925 && double(inH) / outH > 4.999999925) {
        replace = true, testW = c * 0.3 * 0.25 + 0.2;
      }
    }
    u8* p = out + 8;
    // The right edge is that of the last whole tile, not of the image: a width of 1000 takes 32
    // tiles and gives x = 1024.
    double const xs[2] = {0.0, double(across * 32)};
    // Runs once past the last band to emit the bottom edge, reusing the last homography at y =
    // total.
    for (u32 b = 0; b <= bands; ++b) {
      float const* m = h + 9ull * (b < bands ? b : bands - 1);
      double const y = b < bands ? double(b) * bandHeight : double(total);
      for (double x : xs) {
        double X = m[0] * x + m[1] * y + m[2], Y = m[3] * x + m[4] * y + m[5], W = m[6] * x + m[7] * y + m[8];
        if (replace) W = testW;
        // X and Y carry 4 fraction bits and are not divided by W. W is stored as its distance from
        // 1 with 16 fraction bits, so 1.25 becomes 16384.
        UnalignedStore(p + 0, Fixed(X * 16.0));
        UnalignedStore(p + 4, Fixed(Y * 16.0));
        UnalignedStore(p + 8, Fixed((W - 1.0) * 65536.0));
        p += 12;
      }
    }
  }
  // Has to follow the last store, so that the clean covers all the words written.
  lumoCacheClean(buffer, size_t(count * 4));
  if (words != nullptr) *words = u32(count);
  return 0;
}

int CISPBESScalerDrvVuno::SetGDCM3Buffer(u32 width, u32 height, sBTRect const* rect, i32 first, i32 second, u8 value,
                                         i16 const* table, void* buffer, u32 bufferBytes, u32* words) {
  // An empty dimension gives 0 tiles and is refused below, which also keeps the divisions by width
  // and height further down from seeing zero.
  u32 const across = width == 0 ? 0 : ((width - 1) >> 5) + 1, down = height == 0 ? 0 : ((height - 1) >> 5) + 1;
  char const* why = nullptr;
  if (buffer == nullptr || rect == nullptr || table == nullptr)
    why = "missing buffer, rectangle or table";
  else if (across == 0 || down == 0 || across > 255 || down > 255)
    why = "tile counts do not fit";
  else if (bufferBytes < kGDCWords * 4)
    why = "buffer too small";
  if (why != nullptr) {
    LUMO_ERR("SetGDCM3Buffer(): %s (image %ux%u, %u bytes), nothing written\n", why, width, height, bufferBytes);
    return -1;
  }
  u8* out = static_cast<u8*>(buffer);
  UnalignedStore(out + 0, u16(6));
  out[2] = u8(across), out[3] = u8(down), out[4] = u8(across), out[5] = u8(down);
  UnalignedStore(out + 6, u16(0));
  UnalignedStore(out + 8, first);
  UnalignedStore(out + 12, second);
  UnalignedStore(out + 16, u16(0x0808));
  out[18] = value, out[19] = 12;
  memcpy(out + 20, table, kGDCTable * sizeof(i16));
  double const x0 = rect->x, y0 = rect->y;
  // The rectangle is stretched from the image size to the whole-tile size: 500 wide on a
  // 1000-pixel image becomes 500 * 1024 / 1000 = 512.
  double const x1 = x0 + double(rect->width) * (across * 32.0) / width;
  double const y1 = y0 + double(rect->height) * (down * 32.0) / height;
  double const corners[8] = {x0, y0, x1, y0, x0, y1, x1, y1};
  // The corners start after 20 header bytes and 512 table bytes. Their eight words end at byte
  // 564, which is 141 words, so a change to the table size moves this offset and kGDCWords
  // together.
  for (u32 i = 0; i < 8; ++i) UnalignedStore(out + 532 + 4 * i, FixedU(corners[i] * 16.0));
  lumoCacheClean(buffer, kGDCWords * 4);
  if (words != nullptr) *words = kGDCWords;
  return 0;
}
