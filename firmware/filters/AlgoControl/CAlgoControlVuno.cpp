// The hardware subclass: per-channel register configurations, the default
// tables of a channel, the component switches and regions, the gates that
// decide which block set-ups a frame runs, and the engine requests.
#include "filters/AlgoControl/AlgoMiscFrameMeta.h"
#include "filters/AlgoControl/AlgoVunoFrame.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/AWB/AWBFrameMeta.h"

#include <math.h>
#include <string.h>

#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "drivers/Algorithm/3A/CToneCurveDrv/CToneCurveDrv.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "service/CCameraServices.h"

namespace {

template <typename T>
T* Drv(sAlgoControlChDescr* d, eAlgoDriver k) {
  return static_cast<T*>(d->drivers[k]);
}

// The default tables of a channel.
void Curve66(u32* t) {
  for (u32 i = 0; i <= 256; ++i) t[i] = i < 5 ? 1152 * i : u32(61107.0 * pow(i / 256.0, 0.6024) + 0.5);
  t[5] = 5707;
}
void Curve74(u32* t) {
  for (u32 i = 0; i < 256; ++i) {
    u32 lin = 57 * i, p = u32(65535.0 * pow(i / 255.0, 2.2) + 0.5);
    t[i] = lin > p ? lin : p;
  }
  t[255] = 65535, t[256] = 65536;
}
u16 Lut3DLevel(u32 j) { return j >= 8 ? 65535 : u16(j * 8192 - (j >= 4 ? 1 : 0)); }

}  // namespace

CAlgoControlVuno::CAlgoControlVuno(char const* name, CObject* parent, int priority, u32 queue,
                                   unsigned long channels)
    : CAlgoControl(name, parent, priority, queue, channels) {
  mpRegConfig = static_cast<sRegConfig*>(_lumoCalloc(channels ? channels : 1, sizeof(sRegConfig)));
  mpVunoCh = static_cast<sAlgoVunoCh*>(_lumoCalloc(channels ? channels : 1, sizeof(sAlgoVunoCh)));
  if (mpRegConfig == nullptr || mpVunoCh == nullptr) {
    LUMO_ERR("%s: no memory for its channel records", name);
    shortOfMemory = true;
  }
  for (unsigned long c = 0; c < channels && mpVunoCh != nullptr; ++c) {
    sAlgoVunoCh& v = mpVunoCh[c];
    v.hrdKnob = 128;
    for (u16& g : v.rnfRadialGainsApplied) g = 4096;
    v.defectLimit = 600;  // the defect table's 2,400 bytes hold 600 entries
    v.awbHostMeta = 1;
    v.ctfStopped = 1;
    v.fdHeaderSize = 256;
  }
  // The statistics headers are the channel's header buffers, whose bytes
  // cover every word the set-ups and the block write.
  static_assert(u32(kFEStatHdrUsed) <= u32(kStatHeaderBytes));
  for (unsigned long c = 0; c < kAlgoSetupChannels; ++c) {
    sAlgoSetupChannel& s = mSetup[c];
    // Due until a per-frame initialisation says otherwise.
    s.processingUpdateDue = s.statisticsUpdateDue = 1;
    // The output colour range a channel starts with: full-range BT.601
    // (range 0, what a host asks by default), video and still alike.
    for (sAlgoColourRangeSetting& r : mRawSetup[c].colourRange) ColourRangeFromMode(0, &r);
    // And the tone curve the firmware's base gamma (the BT.709 transfer)
    // until a curve is posted.
    memcpy(mRawSetup[c].defaultToneCurve, baseGammaTable1, sizeof mRawSetup[c].defaultToneCurve);
  }
}

void CAlgoControlVuno::ColourRangeFromMode(u32 mode, sAlgoColourRangeSetting* out) {
  sCLRProcColorRangeSetting set;
  MapColorRange(mode, &set);
  memset(out, 0, sizeof *out);
  memcpy(out->coeff, set.coef, sizeof out->coeff);
  out->outOffset[0] = set.lumaOffset;
  out->outOffset[1] = set.chromaOffset[0];
  out->outOffset[2] = set.chromaOffset[1];
  for (u32 i = 0; i < 3; ++i) {
    out->lowClip[i] = set.clipMin[i];
    out->highClip[i] = set.clipMax[i];
  }
}

