/*
 * Turns a frame's metadata and the sensor's focus tuning record into settings of the focus part of
 * the statistics block. FEStatAFMetaFrom extracts the fields, then FEStatAFMetaDataProcess either
 * switches focus off or computes the gain and hands the record to FEStatAFStatsConfigApply, with
 * the pass-through override last because it overwrites what the record set. The tile functions
 * place one tile over a region, and FEStatHostAFWindows goes the other way, from header windows to
 * host coordinates. No state is kept here: results go to the driver, the header bytes and the
 * caller's buffers.
 */
#include "filters/FESTAT/FEStatAFConfig.h"

#include "bases/CSensorTuningParam.h"
#include "lumo/CLogger.h"
#include <string.h>

namespace {

char const kSrc[] = "FEStatAFConfig.cpp";

bool Bit(u32 v, u32 b) { return ((v >> b) & 1) != 0; }
u32 Bits(u32 v, u32 lo, u32 n) { return (v >> lo) & ((1u << n) - 1); }

// n s16 values starting at byte `byte` of the record.
void S16(u32 const* w, u32 byte, u32 n, i16* out) {
  // Values are assembled low byte first and the cast restores the sign. The caller must make sure
  // that byte + 2 * n lies inside the record.
  u8 const* p = reinterpret_cast<u8 const*>(w) + byte;
  for (u32 i = 0; i < n; ++i) out[i] = static_cast<i16>(p[2 * i] | p[2 * i + 1] << 8);
}
void S16W(u32 const* w, u32 word, u32 n, i16* out) { S16(w, word * 4, n, out); }

}  // namespace

u16 FEStatAFGain(u16 a, u16 b, u16 c, u32 modeCap, u16 frameCap) {
  // Three 16-bit factors need up to 48 bits, hence the 64-bit product. Gains of 512, 256 and 256
  // give 512, and 256 stands for a gain of one.
  u64 g = (static_cast<u64>(a) * b * c) >> 16;
  u64 cap = modeCap > frameCap ? modeCap : frameCap;
  return static_cast<u16>(g < cap ? g : cap);
}

// Both range ends count as inside, and the first match wins where ranges overlap. With first 299
// and stride 14, set 2 has its bounds in words 327 and 328.
u32 FEStatAFSetIndex(u32 const* w, u32 first, u32 stride, u32 gain) {
  for (u32 k = 0; k < 8; ++k) {
    u32 lo = w[first + stride * k], hi = w[first + 1 + stride * k];
    if (gain >= lo && gain <= hi) return k;
  }
  return 0;
}

