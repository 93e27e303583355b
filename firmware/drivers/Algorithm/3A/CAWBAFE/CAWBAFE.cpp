// White-balance core: construction, defaults, setters and the result record.
#include "drivers/Algorithm/3A/CAWBAFE/CAWBAFE.h"

#include <math.h>
#include <string.h>

#include "drivers/Algorithm/3A/CAWBAFE/sCIspMetaDataSharedAWB.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

namespace {

char const kSource[] = "CAWBAFE.cpp";

i16 const kLuxNodeDefault[6] = {1, 60, 400, 1500, 6400, 20000};

sAWBPoint const projPosDefault[6][5] = {
    {{1977, 5828}, {5481, 5828}, {5773, 3223}, {3711, 2364}, {1977, 2535}},
    {{2616, 5828}, {5481, 5828}, {5773, 3223}, {3711, 2364}, {2616, 3185}},
    {{2616, 5828}, {5481, 5828}, {5773, 3223}, {3711, 2364}, {2616, 3185}},
    {{2616, 5828}, {5481, 5828}, {5773, 3223}, {3711, 2364}, {2616, 3185}},
    {{2758, 5828}, {5050, 5828}, {5155, 3360}, {3711, 2364}, {2758, 3079}},
    {{3080, 4802}, {3260, 4802}, {3260, 4476}, {3170, 4476}, {3080, 4476}},
};

sAWBPoint const dayProjPosDefault[6][5] = {
    {{1974, 6288}, {5304, 6288}, {5304, 2605}, {3745, 2093}, {1974, 2978}},
    {{2375, 5061}, {4446, 5061}, {4446, 3645}, {4446, 3645}, {2375, 3645}},
    {{2478, 5061}, {3991, 5061}, {3991, 3645}, {3991, 3645}, {2478, 3645}},
    {{2478, 5061}, {3329, 5061}, {3329, 3645}, {3329, 3645}, {2478, 3645}},
    {{2649, 5061}, {3329, 5061}, {3329, 3645}, {3329, 3645}, {2649, 3645}},
    {{3051, 4793}, {3228, 4793}, {3228, 4414}, {3140, 4414}, {3051, 4414}},
};

u16 const snowLeftDefault[6] = {1920, 2230, 2230, 2230, 2477, 2930};

sAWBXToCCTEntry const x2CCTLutDefault[8] = {
    {5809, 4795, 2500}, {5386, 4795, 2762}, {4808, 4803, 3192}, {4255, 4808, 3721},
    {3768, 4808, 4327}, {3364, 4803, 4997}, {3028, 4800, 5724}, {2757, 4797, 6500},
};

i16 const ccm2DCoefficientDefault[6][9] = {
    {1348, 749, 278, 95, 713, -47, -622, -641, 590},
    {-2048, -700, -75, 760, -850, 656, 1288, 1550, -581},
    {-239, -354, -155, -69, 328, 351, 309, 26, -196},
    {1017, 219, 10, -494, 397, -601, -523, -617, 591},
    {172, 122, 49, -17, -50, -127, -154, -72, 78},
    {586, -147, -49, -427, 401, -392, -160, -254, 441},
};

i16 const kMixLightingCCMDefault[9] = {1230, -309, 103, -206, 1385, -155, -111, 335, 800};

u16 const trimVDefault[13] = {0, 0, 0, 0, 0, 0, 0, 98, 49, 49, 24, 24, 12};
u16 const trimHDefault[3] = {64, 128, 64};

}  // namespace

// The chroma space a host that configures nothing gets: BT.601 luma weights
// (77, 150, 29)/256, a 45-degree rotation of the log ratios and a quarter
// bin per log unit, with offsets that put the core's initial grey
// (107.6, 200, 89.2) at the 4,000 K white point of the x-to-CCT table.
void CAWBAFE::DefaultCSC(sFEStatCSCConfig* c) {
  memset(c, 0, sizeof *c);
  c->c[0] = c->c[4] = c->c[8] = 4096;
  c->c[3] = 77;
  c->c[4] = 150;
  c->c[5] = 29;
  c->c[12] = 2896;
  c->c[15] = 2896;
  c->c[19] = 120;
  c->c[20] = 171;
  c->flag = 1;
}

void CAWBAFE::DefaultHistConfig(sFEStatColorHistConfig* h) {
  memset(h, 0, sizeof *h);
  h->zoomPan1 = 16384;
  h->zoomPan3 = 16384;
}

namespace {

u16 Rd16(u8 const* p, u32 at) {
  u16 v;
  memcpy(&v, p + at, 2);
  return v;
}
u32 Rd32(u8 const* p, u32 at) {
  u32 v;
  memcpy(&v, p + at, 4);
  return v;
}

}  // namespace