// The frame's white balance as the raw and colour set-ups read it: the
// gains and colour matrix of the record's white-balance block (the capture
// object's defaults, or the latest result taken at the frame's start).
void CAlgoControlVuno::FrameWhiteBalanceTake(sMetaData* meta) {
  // The block holds capture's defaults or a copied result, each in its own
  // layout; gains that cannot be used leave what the frame's start latched.
  sAWBFrameColour c;
  if (!AWBFrameColourGet(meta, &c)) return;
  sAlgoRawFrameMeta* fr = AlgoRawFrameMeta(meta);
  fr->wbGains = sBTRGGB16{c.gains[0], c.gains[1], c.gains[2], c.gains[3]};
  if (c.ccmValid) memcpy(fr->awbCcm, c.ccm, sizeof fr->awbCcm);
}

// The frame's scene lux (the exposure loop's, which capture put into the
// record's white-balance block) for the set-ups that follow the light: the
// lux-adaptive noise knob, a stored frame's defect correction and the
// defect-statistics trailer the defect-correction control reads.
void CAlgoControlVuno::FrameLuxTake(sMetaData* meta) {
  u16 const lux = AWBFrameMeta(meta)->lux[0];
  AlgoMiscFrameMeta(meta)->luxLevel = lux;
  AlgoRawFrameMeta(meta)->luxLevel = lux;
  AlgoVunoFrameMeta(meta)->t16[0] = lux;
}

// The frame's two levels, from the gains capture put into the record's
// white-balance block. `levelB` is the exposure level of the frame's total
// gain (AWBExposureLevel), the unit the LTM set-up reads an LTM result's
// level reference in, so its GOC1 scale (levelB / the reference) falls as
// the frame's gain rises past the result's: a gain change the sensor already
// made is partly taken back after the LTM curves, not applied a second
// time. `levelA` is the gain
// past the sensor's digital limit (the exposure split's remaining gain, 1/256),
// the post gain the noise models take; unity when the frame has none.
void CAlgoControlVuno::FrameLevelsTake(sMetaData* meta) {
  sAWBFrameMeta const* awb = AWBFrameMeta(meta);
  u16 const level = AWBExposureLevel(AWBFrameGainCode(awb));
  u16 const remaining = awb->gain[1] != 0 ? awb->gain[1] : 256;
  sAlgoLtmFrameMeta* l = AlgoLtmFrameMeta(meta);
  sAlgoRawFrameMeta* r = AlgoRawFrameMeta(meta);
  l->levelA = r->levelA = remaining;
  l->levelB = r->levelB = level;
  // The LTM statistics are decided by the frame's count, as the raw stages'.
  l->frameCount = r->frameCount;
}

CAlgoControlVuno::~CAlgoControlVuno() {
  DriversRelease();
  _lumoFree(mpRegConfig);
  _lumoFree(mpVunoCh);
}

void CAlgoControlVuno::ParamReset(unsigned long c) {
  CAlgoControl::ParamReset(c);
  if (!mpVunoCh || c >= mChannels) return;
  mpVunoCh[c].hrdKnob = 128;
  for (u16& g : mpVunoCh[c].rnfRadialGainsApplied) g = 4096;
}

void CAlgoControlVuno::EngineClientSet(unsigned long c, CIspEngineClientVuno* client) {
  if (c < mChannels) mpVunoCh[c].engineClient = client;
}
void CAlgoControlVuno::RegConfigSet(unsigned long c, CIspHWRegConfigVuno* hw, CIspFDRegConfigVuno* fd) {
  if (c < mChannels) mpRegConfig[c].hwConfig = hw, mpRegConfig[c].fdConfig = fd;
}