int FEStatAFStatsConfigApply(CISPFEStatsDrvVuno* d, u8* header, u32 const* w, u32 words, sFEStatAFFrame const& f) {
  // The chosen-set bytes are cleared before the record is checked, so a refused record leaves set
  // 0 in the header and not the sets of an earlier frame.
  header[0x43C] = header[0x43D] = header[0x43E] = header[0x43F] = 0;
  header[0x442] = header[0x443] = 0;
  d->AFInSelSet(1);
  // This one check covers all the fixed offsets below: the highest word read is 616 + 11 * 7 =
  // 693.
  if (w == nullptr || words < kFEStatAFTuningWords) {
    CLogger::Error("ERR: ", kSrc, __LINE__, "AF tuning record of %u words, %u needed", w == nullptr ? 0u : words,
                   static_cast<u32>(kFEStatAFTuningWords));
    return -1;
  }
  u32 m = w[0];
  d->AFHorzFiltSumModeSet(0xFFFF, Bit(m, 0), Bit(m, 1), Bit(m, 2), Bit(m, 3));
  for (u32 i = 0; i < CISPFEStatsDrvVuno::kAFWindows; ++i) {
    d->AFBayerYSumModeSet(i, Bit(m, 4), Bit(m, 5));
    d->AFCamYSumModeSet(i, Bit(m, 6), Bit(m, 7));
  }
  d->AFSumEnableSet(Bit(m, 8));
  d->AFSum2EnableSet(Bit(m, 9));
  d->AFCountValidPixEnableSet(Bit(m, 10));
  d->AFCountCamYValidPixEnableSet(Bit(m, 11));
  for (u32 i = 0; i < CISPFEStatsDrvVuno::kAFWindows; ++i)
    d->AFBayerY_FIRBP_HIIR_VIIR_SumModeSet(i, Bit(m, 12), Bit(m, 13), Bit(m, 14), Bit(m, 15));
  // The tile reuses the mode bits of word 0 that the windows got, so a change to a bit's meaning
  // has to be made in both places.
  d->AFTileConfigHorizSumModeSet(Bit(m, 0), Bit(m, 1), Bit(m, 2), Bit(m, 3));
  d->AFTileConfigBayerYSumModeSet(Bit(m, 4), Bit(m, 5), Bit(m, 12), Bit(m, 13), Bit(m, 14), Bit(m, 15));
  d->AFTileConfigCamYSumModeSet(Bit(m, 6), Bit(m, 7));
  d->AFTileCountValidPixEnableSet(Bit(m, 10));
  d->AFTileCountCamYValidPixEnableSet(Bit(m, 11));

  d->AFThdModeSet(Bit(w[1], 0), Bit(w[1], 1), Bit(w[1], 2), Bit(w[1], 3), Bit(w[1], 4), Bit(w[1], 5));
  u32 e = w[2];
  d->AFHorzFiltEnableSet(Bit(e, 4), Bit(e, 5), Bit(e, 6), Bit(e, 7));
  d->AFCamYFiltEnableSet(Bit(e, 8), Bit(e, 9));
  d->AFBayerYFiltEnableSet(Bit(e, 10), Bit(e, 11));
  d->AFBayerYBPFiltEnableSet(Bit(e, 12), Bit(e, 13));
  d->AFBayerYHIIRFiltEnableSet(Bit(e, 14));
  d->AFBayerYVIIRFiltEnableSet(Bit(e, 15));
  d->AFFiltIIRBoundarySet(Bit(w[3], 0));
  d->AFYBPConfigSet(Bit(w[4], 0), Bits(w[4], 1, 2), Bit(w[4], 16), Bits(w[4], 17, 2));

  i16 csc[3];
  S16(w, 20, 3, csc);
  d->AFbayerYCSCCoeffSet(csc);

  if (f.clipFromTuning) {
    u32 t = w[7] & 0xFFFF;
    d->AFHorzClipThresSet(t, t, t);
    d->AFCamYFiltClipThresSet(w[8]);
    d->AFBayerYFiltClipThresSet(w[9]);
  } else {
    d->AFHorzClipThresSet(0xFF9C, 0xFF9C, 0xFF9C);
    d->AFCamYFiltClipThresSet(0xFF9C);
    d->AFBayerYFiltClipThresSet(0xFF9C);
  }

  u32 o = w[10];
  d->AFCamYOutputFunctionSet(Bit(o, 0), Bit(o, 1), Bit(o, 4), Bit(o, 5));
  o = w[11];
  d->AFBayerYOutputFunctionSet(Bit(o, 0), Bit(o, 1), Bit(o, 4), Bit(o, 8), Bit(o, 9), Bit(o, 12));
  d->AFBayerY_FIRBP_VIIR_OutputFunctionSet(Bit(o, 2), Bit(o, 3), Bit(o, 5), Bit(o, 10), Bit(o, 11), Bit(o, 13));

  u32 lut[257];
  // The table fills words 12 to 268 and is handed on from a local copy, as the record is const. It
  // is loaded before the lookup is enabled.
  memcpy(lut, w + 12, sizeof lut);
  d->AFLutMemAccess(lut, 0, 257, true);
  d->AFLutEnable(true);

  i16 row[4];
  S16W(w, 273, 4, row);
  i16 horz[4][4];
  // The record holds one row of four coefficients, which all four horizontal filters share.
  for (auto& r : horz) memcpy(r, row, sizeof row);
  d->AFHorzFiltCoefSet(horz);
  u32 t = w[275] & 0xFFFF;
  d->AFHorzFiltThdSet(t, t, t, t);

  i16 a[9], b[9];
  // Offsets are in bytes because nine s16 values take 18 bytes, so the second kernel starts in the
  // middle of word 287. FEStatAFBayerYFilter writes the same four slots, so whichever runs last
  // decides the kernels.
  S16(w, 0x46C, 9, a);
  S16(w, 0x47E, 9, b);
  d->SetAF2DFilterCoef(1, 0, a);
  d->SetAF2DFilterCoef(1, 1, b);
  d->SetAF2DFilterCoef(0, 0, a);
  d->SetAF2DFilterCoef(0, 1, b);

  d->AFbayerYThdF0Set(w[292]);
  d->AFbayerYThdF1Set(w[292]);
  d->AFcamYThdF0Set(w[293]);
  d->AFcamYThdF1Set(w[293]);

  // Each band-pass set is 14 words: two gain bounds, then coefficients and a threshold. The second
  // filter's sets lie 8 * 14 = 112 words further on and use the index found in the first table.
  // For k = 3 the horizontal coefficients start at words 343 and 455.
  u32 k = FEStatAFSetIndex(w, 299, 14, f.gain);
  header[0x43E] = header[0x43F] = static_cast<u8>(k);
  i16 h8[8], v3[3];
  S16W(w, 301 + 14 * k, 8, h8);
  S16W(w, 305 + 14 * k, 3, v3);
  d->SetAFYBPHorizCoeff(1, 0, h8);
  d->SetAFYBPVertCoeff(1, 0, v3);
  S16W(w, 413 + 14 * k, 8, h8);
  S16W(w, 417 + 14 * k, 3, v3);
  d->SetAFYBPHorizCoeff(1, 1, h8);
  d->SetAFYBPVertCoeff(1, 1, v3);
  d->AFbayerYBPThdSet(0, w[307 + 14 * k]);
  d->AFbayerYBPThdSet(1, w[419 + 14 * k]);

  // The IIR sets are searched separately, so their index can differ from the band-pass one. The
  // vertical coefficients lie 8 * 11 = 88 words after the horizontal ones.
  k = FEStatAFSetIndex(w, 523, 11, f.gain);
  header[0x442] = header[0x443] = static_cast<u8>(k);
  i16 c6[6];
  S16W(w, 525 + 11 * k, 6, c6);
  d->AFHIIRCoeffSet(1, 0, c6);
  S16W(w, 613 + 11 * k, 6, c6);
  d->AFVIIRCoeffSet(1, 0, c6);
  d->AFhiirBayerYThdSet(w[528 + 11 * k]);
  d->AFviirBayerYThdSet(w[616 + 11 * k]);
  return 0;
}