bool CAWBAFE::DefaultBinOfGains(float gR, float gG, float gB, float* x, float* y) {
  if (!(gR > 0) || !(gG > 0) || !(gB > 0) || !isfinite(gR) || !isfinite(gG) || !isfinite(gB)) return false;
  sFEStatCSCConfig c;
  sFEStatColorHistConfig h;
  DefaultCSC(&c);
  DefaultHistConfig(&h);
  // As the gains state of GetBinIndices: the grey at 200 over the smallest
  // gain, its luma, the rotated log ratios, the bins.
  float m = gR < gG ? gR : gG;
  m = (m < gB ? m : gB) * 200.0f;
  float const a = m / gR, b = m / gG, bl = m / gB;
  float const cr = i16(c.c[3]), cg = i16(c.c[4]), cb = i16(c.c[5]);
  float lum = (a * cr + b * cg + bl * cb) / (cr + cg + cb);
  lum = lum > 255 ? 255 : lum;
  auto clamp = [](float v) { return v < 0 ? 0.0f : v > 255 ? 255.0f : v; };
  float const u = LogLookup(clamp(a)) - LogLookup(clamp(lum)), v = LogLookup(clamp(bl)) - LogLookup(clamp(lum));
  float const p = i16(c.c[12]), q = i16(c.c[15]);
  float const X = (u * p - v * q) / 4096.0f, Y = (v * p + u * q) / 4096.0f;
  float const sx = float(h.zoomPan1), sy = float(h.zoomPan3);
  *x = sx / 65536.0f * (X + float(i16(c.c[19])) - 1048576.0f / sx);
  *y = sy / 65536.0f * (Y + float(i16(c.c[20])) - 1048576.0f / sy);
  return true;
}

CAWBAFE::CAWBAFE(char const* name, CObject* parent) : CObject(name, parent) {
  memset(&ip, 0, sizeof ip);
  DefaultCSC(&csc);
  DefaultHistConfig(&histCfg);
  memset(histF, 0, sizeof histF);
  memset(histW, 0, sizeof histW);
  memset(postTint, 0, sizeof postTint);
  memcpy(&flashConfig, &ledWhitePointProjectionConfigClassic, sizeof flashConfig);
  projector = new CDualLEDsWhitePointProjector;
  fdAssist = new CAWBAFEFDAssist;
  fd = static_cast<fdAWBMetaData*>(_lumoCalloc(1, sizeof(fdAWBMetaData)));
  schemeByHost = 0;
  if (!Ready()) {
    // Short of memory (logged): its maker deletes it.
    LUMO_ERR("%s: no memory for the projector, face assist and face records", name);
    return;
  }
  // Every table in place before anyone can run a frame.
  CAWBAFE::InitialReset(false);
}

CAWBAFE::~CAWBAFE() {
  delete projector;
  delete fdAssist;
  _lumoFree(fd);
}

void CAWBAFE::MinimalReset() {
  manualCCTArg2 = 0xDEADBEEF;
  manualGainArg4 = 0xDEADBEEF;
  lockAfterStartup = 0;
  counter = 0;
  flashApplied = 0;
  scheme = schemeByHost ? kAWBSchemeAuto : kAWBSchemeGreyWorld;
  manualMode = 0;
  suspended = 0;
  skinBlend = 0;
  if (fd) fd->pointCount = 0, fd->previous = 0;
  memset(sceneHistory, 0, sizeof sceneHistory);
  sceneIndex = 0;
}

void CAWBAFE::InitialReset(bool tileHistogram) {
  MinimalReset();
  luxNodeCount = 6;
  memcpy(luxNode, kLuxNodeDefault, sizeof luxNode);
  memset(weightMaps, 1, sizeof weightMaps);
  memset(weightW, 1, sizeof weightW);
  memcpy(projPos, projPosDefault, sizeof projPos);
  memcpy(dayProjPos, dayProjPosDefault, sizeof dayProjPos);
  memcpy(snowLeftX, snowLeftDefault, sizeof snowLeftX);
  memcpy(x2cct, x2CCTLutDefault, sizeof x2cct);
  x2cctCount = 8;
  memcpy(ccmTerms, ccm2DCoefficientDefault, sizeof ccmTerms);
  ccmLuxClip = 100;
  mixXLoc[0] = 3224, mixXLoc[1] = 4799, mixXLoc[2] = 4381;
  memcpy(mixCCM, kMixLightingCCMDefault, sizeof mixCCM);
  skinDesat = false, skinDesatStrength = 0;
  tileYThreshold[0] = 256, tileYThreshold[1] = 56576;
  residualHalf[0] = 1, residualHalf[1] = 2;
  memcpy(trimV, trimVDefault, sizeof trimV);
  memcpy(trimH, trimHDefault, sizeof trimH);
  for (u32 c = 0; c < 32; ++c) trimProfile[c] = c < 12 ? 0 : c < 15 ? u16((c - 11) * 64) : 256;
  lowLightBlend = {3, {10, 20, 30}, {0, 256, 256}};
  ccmStrength = {4, {5, 10, 30, 100}, {313, 341, 392, 455}};
  desatGain = 1023, desatOffset = 0, desatExp = 128;
  pfMixGain = 1023, pfMixLevel = 0;
  deadBandCCT = 100;
  manualGain[0] = 11146, manualGain[1] = 4096, manualGain[2] = 6527;
  manualCCT = 4000;
  for (u16& v : calInv) v = 16384;
  manualCal[0] = manualCal[1] = 16384;
  manualCalFlag = 0;
  memcpy(&flashConfig, &ledWhitePointProjectionConfigClassic, sizeof flashConfig);
  colorSpace = 0;
  temporalCoherence = faceAWB = spatialCCM = flickerAWB = unlockWP = false;
  snowScene = 0;

  gainR = 7611, gainG = 4096, gainB = 9183;
  gainRf = 7611 / 4096.0f, gainBf = 9183 / 4096.0f;
  for (u32 i = 0; i < 3; ++i) gains2[i] = 4096, greyWorld[i] = 4096, flashGain[i] = 4096;
  flashWeight = 0;
  cct = 4000, displayCct = 4000;
  cctRGB[0] = 65535, cctRGB[1] = 62209, cctRGB[2] = 57303;
  memset(&ip, 0, sizeof ip);
  stableFlag = 0;
  flashX = flashY = 0;
  flashState = 0;
  daylightWeight = 0;
  flickerStatus = 0, flickerAssistMode = 0;
  skinGain[0] = skinGain[1] = skinGain[2] = 4096;
  relativeEntropy = 0;
  temporalState = 128;
  probCurrent = 0, probPrevious = 0;
  memset(fileVersion, 0, sizeof fileVersion);
  for (u32 c = 0; c < 4; ++c)
    for (u32 i = 0; i < 4; ++i) calChannel[c][i] = 16384, absChannel[c][i] = 0, idealChannel[c][i] = 0;
  memset(fd, 0, sizeof *fd);
  fd->mode = 5;
  memcpy(skin2white, skin2whiteLUTDefault, sizeof skin2white);
  totalGain = 256, exposureIndex = 180;
  darkTileBlend = 1.0f, ccmDesat = 1.0f;
  tileHistogramMode = tileHistogram ? 1 : 0;
  // The identity until the first frame computes a matrix.
  memset(ccm, 0, sizeof ccm);
  ccm[0][0] = ccm[1][1] = ccm[2][2] = 4096;
  ccmConverted = 0;
  // Start at the initial grey's white point.
  float x, y;
  GetBinIndices(&x, &y, gainRf, 1.0f, gainBf, kAWBStateGains);
  xt = xc = x, yt = yc = y;
}