int CAlgoControlVuno::ChannelInit(unsigned long c) {
  if (c >= mChannels) return -1;
  sAlgoControlChDescr* d = &mpChDescr[c];
  sAlgoVunoCh& v = mpVunoCh[c];
  CIspHWRegConfigVuno* hw = mpRegConfig[c].hwConfig;
  if (hw == nullptr) {
    VUNO_ERR("%s ch %lu: no register configuration, channel not initialised", name, c);
    return -1;
  }
  u32* curve = static_cast<u32*>(_lumoMalloc(257 * sizeof(u32)));
  u16* lut = static_cast<u16*>(_lumoMalloc(4913 * sizeof(u16)));
  if (curve == nullptr || lut == nullptr) {
    _lumoFree(curve), _lumoFree(lut);
    VUNO_ERR("%s ch %lu: no memory for the default tables", name, c);
    return -1;
  }
  Curve66(curve);
  hw->AccessTable(66, curve, 257, 0, 0, true);
  Curve74(curve);
  hw->AccessTable(74, curve, 257, 0, 0, true);
  for (u32 comp = 1; comp <= 3; ++comp) {
    for (u32 n = 0; n < 4913; ++n) {
      u32 r = n % 17, g = (n / 17) % 17, b = n / 289;
      lut[n] = Lut3DLevel(comp == 1 ? r : comp == 2 ? g : b);
    }
    hw->AccessTable(97, lut, 4913, 0, comp, true);
  }
  for (u32 i = 0; i < 240; ++i) lut[i] = i >= 62 && i < 200 ? u16(65535 - (i - 62) / 16) : 0;
  hw->AccessTable(15, lut, 240, 0, 0, true);
  hw->AccessTable(40, lut, 240, 0, 0, true);
  _lumoFree(lut);

  if (auto* bes = Drv<CISPBESScalerDrvVuno>(d, kDrvBESProc)) {
    bes->EnableScaler(true, 0), bes->EnableScalerOutput(true, 0);
    bes->EnableScaler(true, 1), bes->EnableScalerOutput(true, 1);
  }
  if (auto* raw = Drv<CISPRawProcDrvVuno>(d, kDrvRawProc)) raw->HRBlockInit();
  ComputeRNFRadialGain(c);
  v.decimationIndex = -1, v.decimationSet = 0;
  if (CPipelineDecimationService::instance)
    CPipelineDecimationService::instance->AddOrModifyOneConfig(16, u32(c), 1, v.gdeEnPreview ? 2 : 1, &v.decimationIndex,
                                                               &v.decimationSet);

  v.tableChanged[0] = v.tableChanged[1] = 0;
  v.pairWords[0] = 8, v.pairWords[1] = 6, v.pairTail = 0;
  Curve74(curve);
  memcpy(v.curve74, curve, sizeof v.curve74);
  v.tableChanged[2] = v.tableChanged[3] = 1;
  v.lastMpMode = v.lastMsMode = 0, v.lastWords[0] = v.lastWords[1] = 0;
  // A channel start finds no flow channel and no temporal filter running.
  v.ctfStopped = 1;
  _lumoFree(curve);
  return 0;
}

// Components -----------------------------------------------------------------