void FEStatAFCubrixOverride(CISPFEStatsDrvVuno* d) {
  i16 const h[8] = {8192, 0, 0, 0, 0, 0, 0, 0};
  i16 const v[3] = {0, 1, 0};
  for (u32 i = 0; i < 2; ++i) {
    d->SetAFYBPHorizCoeff(1, i, h);
    d->SetAFYBPVertCoeff(1, i, v);
    d->AFbayerYBPThdSet(i, 0);
  }
}

void FEStatAFBayerYFilter(CISPFEStatsDrvVuno* d, u32 pixelPattern) {
  // Read as rows of three, kX takes differences across columns and kY across rows. The
  // coefficients of all four kernels add up to zero, so a flat area gives no response.
  static i16 const kX[9] = {-4916, 0, 4916, -16384, 0, 16384, -4916, 0, 4916};
  static i16 const kY[9] = {-4916, -16384, -4916, 0, 0, 0, 4916, 16384, 4916};
  static i16 const kP[9] = {-16384, 16384, 0, -16384, 16384, 0, 0, 0, 0};
  static i16 const kQ[9] = {-16384, -16384, 0, 16384, 16384, 0, 0, 0, 0};
  bool own = pixelPattern == 2;
  d->SetAF2DFilterCoef(1, 0, own ? kP : kX);
  d->SetAF2DFilterCoef(1, 1, own ? kQ : kY);
  d->SetAF2DFilterCoef(0, 0, kX);
  d->SetAF2DFilterCoef(0, 1, kY);
}

sFEStatAFTile FEStatAFTileMap(sFEStatGeometry const& g, sBTRect const* region) {
  sFEStatAFTile t{};
  bool crop = g.crop.width != 0 && g.crop.height != 0;
  if (region == nullptr || region->width == 0 || region->height == 0 || !crop) return t;
  sBTRect r = FEStatCropClip(g, *region);
  // The mask rounds down to a multiple of 4 and keeps 16 bits: a scaled width of 1023 becomes
  // 1020. Intervals equal to the region's size make it exactly one tile.
  u32 x0 = g.ScaledX(r.x) & 0xFFFC, w = g.ScaledX(r.width) & 0xFFFC;
  u32 y0 = g.ScaledY(r.y) & 0xFFFC, h = g.ScaledY(r.height) & 0xFFFC;
  t.region = sFEStatBlockRect{x0, y0, x0 + w, y0 + h};
  t.intervalV = h;
  t.intervalH = w;
  return t;
}