int CAWBAFE::Info() const {
  CObject::Info();
  lumoPrintFn print = infoOutputterDefault ? infoOutputterDefault : InfoOutputterNull;
  if (statsBase)
    print("  numTilesX=%d, numTilesY=%d, tileW=%d, tileH=%d, windowSize=%d\n", tilesX, tilesY, tileW, tileH,
          int(windowWord));
  print("  newCCTEstimate=%d \n", int(cct));
  print(" stable = %s\n", stableFlag ? "YES" : "NO");
  return 0;
}

void CAWBAFE::SetStats(_FE_3A_Stats_Vuno const* stats, _FE_3A_Stats_Vuno const* /*stats2*/) {
  statsBase = nullptr, chromaHist64 = nullptr, rawHist = nullptr, awbWindow = nullptr, tiles = nullptr;
  tilesX = tilesY = 0;
  if (!stats) return;
  u8 const* h = reinterpret_cast<u8 const*>(stats);
  statsBase = h;
  windowWord = Rd32(h, kFEStatAWBWindow0Size);
  tilesX = Rd16(h, kFEStatTileCols);
  tilesY = Rd16(h, kFEStatTileRows);
  tileW = tilesX ? u16(Rd16(h, kFEStatTileRegionW) / tilesX) : 0;
  tileH = tilesY ? u16(Rd16(h, kFEStatTileRegionH) / tilesY) : 0;
  u32 tileOffset = Rd32(h, kFEStatTileOffset);
  if (tileOffset >= kFEStatHeaderSize && tilesX && tilesY) tiles = reinterpret_cast<_TILE_Stat_Elem const*>(h + tileOffset);
  else tilesX = tilesY = 0;
  // Sums that reach bit 30 are near overflowing the block's accumulators.
  if (dbgLevel >= 10)
    for (u32 i = 0; i < TileCount(); ++i) {
      _TILE_Stat_Elem const& t = *Tile(i);
      if (!(t.r[0] & 0xC0000000u)) continue;
      for (u32 f = 0; f < 3; ++f)
        CLogger::Print("CAWBAFE::SetStats TileNo=%d PF%u [R G B N]: %d %d %d %d\n", int(i), unsigned(f), int(t.r[f]),
                       int(t.g[f]), int(t.b[f]), int(t.n[f]));
    }
  u32 misc = Rd32(h, kFEStatMiscOffset);
  if (misc < kFEStatHeaderSize) return;
  u8 const* area = h + misc;
  // The misc block holds, in order: the row sums, the column sums, the chroma
  // histogram, the histogram, the component-14 block, the raw histograms,
  // the packed window results and then the expanded window elements.
  u32 at = 0;
  if (Rd16(h, kFEStatRowSumEnable)) at += Rd16(h, kFEStatRowSumHeight);
  if (Rd16(h, kFEStatColSumEnable)) at += Rd16(h, kFEStatColSumWidth);
  if (Rd16(h, kFEStatColorHistEnable)) {
    chromaHist64 = reinterpret_cast<u32 const*>(area + at);
    at += kFEStatColorHistBytes;
  }
  if (Rd16(h, kFEStatHistEnable)) at += kFEStatHistBytes;
  if (Rd16(h, kFEStatComp14Enable)) at += kFEStatComp14Bytes;
  if (Rd16(h, kFEStatHist1Enable)) {
    rawHist = reinterpret_cast<u32 const*>(area + at);
    at += kFEStatRawHistBytes;
  }
  awbWindow = reinterpret_cast<_TILE_Stat_Elem const*>(area + at + kFEStatPackedWindowBytes);
}

void CAWBAFE::SetFlashStateForHistAWB(u16 flashOn, u16 a1, u16 a2, u16 a3) {
  flashArgs[0] = a1, flashArgs[1] = a2, flashArgs[2] = a3;
  u16 on = flashOn ? 1 : 0;
  flashState = u16(on | (((flashState & 1) != on) ? 2 : 0));
}