int CAlgoControlVuno::EnableComponent(unsigned long c, int comp, bool e) {
  if (c >= mChannels || comp < 1 || comp > int(kComponents)) return -1;
  sAlgoControlChDescr* d = &mpChDescr[c];
  sAlgoVunoCh& v = mpVunoCh[c];
  auto* raw = Drv<CISPRawProcDrvVuno>(d, kDrvRawProc);
  auto* noi = Drv<CISPNOIProcDrvVuno>(d, kDrvNoiProc);
  auto* clr = Drv<CISPCLRProcDrvVuno>(d, kDrvClrProc);
  bool const b = !e;
  switch (comp) {
    case 1: if (raw) raw->SLINBypass(b); break;
    case 2: if (raw) raw->FPNRBypass(b); break;
    case 3: v.compEnable[3] = e; break;
    case 4:
      if (auto* blc = Drv<CISPGOCDrv>(d, kDrvBLC0)) blc->Enable(e);
      v.compEnable[4] = e;
      break;
    case 5:
      if (auto* rs = Drv<CISPRawScaleDrvVuno>(d, kDrvRscl0)) rs->PDCBypass(b);
      v.compEnable[5] = e;
      break;
    case 8: if (raw) raw->RNFBypass(b); v.compEnable[8] = e; break;
    case 9: if (raw) raw->RVFBypass(b); v.compEnable[9] = e; break;
    case 10: if (raw) raw->HRDBypass(b); v.compEnable[10] = e; break;
    case 11:
      if (auto* lsc = Drv<CISPLSCDrv>(d, kDrvLSC)) lsc->Enable(e);
      v.compEnable[11] = e;
      // The frames' shading set-up applies the filter's tables while it is on.
      if (sAlgoRawSetupChannel* rs = RawSetupState(c)) rs->lscEnable = e;
      break;
    case 12:
      if (raw && raw->WBGGet()) raw->WBGGet()->Enable(e);
      break;
    case 13: if (raw) raw->HRBypass(b); break;
    case 14: if (raw) raw->CSCBypass(b); break;
    case 15: if (raw) raw->DemosaicBypass(b); break;
    case 17: if (raw) raw->GammaBypass(b); break;
    case 18: if (raw) raw->CSC2Bypass(b); break;
    case 19: if (raw) raw->FSCLBypass(b); break;
    case 20: if (noi) noi->CSCBypass(0, b); break;
    case 21: if (noi) noi->GammaBypass(1, b); v.compBypassValue[21] = b; break;
    case 22: if (noi) noi->CSCBypass(2, b); break;
    case 23: if (noi) noi->CTFBypass(b); break;
    case 24: if (noi) noi->NFBypass(b); break;
    case 25: if (noi) noi->CSCBypass(5, b); break;
    case 26: if (noi) noi->GammaBypass(6, b); v.compBypassValue[26] = b; break;
    case 27: if (noi) noi->CSCBypass(7, b); break;
    case 28: if (clr) clr->LTMBypass(b); break;
    case 29: if (clr) clr->GOC1Bypass(b); v.compBypassValue[29] = b; break;
    case 30: if (clr) clr->CCMBypass(b); break;
    case 31: if (clr) clr->CLUTBypass(b); break;
    case 32: if (clr) clr->HistBypass(b); break;
    case 33: if (clr) clr->GOC2Bypass(b); break;
    case 34: if (clr) clr->GammaBypass(b); v.compBypassValue[34] = b; break;
    case 35: if (clr) clr->CSCBypass(b); break;
    case 36: if (clr) clr->CPPBypass(b); break;
    case 37: if (clr) clr->BHistBypass(b); v.compEnable[37] = e; break;
    case 38: if (clr) clr->HDECBypass(b); break;
    case 40: if (clr) clr->LocalHistogramEnable(e); v.compEnable[40] = e; break;
    case 41: if (clr) clr->GlobalHistogramEnable(e); v.compEnable[41] = e; break;
    case 43: if (clr) clr->CPPHueSatLutEnable(e); break;
    case 44:
      if (raw) raw->MBNRBypass(b);
      v.mbnrFlags[0] = v.mbnrFlags[1] = v.mbnrFlags[2] = e;
      v.compEnable[44] = e;
      break;
    default: break;  // 6, 7, 16, 39, 42: nothing to switch
  }
  return 0;
}

// The output conversion the colour set-up applies to frames of a flow type
// (0 video, 1 still): the matrix, or the offsets and clips.
int CAlgoControlVuno::OutputConversionStore(unsigned long c, u32 flow, i16 const* coeff,
                                            sCLRProcCSCSettings const* settings) {
  if (c >= mChannels || c >= kAlgoSetupChannels || flow > 1) return -1;
  sAlgoColourRangeSetting& r = mRawSetup[c].colourRange[flow];
  if (coeff != nullptr) memcpy(r.coeff, coeff, sizeof r.coeff);
  if (settings != nullptr) {
    memcpy(r.inOffset, settings->inOffset, sizeof r.inOffset);
    memcpy(r.outOffset, settings->outOffset, sizeof r.outOffset);
    memcpy(r.lowClip, settings->lowClip, sizeof r.lowClip);
    memcpy(r.highClip, settings->highClip, sizeof r.highClip);
  }
  return 0;
}

// The colour block's gamma table; with SBS the raw block's LTM table takes
// every fourth entry too (its driver keeps no table here).
int CAlgoControlVuno::GammaTableAccess(unsigned long c, u16* data, u16 start, u16 read, u16 count, bool b) {
  if (c >= mChannels) return -1;
  sAlgoControlChDescr* d = &mpChDescr[c];
  auto* clr = Drv<CISPCLRProcDrvVuno>(d, kDrvClrProc);
  if (clr == nullptr) return -1;
  clr->GammaMemAccess(data, start, read, count, b);
  if (d->sbsEn)
    if (auto* raw = Drv<CISPRawProcDrvVuno>(d, kDrvRawProc)) raw->PostLTMLutMemAccess();
  return 0;
}