void FEStatAFTileApply(CISPFEStatsDrvVuno* d, sFEStatAFTile const& t) {
  d->AFTileRegisonSet(t.region.left, t.region.top, t.region.right, t.region.bottom);
  d->AFTileIntervalSet(t.intervalV, t.intervalH);
}

int FEStatHostAFWindows(sFEStatGeometry const& g, _FE_3A_Stats_Vuno const& hdr, u8* section, u32 sectionBytes,
                        bool reportRequested, sBTRect saved[16]) {
  if (section == nullptr || sectionBytes < kFEStatHostAFBytes) return -1;
  u32 sx = g.Sx(), sy = g.Sy();
  // Undoes a 16.16 scale, in 64 bits because the shifted value can exceed 32. At scale 0x8000 a
  // start of 320 becomes 640; a zero scale yields 0 instead of a division by zero.
  auto back = [](u32 v, u32 s) { return s == 0 ? 0u : static_cast<u32>((static_cast<u64>(v) << 16) / s); };
  for (u32 i = 0; i < 16; ++i) {
    u32 win[4] = {back(hdr.afStartX[i], sx), back(hdr.afStartY[i], sy), back(hdr.afSize[i] >> 16, sx),
                  back(hdr.afSize[i] & 0xFFFF, sy)};
    memcpy(section + kFEStatHostAFTable + 16 * i, win, sizeof win);
    if (reportRequested) {
      memcpy(section + kFEStatHostAFTable2 + 16 * i, win, sizeof win);
      saved[i] = sBTRect{win[0], win[1], win[2], win[3]};
    } else {
      // Without a request the second table repeats the windows of the last requested report, which
      // is why the caller must keep `saved` between frames.
      u32 s[4] = {saved[i].x, saved[i].y, saved[i].width, saved[i].height};
      memcpy(section + kFEStatHostAFTable2 + 16 * i, s, sizeof s);
    }
  }
  return 0;
}


namespace {
// The top byte is widened to u32 first, since shifting it by 24 as an int could reach the sign
// bit.
u32 U32At(u8 const* p, u32 at) { return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<u32>(p[at + 3]) << 24; }
u16 U16At(u8 const* p, u32 at) { return static_cast<u16>(p[at] | p[at + 1] << 8); }
}  // namespace

bool FEStatAFMetaFrom(u8 const* meta, u32 size, sFEStatAFMeta* out) {
  *out = sFEStatAFMeta{};
  // 0x1F3A is the end of the sensor mode field at 0x1F38, the last one read.
  if (meta == nullptr || size < 0x1F3A) return false;
  out->skipAF = meta[3596] != 0;
  out->configure = meta[3612] != 0;
  out->passThrough = meta[3620] != 0;
  out->gains[0] = U16At(meta, 0xEC);
  out->gains[1] = U16At(meta, 0xEE);
  out->gains[2] = U16At(meta, 0xF0);
  out->frameCap = U16At(meta, 0x126);
  out->sensorMode = U16At(meta, 0x1F38);
  out->sensorId = U32At(meta, 0x1EF4);
  out->clipFromTuning = meta[0xA8] == 1 && meta[0xE1D] == 0;
  out->pixelPattern = U32At(meta, 300);
  return true;
}

int FEStatAFMetaDataProcess(CISPFEStatsDrvVuno* d, u8* header, sFEStatAFMeta const& m, CSensorTuningParam* tuning,
                            u32 const* record, u32 words) {
  // A skipped frame leaves the driver and the header's set bytes as the previous frame left them.
  if (m.skipAF) return 0;
  if (!m.configure) {
    d->AFInSelSet(0);
    d->AFLutEnable(false);
    return 0;
  }
  int rc = 0;
  if (tuning == nullptr) {
    static u32 const kSets[] = {0x43C, 0x43D, 0x43E, 0x43F, 0x442, 0x443};
    for (u32 b : kSets) header[b] = 0;
    d->AFInSelSet(1);
  } else {
    // The cap starts at 0, so if the tuning supplies none the frame's own cap decides.
    u16 cap = 0;
    tuning->MaxGainCap(m.sensorMode, &cap);
    sFEStatAFFrame f{FEStatAFGain(m.gains[1], m.gains[0], m.gains[2], cap, m.frameCap), m.clipFromTuning};
    rc = FEStatAFStatsConfigApply(d, header, record, words, f);
  }
  // This also runs after a refused record or without tuning; rc still reports the refusal.
  if (m.passThrough) FEStatAFCubrixOverride(d);
  return rc;
}