void CAWBAFE::Suspend(bool on) {
  if (on && !suspended) {
    manualGain[0] = u16(gainR), manualGain[1] = u16(gainG), manualGain[2] = u16(gainB);
    scheme = kAWBSchemeManual;
    manualMode = 0;
  } else if (!on) {
    scheme = kAWBSchemeAuto;
    manualCalFlag = 0;
  }
  suspended = on;
}

void CAWBAFE::PropertyWrite(u32 id, u32 value) {
  u8 v = value != 0;
  switch (id) {
    case 1024: lockAfterStartup = v; break;
    case 1025: flickerAWB = v; break;
    case 1026: spatialCCM = v; break;
    case 1027: snowScene = v; break;
    default: break;
  }
}

void CAWBAFE::PropertyRead(u32 id, u32* value) const {
  switch (id) {
    case 1024: *value = lockAfterStartup; break;
    case 1025: *value = flickerAWB; break;
    case 1026: *value = spatialCCM; break;
    case 1027: *value = snowScene; break;
    default: break;
  }
}

void CAWBAFE::SetScheme(eAWBScheme s) {
  if (s < kAWBSchemeAuto || s > kAWBSchemeManual) {
    CLogger::Error("ERR: ", kSource, __LINE__, "CAWBAFE::SetScheme: scheme %u refused", unsigned(s));
    return;
  }
  scheme = s;
  schemeByHost = 1;
}

void CAWBAFE::SetManualCCT(u32 value, u32 second) {
  manualCCT = value;
  if (suspended) {
    manualCCTArg2 = second;
    manualMode = 1;
    scheme = kAWBSchemeManual;
    manualGainArg4 = 0xDEADBEEF;
  }
}

void CAWBAFE::SetManualWBGain(u16 r, u16 g, u16 b, u32 fourth) {
  manualGain[0] = r, manualGain[1] = g, manualGain[2] = b;
  if (suspended) {
    manualMode = 0;
    manualGainArg4 = fourth;
    scheme = kAWBSchemeManual;
    manualCCTArg2 = 0xDEADBEEF;
  }
}

void CAWBAFE::SetManualColorCalGain(u16 r, u16 b) {
  manualCal[0] = (r < 13926 || r > 18842) ? 16384 : r;
  manualCal[1] = (b < 13926 || b > 18842) ? 16384 : b;
  if (suspended) manualCalFlag = 1;
}

namespace {
// Per pair (2800 K, 5000 K): both values inside [0.8, 1.2] are stored as
// their inverses, otherwise both become unity.
void BiasInverses(u16 const* in, u16* out) {
  for (u32 pair = 0; pair < 2; ++pair) {
    u16 r = in[pair * 2], b = in[pair * 2 + 1];
    bool ok = r >= 13107 && r <= 19661 && b >= 13107 && b <= 19661;
    out[pair * 2] = ok ? u16(0x10000000u / r) : 16384;
    out[pair * 2 + 1] = ok ? u16(0x10000000u / b) : 16384;
  }
}
}  // namespace

void CAWBAFE::SensorCalBiasSet(u16 r2800, u16 b2800, u16 r5000, u16 b5000) {
  u16 const in[4] = {r2800, b2800, r5000, b5000};
  BiasInverses(in, calInv);
}

int CAWBAFE::SensorCalBiasChannelSet(u32 ch, u16 r2800, u16 b2800, u16 r5000, u16 b5000) {
  if (ch > 3) return -1;
  u16 const in[4] = {r2800, b2800, r5000, b5000};
  BiasInverses(in, calChannel[ch]);
  return 0;
}

int CAWBAFE::MultiSensorColorCalAbsSet(u32 ch, u16 const* v) {
  if (ch > 3) return -1;
  memcpy(absChannel[ch], v, sizeof absChannel[ch]);
  return 0;
}

int CAWBAFE::SensorCalIdealChannelSet(u32 ch, u16 const* v) {
  if (ch > 3) return -1;
  memcpy(idealChannel[ch], v, sizeof idealChannel[ch]);
  return 0;
}

int CAWBAFE::UpdateCSCConfig(sFEStatCSCConfig const* cfg) {
  // The chroma mapping divides by the sum of the luma weights and by the
  // green weight: a configuration that makes either 0 would leave the core
  // dividing by zero, so it is refused and the last one kept.
  i16 cr = i16(cfg->c[3]), cg = i16(cfg->c[4]), cb = i16(cfg->c[5]);
  if (i16(cr + cg + cb) == 0 || cg == 0) {
    CLogger::Error("ERR: ", kSource, __LINE__, "CAWBAFE::UpdateCSCConfig: luma weights %d %d %d refused", cr, cg,
                   cb);
    return -1;
  }
  memcpy(&csc, cfg, sizeof csc);
  return 0;
}

int CAWBAFE::UpdateColorHistConfig(sFEStatColorHistConfig const* cfg) {
  if (cfg->zoomPan1 == 0 || cfg->zoomPan3 == 0) {
    CLogger::Error("ERR: ", kSource, __LINE__, "CAWBAFE::UpdateColorHistConfig: scale %u, %u refused",
                   unsigned(cfg->zoomPan1), unsigned(cfg->zoomPan3));
    return -1;
  }
  memcpy(&histCfg, cfg, sizeof histCfg);
  return 0;
}