int CAlgoControlVuno::SetComponentRegion(unsigned long c, int comp, sBTRect const* r) {
  if (c >= mChannels || comp < 4 || comp > 41 || r == nullptr) return -1;
  sAlgoControlChDescr* d = &mpChDescr[c];
  sAlgoVunoCh& v = mpVunoCh[c];
  u16 const x0 = u16(r->x), y0 = u16(r->y), x1 = u16(r->x + r->width), y1 = u16(r->y + r->height);
  auto* raw = Drv<CISPRawProcDrvVuno>(d, kDrvRawProc);
  auto* noi = Drv<CISPNOIProcDrvVuno>(d, kDrvNoiProc);
  auto* clr = Drv<CISPCLRProcDrvVuno>(d, kDrvClrProc);
  bool save = true;
  switch (comp) {
    case 4: if (auto* blc = Drv<CISPGOCDrv>(d, kDrvBLC0)) blc->RegionSet(x0, y0, x1, y1); break;
    case 5: if (raw) raw->DPCRegionSet(x0, y0, x1, y1); break;
    case 8: if (raw) raw->RNFRegionSet(x0, y0, x1, y1); break;
    case 11: if (auto* lsc = Drv<CISPLSCDrv>(d, kDrvLSC)) lsc->RegionSet(x0, y0, x1, y1); break;
    case 12: if (raw && raw->WBGGet()) raw->WBGGet()->RegionSet(x0, y0, x1, y1); break;
    case 23: if (noi) noi->CTFRegionSet(x0, y0, x1, y1); save = false; break;
    case 24: if (noi) noi->NFRegionSet(x0, y0, x1, y1); break;
    case 28: if (clr) clr->LTMRegionSet(x0, y0, x1, y1); break;
    case 32: if (clr) clr->HistRegionSet(x0, y0, x1, y1); break;
    case 37: if (clr) clr->BHistRegionSet(x0, y0, x1, y1); break;
    case 39: if (clr) clr->ThumbnailRegionSet(x0, y0, x1, y1); break;
    case 40: if (clr) clr->LocalHistRegionSet(x0, y0, x1, y1); break;
    case 41: if (clr) clr->GlobalHistRegionSet(x0, y0, x1, y1); break;
    default: return 0;  // no region
  }
  if (save) {
    u32* s = v.compRegion[comp];
    s[0] = x0, s[1] = y0, s[2] = x1, s[3] = y1;
  }
  return 0;
}

int CAlgoControlVuno::GetComponentRegion(unsigned long c, int comp, sBTRect* out) {
  if (c >= mChannels || out == nullptr) return -1;
  sAlgoControlChDescr* d = &mpChDescr[c];
  auto* raw = Drv<CISPRawProcDrvVuno>(d, kDrvRawProc);
  auto* noi = Drv<CISPNOIProcDrvVuno>(d, kDrvNoiProc);
  auto* clr = Drv<CISPCLRProcDrvVuno>(d, kDrvClrProc);
  switch (comp) {
    case 4: if (auto* blc = Drv<CISPGOCDrv>(d, kDrvBLC0)) blc->RegionGet(out); break;
    case 5: if (raw) raw->DPCRegionGet(out); break;
    case 8: if (raw) raw->RNFRegionGet(out); break;
    case 11: if (auto* lsc = Drv<CISPLSCDrv>(d, kDrvLSC)) lsc->RegionGet(out); break;
    case 12: if (raw && raw->WBGGet()) raw->WBGGet()->RegionGet(out); break;
    case 23: if (noi) noi->CTFRegionGet(out); break;
    case 24: if (noi) noi->NFRegionGet(out); break;
    case 28: if (clr) clr->LTMRegionGet(out); break;
    case 32: if (clr) clr->HistRegionGet(out); break;
    case 37: if (clr) clr->BHistRegionGet(out); break;
    case 39: if (clr) clr->ThumbnailRegionGet(out); break;
    case 40: if (clr) clr->LocalHistRegionGet(out); break;
    case 41: if (clr) clr->GlobalHistRegionGet(out); break;
    default: break;
  }
  return 0;
}