int CAWBAFE::SetHistogramWeight(u8 count, u16 const* luxIn, u8 const (*maps)[kBins * kBins]) {
  if (count < 3 || count > kLuxNodes) return -1;
  for (u32 i = 1; i < count; ++i)
    if (luxIn[i] <= luxIn[i - 1]) return -1;  // the interpolations divide by the node spacing
  // The nodes are kept as i16: a larger lux would come back negative and
  // out of order.
  if (luxIn[count - 1] > 32767) return -1;
  luxNodeCount = count;
  for (u32 i = 0; i < count; ++i) {
    luxNode[i] = i16(luxIn[i]);
    memcpy(weightMaps[i], maps[i], kBins * kBins);
  }
  return 0;
}

int CAWBAFE::SetProjectionPoint(u32 count, sAWBPoint const* points) {
  if (count > kLuxNodes * 5) return -1;
  if (count != 0) memcpy(&projPos[0][0], points, count * sizeof(sAWBPoint));  // none may come without a list
  return 0;
}

int CAWBAFE::SetDaylightProjectionPoint(u32 count, sAWBPoint const* points) {
  if (count > kLuxNodes * 5) return -1;
  if (count != 0) memcpy(&dayProjPos[0][0], points, count * sizeof(sAWBPoint));  // none may come without a list
  return 0;
}

void CAWBAFE::SetSnowSceneProjectionPoint(u32 count, sAWBPoint const* points) {
  for (u32 i = 0; i < count && i < kLuxNodes; ++i) snowLeftX[i] = u16(points[i].x);
}

int CAWBAFE::SetCurve(sTuningCurvePoint* c, u32 n, u32 const* x, u32 const* y) {
  if (n < 2 || n > 8) return -1;
  c->n = n;
  for (u32 i = 0; i < 8; ++i) c->x[i] = i < n ? x[i] : 0, c->y[i] = i < n ? y[i] : 0;
  return 0;
}

void CAWBAFE::SetManual2ndGain(bool use, u32 const* g) {
  for (u32 i = 0; i < 3; ++i) {
    manual2nd[i] = g[i];
    if (use) gains2[i] = g[i];
  }
}

int CAWBAFE::SetHistogramXToCCTLut(u32 count, sAWBXToCCTEntry const* rows) {
  if (count < 2 || count > 8) return -1;
  for (u32 i = 0; i < count; ++i)
    if (rows[i].cct == 0) return -1;  // the lookup works in mired
  x2cctCount = count;
  memcpy(x2cct, rows, count * sizeof(sAWBXToCCTEntry));
  return 0;
}

void CAWBAFE::SetCCM2DCoefficient(i16 const (*terms)[9]) { memcpy(ccmTerms, terms, sizeof ccmTerms); }

int CAWBAFE::SetPostTintParam(u32 count, i16 const (*entries)[4]) {
  if (count > kLuxNodes) return -1;
  for (u32 i = 0; i < count; ++i) postTint[i][0] = entries[i][0], postTint[i][1] = entries[i][1];
  return 0;
}

int CAWBAFE::SetRgbColorspace(eAWBColorspace cs) {
  if (cs > kAWBColorspaceRec2020) return -1;
  colorSpace = cs;
  return 0;
}

u16 CAWBAFE::ComputeAmbientLuxLevel(u16 luxNow) const {
  if (!FlashTransition()) return luxNow;
  u16 l = luxNow < flashArgs[0] ? luxNow : flashArgs[0];
  return l < 1490 ? l : 1490;
}

void CAWBAFE::SetFlashProjectionConfig(sCIspCmdNorrowChAWBFlashProjectionConfigSetEntry const* e) {
  for (u32 i = 0; i < 48; ++i) flashConfig.v[i] = float(e->words[i]) / 65536.0f;
  // The host orders the mix polynomials' coefficients by power, then by
  // polynomial.
  for (u32 p = 0; p < 6; ++p)
    for (u32 q = 0; q < 6; ++q) flashConfig.v[48 + 6 * q + p] = float(e->words[48 + 6 * p + q]) / 65536.0f;
  for (u32 c = 0; c < 4; ++c) {
    u16 count;
    memcpy(&count, &e->curves[c].count, 2);
    for (u32 k = 0; k < 3 && k < count; ++k) {
      i16 x, y;
      memcpy(&x, &e->curves[c].x[k], 2);
      memcpy(&y, &e->curves[c].y[k], 2);
      flashConfig.v[84 + 6 * c + 2 * k] = float(x) / 16384.0f;
      flashConfig.v[84 + 6 * c + 2 * k + 1] = float(y) / 16384.0f;
    }
  }
  flashConfig.dualLED = e->dualLED != 0;
  flashConfig.blendCCM = e->blendCCM != 0;
}

void CAWBAFE::ProjectFlashWP(float a, float b, eFlashLEDType type, sPerModuleLEDCalibData const* cal) {
  float m[9];
  for (u32 i = 0; i < 9; ++i) m[i] = float(ccm[i / 3][i % 3]) / 4096.0f;
  sPerModuleLEDCalibData c;
  sPerModuleLEDCalibData const* use = nullptr;
  if (cal && cal->valid && calInv[0] && calInv[1] && calInv[2] && calInv[3]) {
    c = *cal;
    c.led1RG *= 16384.0f / calInv[2], c.led1BG *= 16384.0f / calInv[3];
    c.led2RG *= 16384.0f / calInv[0], c.led2BG *= 16384.0f / calInv[1];
    use = &c;
  }
  projector->ParamInit(a, b, type, use, &flashConfig);
  float gr = gainRf, gb = gainBf, fr = 0, fb = 0, w = flashWeight;
  if (!projector->WhitePointProject(flashArgs[0], flashArgs[1], flashArgs[2], lux[0], lux[1], lux[2], &gr, &gb, &fr,
                                    &fb, m, &w)) {
    CLogger::Error("ERR: ", kSource, __LINE__, "CAWBAFE::ProjectFlashWP: no flash white point, gains kept");
    return;
  }
  auto fixed = [](float g) -> u32 {
    float v = g * 4096 + 0.5f;
    return v < 2048 ? 2048 : v > 65535 ? 65535 : u32(v);
  };
  if (!flashMatched) {
    gainRf = gr, gainBf = gb;
    gainR = fixed(gr), gainB = fixed(gb), gainG = 4096;
    for (u32 i = 0; i < 9; ++i) {
      float v = m[i] * 4096 + 0.5f;
      ccm[i / 3][i % 3] = v > 16383 ? 16383 : int(v);
    }
    ccmConverted = 0;
  }
  flashGain[0] = u16(fixed(fr)), flashGain[1] = 4096, flashGain[2] = u16(fixed(fb));
  flashWeight = w;
  if (type == kFlashLEDDisplay) stableFlag = 1;
}

void CAWBAFE::SetFlickerDetectionResult(u32 st, int const* chroma, int value) {
  if (chroma) flickerChroma[0] = float(chroma[0]) / 65536.0f, flickerChroma[1] = float(chroma[1]) / 65536.0f;
  flickerChroma[2] = float(value) / 65536.0f;
  u32 p = flickerStatus;
  auto up = [&] { daylightWeight = i16(daylightWeight + 4 > 64 ? 64 : daylightWeight + 4); };
  auto down = [&](int by) { daylightWeight = i16(daylightWeight - by < 0 ? 0 : daylightWeight - by); };
  if (st == p) {
    if (st == 3) flickerAssistMode = 2;
    else if (st == 1) flickerAssistMode = 1;
  } else if (p == 0 || p == 2) {
    if (st == 3) up(), flickerAssistMode = 2;
    else if (st == 1) down(4), flickerAssistMode = 1;
    else flickerAssistMode = 0;
  } else if (p == 1) {
    if (st == 3) up(), flickerAssistMode = 2;
    else flickerAssistMode = 0;
  } else if (p == 3) {
    if (st == 1) down(4), flickerAssistMode = 1;
    else down(2), flickerAssistMode = 0;
  }
  flickerStatus = st;
}

void CAWBAFE::SetSceneClassificationHint(bool snow, bool /*second*/, u32 sceneClass, float confidence) {
  snowScene = snow;
  float c = confidence * 256 + 0.5f;
  u32 conf = !(c > 0) ? 0 : c >= 255 ? 255 : u32(c);
  sceneHistory[sceneIndex] = u16((sceneClass << 8) + conf);
  sceneIndex = u16(sceneIndex >= 31 ? 0 : sceneIndex + 1);
}

void CAWBAFE::SetFaceData(sCIspFDProcDescr const* header, sCIspFDProcFaceDescr const* faces) {
  if (!header) return;
  memcpy(&fd->header, header, sizeof fd->header);
  if (!header->faceCount) return;
  fd->imageW = u16(header->width), fd->imageH = u16(header->height);
  for (u32 i = 0; i < header->faceCount && i < fdAWBMetaData::kMaxFaces && faces; ++i) {
    fd->faces[i][0] = faces[i].x, fd->faces[i][1] = faces[i].y;
    fd->faces[i][2] = faces[i].w, fd->faces[i][3] = faces[i].h;
  }
}

void CAWBAFE::ComputeSkinColor_fdProbApproach(u32* W) {
  if (!statsBase) return;
  u32 words[8];
  memcpy(words, statsBase + kFEStatAWBWindow0Size, sizeof words);
  CAWBAFEFDAssist::GetfdWindowRGB(fd, awbWindow, words);
  CAWBAFEFDAssist::GetfdTileRGB_fdProbApproach(fd, tiles, TileCount());
  u16 wx0 = Rd16(statsBase, kFEStatTileStartX), wy0 = Rd16(statsBase, kFEStatTileStartY);
  u16 ww = Rd16(statsBase, kFEStatTileRegionW), wh = Rd16(statsBase, kFEStatTileRegionH);
  CAWBAFEFDAssist::UpdateFDTileProbTable(fd, wx0, wy0, ww, wh, statsBase[kFEStatDecimationX],
                                         statsBase[kFEStatDecimationY], Rd32(statsBase, kFEStatScaleX),
                                         Rd32(statsBase, kFEStatScaleY), 0, 0);
  u32 n = 0;
  for (u32 i = 0; i < fd->sampleCount && i < fdAWBMetaData::kMaxSamples; ++i) {
    float x = -1, y = -1;
    GetBinIndices(&x, &y, fd->samples[i][0], fd->samples[i][1], fd->samples[i][2], kAWBStateRYB);
    if (x > 0 && x < 32 && y > 0 && y < 32) fd->points[n][0] = x, fd->points[n][1] = y, ++n;
  }
  fd->pointCount = u16(n);
  fdAssist->ModifyColorHistogramFD_fdProbApproach(fd, skin2white, W, flashState);
}