// Frame processing -------------------------------------------------------------

int CAlgoControlVuno::ChannelProcess(unsigned long c, sEntry* entry) {
  if (c >= mChannels) return -1;
  sAlgoControlChDescr* d = &mpChDescr[c];
  sAlgoVunoCh& v = mpVunoCh[c];
  sMetaData* meta = AlgoVunoMeta(entry);
  if (meta != nullptr) FrameLuxTake(meta), FrameLevelsTake(meta);
  MiscSetup(c, entry);
  if (meta == nullptr) return 0;
  sAlgoVunoFrameMeta* fm = AlgoVunoFrameMeta(meta);
  sAlgoFrameMeta const* am = AlgoFrameMeta(meta);
  d->procKind = am->procKind;
  FrameWhiteBalanceTake(meta);

  bool B = true, M = true, D = true;
  if (d->procKind >= 23 && d->procKind <= 27) {
    u32 bit = 1u << (d->procKind - 23);
    B = (0x0C & bit) != 0, M = (0x0D & bit) != 0, D = (0x0F & bit) != 0;
  }
  if (AlgoVunoHeld(meta)) {
    if (fm->rawOutRequest == 1 && fm->rawOutSizeWord == 4096) v.rawResizeEn = 1;
    u8* s1 = AlgoVunoHostSection(AlgoVunoBuf(entry, 2), kHostSection1, 2);
    if (s1 != nullptr) {
      u16 w;
      memcpy(&w, s1, 2);
      if (w >= 20 && w <= 24) d->camProcMode = 2;
    }
  }

  bool A, E;
  u32 const pass = d->mpInfo.passId, mode = d->mpInfo.mpMode;
  if (d->stillActive && d->mpActive) {
    if ((fm->earlyPassFlags & 1) && pass == 0) {
      A = B, M = D = E = false;
    } else if (mode == 3) {
      E = pass != 2, A = B && E, M = M && E, D = D && E;
    } else if (mode == 2) {
      E = pass != 1 && pass != 2, A = B;
    } else {
      E = true, A = B;
    }
  } else if (!d->stillActive && d->msEnabled && !am->msMasterFrame) {
    if (d->slaveProcMode == 2) {
      A = B = M = D = E = false;
    } else if (d->slaveProcMode == 1) {
      A = B, B = M = D = E = false;
    } else {
      A = B, E = true;
    }
    if (v.fullRefreshA || v.fullRefreshB) A = B = M = D = true;
  } else if (d->camProcMode == 2) {
    A = B = M = D = E = false;
  } else if (d->camProcMode == 1) {
    A = B, B = M = D = E = false;
  } else {
    A = B, E = true;
  }

  // The statistics units as the host set them: in use and input size for
  // the units' set-up, and the frame's statistics streams for the flow.
  if (sAlgoSetupChannel* s = SetupState(c))
    for (u32 b = 0; b < 2; ++b) {
      s->stats[b].inUse = d->stats[b].enable;
      s->stats[b].fullWidth = d->stats[b].fullW, s->stats[b].fullHeight = d->stats[b].fullH;
    }
  v.stats0En = d->stats[0].enable, v.stats1En = d->stats[1].enable;
  FEStatSetup(c, entry);
  ImageSizeSetup(c, entry);
  RawInputTake(c, entry);
  if (A) {
    RsclCropMergeSetup(c, entry), BLCSetup(c, entry), PDPSetup(c, entry), PDCSetup(c, entry), FHSSetup(c, entry);
  } else if (fm->rawOutRequest == 1) {
    if (fm->fpWord == 0xFFFFFFFFu || fm->fpWord == 1 || fm->sensorModeWord == 13)
      RsclCropMergeSetup(c, entry), PDPSetup(c, entry);
  }
  if (B) {
    RNFSetup(c, entry), RVFSetup(c, entry), HRDSetup(c, entry), LSCSetup(c, entry), WBGSetup(c, entry);
    HRSetup(c, entry);
  }
  if (M) DemosaicSetup(c, entry), CCFSetup(c, entry), FSCLSetup(c, entry);
  if (D) {
    CTFSetup(c, entry), NFSetup(c, entry), CCMSetup(c, entry), LTMSetup(c, entry), GOCSetup(c, entry);
    ToneCurveSetup(c, entry), YSHSetup(c, entry), ColorRangeSetup(c, entry), SBMSetup(c, entry);
  } else if (!(d->mpActive && mode == 3)) {
    v.ltmOut = nullptr;
  }
  v.gdeRun = 0;  // the vision set-up raises it when the depth output runs
  if (E) {
    BESSetup(c, entry), FDSetup(c, entry);
    KeyRunSet(c, v.keyEn);
    VisionSetup(c, entry);
  } else {
    KeyRunSet(c, 0);
  }
  MainProcessingDestSetup(c, entry);
  if (d->mpActive) {
    if (mode >= kMultiPassModeCount) {
      VUNO_ERR("%s ch %lu: multi-pass mode %u out of range, no host metadata", name, c, unsigned(mode));
      return 0;
    }
    bool last = mode == 3 ? pass == 1 : pass + 1u == mPassCount[mode];
    if (!last) return 0;
  }
  UpdateHostMetaData(c, entry);
  return 0;
}