void CAWBAFE::GetCCM(int* m) const {
  for (u32 i = 0; i < 9; ++i) m[i] = ccm[i / 3][i % 3];
}

void CAWBAFE::CalibrationGains(u32 t, u16* calR, u16* calB) const {
  if (manualCalFlag) {
    *calR = manualCal[0], *calB = manualCal[1];
    return;
  }
  u32 c = t < 2800 ? 2800 : t > 5000 ? 5000 : t;
  *calR = u16((((5000 - c) * calInv[0] + (c - 2800) * calInv[2]) >> 3) / 275);
  *calB = u16((((5000 - c) * calInv[1] + (c - 2800) * calInv[3]) >> 3) / 275);
}

void CAWBAFE::GetMetaData(sAWBMetaData* m, sCIspMetaDataSharedAWB* h) {
  memset(m, 0, sizeof *m);
  m->kind = 5;
  m->gains[0] = u16(gainR), m->gains[1] = m->gains[2] = u16(gainG), m->gains[3] = u16(gainB);
  u16 calR, calB;
  CalibrationGains(cct, &calR, &calB);
  if (!manualCalFlag) manualCal[0] = calR, manualCal[1] = calB;
  auto cal = [](u32 g, u16 c) -> u16 {
    u64 p = u64(g) * c;
    if (p >> 30) return 65535;
    u32 v = u32(p >> 14);
    return v > 65535 ? 65535 : u16(v);
  };
  u16 rC = cal(gainR, calR), bC = cal(gainB, calB);
  m->calGains[0] = rC, m->calGains[1] = m->calGains[2] = u16(gainG), m->calGains[3] = bC;
  u32 mx = rC, mn = rC;
  u32 const others[2] = {u32(gainG), u32(bC)};
  for (u32 v : others) mx = v > mx ? v : mx, mn = v < mn ? v : mn;
  u32 ratio = mn ? (mx << 12) / mn : 0;
  m->normRatio = u16(ratio > 65535 ? 65535 : ratio);
  for (u32 i = 0; i < 4; ++i) m->normGains[i] = ratio ? u16(u32(m->calGains[i]) * 4096 / ratio) : 0;
  m->unity = 16384;
  m->manualGainArg4 = manualGainArg4, m->manualCCTArg2 = manualCCTArg2;
  m->colorSpace = colorSpace;
  m->skinGainsValid = spatialCCM ? 1 : flashMatched;
  m->skinGains[0] = cal(skinGain[0], calR), m->skinGains[1] = m->skinGains[2] = u16(skinGain[1]);
  m->skinGains[3] = cal(skinGain[2], calB);
  m->flashMatched = flashMatched;
  if (flashMatched) {
    memcpy(&m->flashWeightBits, &flashWeight, 4);
    m->flashGains[0] = cal(flashGain[0], calR), m->flashGains[1] = m->flashGains[2] = flashGain[1];
    m->flashGains[3] = cal(flashGain[2], calB);
  }
  m->hostRecordPresent = h ? 1 : 0;
  if (!ccmConverted) RGBColorSpaceConversion(eAWBColorspace(colorSpace), ccm), ccmConverted = 1;
  for (u32 i = 0; i < 9; ++i) m->ccm[i] = u16(ccm[i / 3][i % 3]);
  m->cct = cct, m->displayCct = displayCct, m->calR = calR, m->calB = calB;
  m->stable = stableFlag, m->insufficient = ip.insufficient, m->tileHistogramMode = tileHistogramMode;
  m->gains2[0] = u16(gainR), m->gains2[1] = u16(gainG), m->gains2[2] = u16(gainB);
  for (u32 i = 0; i < 3; ++i) m->lux[i] = lux[i], m->flashArgs[i] = flashArgs[i];
  for (u32 i = 0; i < 4; ++i) m->rawMeans[i] = rawMeans[i];
  m->statsValid = ip.statsValid;
  m->darkTileBlend = i16(darkTileBlend * 256), m->ccmDesat = i16(ccmDesat * 256);
  m->faceMode = u16(fd->mode);
  m->faceValue = i32(fd->value * 256);
  for (u32 i = 0; i < 3; ++i) m->greyWorldGains[i] = greyWorld[i], m->cctRGB[i] = cctRGB[i];
  m->frameFlags = frameFlags, m->frameWord = frameWord;
  m->statsWPx = i32(ip.statsX * 4096), m->statsWPy = i32(ip.statsY * 4096);
  for (u32 i = 0; i < 4; ++i) m->calBias[i] = calInv[i] ? u16(0x10000000u / calInv[i]) : 0;
  if (h) HostSectionWrite(m, h);
}