int CAlgoControlVuno::ChannelMultiStepProcess(unsigned long c, sEntry* entry) {
  if (c >= mChannels) return -1;
  sAlgoControlChDescr* d = &mpChDescr[c];
  sAlgoVunoCh& v = mpVunoCh[c];
  MiscSetup(c, entry);
  ImageSizeSetup(c, entry);
  RawInputTake(c, entry);
  u32 const step = d->msInfo.stepId;
  auto steps1to4 = [&] {
    FSCLSetup(c, entry);
    if (auto* raw = Drv<CISPRawProcDrvVuno>(d, kDrvRawProc)) raw->FSCLDotFixEnable(step == 0);
  };
  if (step == 0) {
    RsclCropMergeSetup(c, entry), BLCSetup(c, entry), PDPSetup(c, entry), PDCSetup(c, entry), FHSSetup(c, entry);
    RNFSetup(c, entry), RVFSetup(c, entry), HRDSetup(c, entry), LSCSetup(c, entry), WBGSetup(c, entry);
    HRSetup(c, entry), DemosaicSetup(c, entry), CCFSetup(c, entry);
    steps1to4();
  } else if (step <= 4) {
    steps1to4();
  } else if (step <= 7) {
    v.sbmInStep = 1;
    SBMSetup(c, entry);
    v.hppOn = 0;
    if (auto* clr = Drv<CISPCLRProcDrvVuno>(d, kDrvClrProc)) clr->HPPBypass(true);
  } else if (step == 8) {
    CTFSetup(c, entry), CCMSetup(c, entry), LTMSetup(c, entry), GOCSetup(c, entry), ToneCurveSetup(c, entry);
    YSHSetup(c, entry), ColorRangeSetup(c, entry);
    v.sbmInStep = 1;
    SBMSetup(c, entry), BESSetup(c, entry);
    sMetaData* meta = AlgoVunoMeta(entry);
    bool master = meta != nullptr && (AlgoFrameMeta(meta)->msMasterFrame || !d->msEnabled);
    bool gde = AlgoVunoSideOf(entry).byte37 == 2 ? v.gdeEnStill : v.gdeEnPreview;
    KeyRunSet(c, v.keyRun);
    v.gdeRun = 0;
    if (v.keyRun || (v.dpmEn && master) || gde) VisionSetup(c, entry);
  }
  if (d->stillFlow != nullptr) {
    sFlowBaseInputConfig in;
    memset(&in, 0, sizeof in);
    if (step == 0) {
      in.dataSource = 18;
      in.width = u16(v.rawWindow.width), in.height = u16(v.rawWindow.height);
      in.dmaFormat = v.rawDescr[0], in.packType = v.rawDescr[1], in.word5 = v.rawStride, in.pad[0] = v.rawFormat;
    } else if (step <= 4) {
      in.dataSource = 23, in.word5 = v.rawOutWord, in.secondInput = 25;
    } else {
      in.dataSource = 24, in.word5 = u32(v.ctfSize[0]) | u32(v.ctfSize[1]) << 16, in.secondInput = 25;
      in.width = v.stepSize[0], in.height = v.stepSize[1];
    }
    d->stillFlow->UpdateInputConfig(&in, c);
  }
  MainProcessingDestSetup(c, entry);
  u32 const mode = d->msInfo.msMode;
  if (mode >= kMultiStepModeCount) {
    VUNO_ERR("%s ch %lu: multi-step mode %u out of range, no host metadata", name, c, unsigned(mode));
    return 0;
  }
  if (step + 1 == mStepCount[mode]) UpdateHostMetaData(c, entry);
  return 0;
}

// Engine requests ---------------------------------------------------------------

int CAlgoControlVuno::GetResource(unsigned long c) {
  if (c >= mChannels) return -1;
  sAlgoControlChDescr* d = &mpChDescr[c];
  sAlgoVunoCh& v = mpVunoCh[c];
  CIspEngineClientVuno* client = v.engineClient;
  long i = client ? client->ConfigIndexGet() : -1;
  CIspHWRegConfigVuno* req = i >= 0 && !(u64(i) & 0x80000000u) ? client->Config(u32(i)) : nullptr;
  if (req == nullptr) {
    if (client && i >= 0 && u64(i) < 0x80000000u) client->ConfigIndexReturn(i);
    i = -1;
  }
  v.request = req;
  d->resource = req, d->resourceIndex = i32(i);
  d->mpInfo.request = req, d->mpInfo.requestIndex = i32(i);
  return req ? 0 : -1;
}

int CAlgoControlVuno::ReturnIspClientReq(unsigned long c, i32 index) {
  if (c >= mChannels || index < 0) return -1;
  CIspEngineClientVuno* client = mpVunoCh[c].engineClient;
  if (client == nullptr || client->Config(u32(index)) == nullptr) {
    VUNO_ERR("%s ch %lu: request %d is not the engine client's, not returned", name, c, int(index));
    return -1;
  }
  client->ConfigIndexReturn(index);
  return 0;
}

CIspHWRegConfigVuno* CAlgoControlVuno::RequestConfig(unsigned long c, sEntry* entry) {
  CIspEngineClientVuno* client = mpVunoCh[c].engineClient;
  return client ? client->Config(AlgoVunoSideOf(entry).requestIndex) : nullptr;
}

// Needs the core's statistics layout, which is not built here.

// Adapters ----------------------------------------------------------

CAlgoControlProc::CAlgoControlProc(char const* name, CObject* parent, unsigned long channels, u32 map)
    : CObject(name, parent), mapping(map), channelCount(channels) {}
CAlgoControlProc::~CAlgoControlProc() {}
// The second object is a controller when given; a slot beyond the table is
// refused.
int CAlgoControlProc::InitHandle(u32 index, CAlgoControl* controller, CObject* other) {
  if (index >= kHandles) {
    LUMO_ERR("%s: handle slot %u refused", Name(), index);
    return -1;
  }
  handles[index].main = controller;
  handles[index].second = static_cast<CAlgoControl*>(other);
  return 0;
}
bool CAlgoControlProc::MapChannel(unsigned long channel, CAlgoControl** main, CAlgoControl** second,
                                  unsigned long* mapped) const {
  *main = *second = nullptr;
  *mapped = 0;
  if (channel >= channelCount) return false;
  u32 const slot = mapping == 0 ? u32(channel) : 0;
  if (slot >= kHandles) return false;
  *main = handles[slot].main;
  *second = handles[slot].second;
  *mapped = mapping == 0 ? 0 : channel;
  return true;
}

CAlgoControlBayerProc::CAlgoControlBayerProc(char const* name, CObject* parent, unsigned long c, u32 m)
    : CAlgoControlProc(name, parent, c, m) {}
CAlgoControlNoiClrProc::CAlgoControlNoiClrProc(char const* name, CObject* parent, unsigned long c, u32 m)
    : CAlgoControlProc(name, parent, c, m) {}
CAlgoControlBESProc::CAlgoControlBESProc(char const* name, CObject* parent, unsigned long c, u32 m)
    : CAlgoControlProc(name, parent, c, m) {}