void CAWBAFE::HostSectionWrite(sAWBMetaData const* m, sCIspMetaDataSharedAWB* h) const {
  auto round = [](float v) { return i32(v >= 0 ? v + 0.5f : v - 0.5f); };
  h->valid = 1;
  h->tileHistogramMode = tileHistogramMode;
  h->stable = stableFlag;
  h->cct = cct;
  h->gains[0] = i16(gainR), h->gains[1] = i16(gainG), h->gains[2] = i16(gainB);
  for (u32 i = 0; i < 3; ++i) h->gains2[i] = i16(gains2[i]);
  for (u32 i = 0; i < 9; ++i) h->ccm[i] = i16(m->ccm[i]);
  h->calR = m->calR, h->calB = m->calB;
  h->snowScene = snowScene;
  h->zero030 = 0;
  h->relativeEntropy = relativeEntropy;
  h->lux = lux[0];
  h->insufficient = ip.insufficient;
  h->flashArg1 = flashArgs[0];
  for (u32 i = 0; i < 4; ++i) h->rawMeans[i] = rawMeans[i];
  h->statsValid = ip.statsValid;
  h->darkTileBlend = m->darkTileBlend, h->ccmDesat = m->ccmDesat;
  h->faceMode = i16(m->faceMode);
  h->faceValue = m->faceValue;
  for (u32 i = 0; i < 4; ++i) h->faceEntry[i] = m->faceEntry[i];
  for (u32 i = 0; i < 3; ++i) h->greyWorldGains[i] = greyWorld[i];
  h->one = 1;
  h->luxLow = lux[1], h->luxHigh = lux[2];
  h->flashArg2 = flashArgs[1], h->flashArg3 = flashArgs[2];
  for (u32 i = 0; i < 3; ++i) h->cctRGB[i] = cctRGB[i];
  h->colorSpace = u8(colorSpace);
  h->statsWPx = m->statsWPx, h->statsWPy = m->statsWPy;
  for (u32 i = 0; i < 32; ++i) h->sceneHistory[i] = sceneHistory[i];
  h->sceneIndex = sceneIndex;
  h->flickerStatus = u8(flickerStatus);
  for (u32 i = 0; i < 3; ++i) h->flickerChroma[i] = round(flickerChroma[i] * 65536);
  // The face-assist fields only while the assist has a face to report.
  if (faceAWB && fd->mode == 0) {
    h->faceWeight = i16(ip.face * 256);
    for (u32 i = 0; i < 3; ++i) h->skinGains[i] = u16(skinGain[i]);
  }
  h->flashWPx = i16(round(flashX * 256)), h->flashWPy = i16(round(flashY * 256));
  h->flashMatched = flashMatched ? 1 : 0;
  if (flashMatched) h->flashGains[0] = flashGain[0], h->flashGains[1] = flashGain[1], h->flashGains[2] = flashGain[2];
}

int CAWBAFE::GetHostMetaData4Reprocess(sAWBMetaData const* m, void* record, u32 recordSize) {
  // The record may come back from the host: its section offset is checked
  // against the record before anything is written.
  u8* s = CHostMetaDirectory::SectionGet(record, recordSize, kHostMetaSectionReprocess, kReprocessEnd);
  if (!s) return -1;
  auto put = [s](u32 at, u16 v) { memcpy(s + at, &v, 2); };
  put(kReprocessGains, m->gains[0]), put(kReprocessGains + 2, m->gains[1]), put(kReprocessGains + 4, m->gains[3]);
  for (u32 i = 0; i < 9; ++i) put(kReprocessCCM + 2 * i, m->ccm[i]);
  put(kReprocessCal, m->calR), put(kReprocessCal + 2, m->calB);
  put(kReprocessCalGains, m->calGains[0]), put(kReprocessCalGains + 2, m->calGains[1]);
  put(kReprocessCalGains + 4, m->calGains[3]);
  put(kReprocessNormGains, m->normGains[0]), put(kReprocessNormGains + 2, m->normGains[1]);
  put(kReprocessNormGains + 4, m->normGains[3]);
  return 0;
}
u16 const CAWBAFE::log2Lut[256] = {
    0, 16, 32, 51, 64, 74, 83, 90, 96, 101, 106, 111, 115, 118, 122, 125,
    128, 131, 133, 136, 138, 141, 143, 145, 147, 149, 150, 152, 154, 155, 157, 159,
    160, 161, 163, 164, 165, 167, 168, 169, 170, 171, 173, 174, 175, 176, 177, 178,
    179, 180, 181, 182, 182, 183, 184, 185, 186, 187, 187, 188, 189, 190, 191, 191,
    192, 193, 193, 194, 195, 195, 196, 197, 197, 198, 199, 199, 200, 201, 201, 202,
    202, 203, 203, 204, 205, 205, 206, 206, 207, 207, 208, 208, 209, 209, 210, 210,
    211, 211, 212, 212, 213, 213, 214, 214, 214, 215, 215, 216, 216, 217, 217, 217,
    218, 218, 219, 219, 219, 220, 220, 221, 221, 221, 222, 222, 223, 223, 223, 224,
    224, 224, 225, 225, 225, 226, 226, 226, 227, 227, 227, 228, 228, 228, 229, 229,
    229, 230, 230, 230, 231, 231, 231, 232, 232, 232, 233, 233, 233, 233, 234, 234,
    234, 235, 235, 235, 235, 236, 236, 236, 237, 237, 237, 237, 238, 238, 238, 238,
    239, 239, 239, 239, 240, 240, 240, 241, 241, 241, 241, 242, 242, 242, 242, 242,
    243, 243, 243, 243, 244, 244, 244, 244, 245, 245, 245, 245, 246, 246, 246, 246,
    246, 247, 247, 247, 247, 248, 248, 248, 248, 248, 249, 249, 249, 249, 249, 250,
    250, 250, 250, 250, 251, 251, 251, 251, 251, 252, 252, 252, 252, 252, 253, 253,
    253, 253, 253, 254, 254, 254, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255,
};
