// The last set-ups of a frame: the back-end scalers with the warp
// configuration and table, the vision pipe's feed, and the destination mask
// of the frame's ISP job.
#include <math.h>
#include <string.h>

#include "IspEngine/driver/Vuno/CISPBESScalerDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPRawProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPVisionStatsDrvVuno.h"
#include "common/misc/CIspMetaDataCrc.h"
#include "drivers/VIS/CVisCtrlDrv.h"
#include "filters/AlgoControl/AlgoControlHostMeta.h"
#include "filters/AlgoControl/AlgoFrameMeta.h"
#include "filters/AlgoControl/AlgoBESSetup.h"
#include "filters/AlgoControl/AlgoSetupServices.h"
#include "filters/AlgoControl/AlgoVunoFrame.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/Flow/CFlowBase.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CLogger.h"
#include "service/CCameraServices.h"
#include "service/CProcWindowService.h"
#include "service/CROIService.h"
#include "service/CServices.h"

// ---- pure arithmetic ----

static_assert(u64(AlgoBES::kMaxDownscale) << 16 == CISPBESScalerDrvVuno::kMaxStep,
              "the set-up's reach is the scaler driver's largest step");

bool AlgoBES::Reachable(u32 cw, u32 ch, u32 ow, u32 oh) {
  if (cw == 0 || ch == 0 || ow == 0 || oh == 0) return false;
  return u64(cw) <= u64(ow) * kMaxDownscale && u64(ch) <= u64(oh) * kMaxDownscale &&
         u64(ow) <= u64(cw) * kMaxUpscale && u64(oh) <= u64(ch) * kMaxUpscale;
}

u16 AlgoBES::Zoom(u32 w, u32 h, u32 rw, u32 rh, u32 zx, u32 zy) {
  u64 ratioW = rw ? u64(w) * 1024 / rw : 0, ratioH = rh ? u64(h) * 1024 / rh : 0;
  u64 a = (ratioW * zx + 512) / 1024, b = (ratioH * zy + 512) / 1024;
  u64 z = a < b ? a : b;
  return u16(z > 0xFFFF ? 0xFFFF : z);
}

sAlgoBESRect AlgoBES::Clip(sAlgoBESRect const& a, sAlgoBESRect const& b) {
  u64 x0 = a.x > b.x ? a.x : b.x, y0 = a.y > b.y ? a.y : b.y;
  u64 ax1 = u64(a.x) + a.width, bx1 = u64(b.x) + b.width, ay1 = u64(a.y) + a.height, by1 = u64(b.y) + b.height;
  u64 x1 = ax1 < bx1 ? ax1 : bx1, y1 = ay1 < by1 ? ay1 : by1;
  if (x1 <= x0 || y1 <= y0) return {u32(x0), u32(y0), 0, 0};
  return {u32(x0), u32(y0), u32(x1 - x0), u32(y1 - y0)};
}

u32 AlgoBES::PreScaleCode(float f, bool force) {
  u32 c = f >= 64.f && f <= 128.f ? 4 : f >= 32.f && f < 64.f ? 3 : f >= 16.f && f < 32.f ? 2 : f >= 8.f && f < 16.f ? 1 : 0;
  return force && c == 0 ? 1 : c;
}

bool AlgoBES::VisionResize(u32 W, u32 H, u32 Wo, u32 Ho, bool force, sVisionResize* r) {
  if (W == 0 || H == 0 || Wo == 0 || Ho == 0) return false;
  float f = fminf(float(W) / float(Wo), float(H) / float(Ho));
  u32 w = u32(f * float(Wo)) & ~1u, h = u32(f * float(Ho)) & ~1u;
  if (w > W) w = W & ~1u;
  if (h > H) h = H & ~1u;
  r->cropW = w, r->cropH = h;
  r->cropX = ((W - w) / 2) & ~1u, r->cropY = ((H - h) / 2) & ~1u;
  r->wide = W > 4096;
  r->fx = Wo <= w ? float(w) / float(Wo) : float(W) / float(Wo);
  r->fy = Ho <= h ? float(h) / float(Ho) : float(H) / float(Ho);
  if (r->wide) r->fx /= 2.f;
  r->codeX = PreScaleCode(r->fx, force), r->codeY = PreScaleCode(r->fy, force);
  u32 sx = r->codeX + (r->wide ? 1 : 0), sy = r->codeY;
  r->srcW = W >> sx, r->srcH = H >> sy;
  r->resX = r->cropX >> sx, r->resW = r->cropW >> sx;
  r->resY = r->cropY >> sy, r->resH = r->cropH >> sy;
  return true;
}

namespace {

void Extras(sAlgoBESChannel const& b, u32& m) {
  if (b.destFlagA) {
    m |= 0x300;
  } else if (b.destFlagB) {
    m |= 0x100;
    if (b.destFlagC) m |= 0x300;
  } else if (b.destFlagC) {
    m |= 0x300;
  }
}

// The luma output forced for this frame, or not.
void LumaRule(sAlgoBESChannel& b, sAlgoDestFrame const& f, u32& m, bool consultHold, bool mode3) {
  bool forced = false;
  if (b.outputColourMode == 1 && !(consultHold && b.destDebugHold)) {
    bool index = f.captureIndex == -1 || (!mode3 && f.captureIndex == 1);
    forced = index || f.bracketType == 13 || b.destDebugOutput;
  }
  if (forced) m |= 2;
  b.destFlagD = forced ? 1 : 0;
}

}  // namespace

u32 AlgoBES::DestSetup(sAlgoBESChannel& b, sAlgoDestFrame const& f) {
  u32 const flow = f.useCase != 0 && f.hasStillFlow ? 1 : 0;
  u32 m = b.destMask[flow];
  u32 const normal = f.visionMode == 2 ? 0x807D : 0x80FD;
  // A frame of one pass, by the channel's destination state.
  auto onePass = [&](bool luma) {
    if (b.destState == 2) {
      m = 0, b.applyFlags = 0;
    } else if (b.destState == 1) {
      m = 1, b.applyFlags = 0;
    } else if (b.destState == 0) {
      m = normal;
      if (b.dualRsclSecond) m |= 2;
      Extras(b, m);
    }
    if (luma) LumaRule(b, f, m, true, false);
  };
  if (f.slaveVideo) {
    bool hold = true;
    if (f.msSlaveState == 2) {
      m = 0, b.applyFlags = 0;
    } else if (f.msSlaveState == 1) {
      hold = false;
      if (f.ltmSlaveUpdate || f.slaveFlag2) {
        m = 0x7D;
      } else {
        m = 1;
        b.applyFlags &= ~(kApplyLensShading | kApplyLtmStats | kApplyLtmGrid | kApplyHPP | kApplyHR);
      }
      b.applyFlags &= ~(kApplyVision | kApplyWarp);
    } else {
      m = normal;
      if (f.msSlaveState == 0) Extras(b, m);
    }
    LumaRule(b, f, m, hold, false);
  } else if (f.multiStepActive) {
    if (f.step == 0) {
      m = 0x0D;
    } else if (f.step <= 4) {
      m = 0x08;
    } else if (f.step <= 7) {
      m = 0x70;
    } else if (f.step == 8) {
      m = 0xF0;
      Extras(b, m);
    }
  } else if (!f.multiPass) {
    onePass(true);
  } else {
    b.destForceOutput = 0;
    u32 const mode = f.multiPassMode, mark = f.passMark;
    if ((f.stillPathFlags & 1) && mark == 0) {
      m = 5, b.destForceOutput = 1, b.applyFlags = 0;
    } else if ((mode == 1 && mark == 1) || (mode == 2 && mark == 3)) {
      m = 0x80FD;
      Extras(b, m);
    } else if (mode == 2 && (mark == 1 || mark == 2)) {
      m = 0x7D, b.applyFlags |= kApplyLtmStats;
    } else if (mode == 3 && mark == 2) {
      m = 0;
    } else if (mode == 3 && mark == 1) {
      m = 0x80FD;
      Extras(b, m);
      b.applyFlags |= kApplyLtmStats;
      LumaRule(b, f, m, true, true);
    } else {
      // No rule of its own (the first pass of every mode, the passes of
      // mode 4): the pass runs as a one-pass frame would (without the luma
      // rule, as the other passes), not with whatever mask the flow's last
      // frame left, which is none at all on the first capture.
      onePass(false);
    }
  }
  bool fed = f.useCase == 0 ? (b.outputStreamEnable[0] || b.outputStreamEnable[1]) : b.outputStreamEnable[2] != 0;
  if (!fed) m &= ~0x80u;
  b.destMask[flow] = m;
  return m;
}

// ---- the set-ups on the channel ----

namespace {

constexpr u32 kHostInputBytes = 0x2F4, kHostBackEndBytes = offsetof(sHostMetaSection1, rawNoiseStrength);
// Section 1's back-end fields (the host report owns the rest of it).
constexpr u32 kBEClass = offsetof(sHostMetaSection1, formatClass), kBEVersion = offsetof(sHostMetaSection1, version);
constexpr u32 kBEOutW = offsetof(sHostMetaSection1, outW), kBEOutH = offsetof(sHostMetaSection1, outH);
constexpr u32 kBELine = offsetof(sHostMetaSection1, lineValue), kBEWindow = offsetof(sHostMetaSection1, window);
constexpr u32 kBEParamA = offsetof(sHostMetaSection1, paramA), kBEParamB = offsetof(sHostMetaSection1, paramB);
constexpr u32 kBERect = offsetof(sHostMetaSection1, validRect), kBERectBytes = sizeof(sHostMetaSection1::validRect[0]);

u16 Rd16(u8 const* p, u32 o) {
  u16 v;
  memcpy(&v, p + o, 2);
  return v;
}
void Wr16(u8* p, u32 o, u32 v) {
  u16 w = u16(v);
  memcpy(p + o, &w, 2);
}
void Wr32(u8* p, u32 o, u32 v) { memcpy(p + o, &v, 4); }
sAlgoBESRect RdRect16(u8 const* p, u32 o) { return {Rd16(p, o), Rd16(p, o + 2), Rd16(p, o + 4), Rd16(p, o + 6)}; }
void WrRect16(u8* p, u32 o, sAlgoBESRect const& r) {
  Wr16(p, o, r.x), Wr16(p, o + 2, r.y), Wr16(p, o + 4, r.width), Wr16(p, o + 6, r.height);
}
sAlgoBESRect RdRect32(u8 const* p, u32 o) {
  sAlgoBESRect r;
  memcpy(&r, p + o, sizeof r);
  return r;
}
void WrRect32(u8* p, u32 o, sAlgoBESRect const& r) { memcpy(p + o, &r, sizeof r); }

struct Frame {
  sMetaData* meta;
  sAlgoSetupFrameMeta* f;
  sAlgoBESFrameMeta* be;
  u8* in;     // host section 0, null when absent
  u8* back;   // host section 1, null when absent
  u32 recordMajor;
  bool still, reprocess, replayed;
  u32 frameW, frameH;
  u32 frameCount;
};

bool FrameOf(CBuffer* metaBuf, CBuffer* host, sFrameExtraInfo const* extra, Frame* fr) {
  if (metaBuf == nullptr || metaBuf->address[0] == nullptr || metaBuf->size[0] < sizeof(sMetaData) ||
      extra == nullptr)
    return false;
  fr->meta = static_cast<sMetaData*>(metaBuf->address[0]);
  fr->f = AlgoSetupFrameMeta(fr->meta);
  fr->be = AlgoBESFrameMeta(fr->meta);
  fr->in = AlgoVunoHostSection(host, 0, kHostInputBytes);
  fr->back = AlgoVunoHostSection(host, 1, kHostBackEndBytes);
  fr->recordMajor = 0;
  if (fr->in != nullptr || fr->back != nullptr) {
    u16 v;
    memcpy(&v, host->address[0], 2);
    fr->recordMajor = v >> 8;
  }
  fr->still = extra->kind == 2;
  fr->reprocess = extra->kind == 3;
  fr->replayed = fr->f->frameSource == 5 || fr->f->frameSource == 6;
  fr->frameW = extra->width, fr->frameH = extra->height;
  fr->frameCount = fr->meta->frameNumber;
  return true;
}

bool SensorDiffers(Frame const& fr) {
  return fr.f->sensorWindow[2] != fr.frameW || fr.f->sensorWindow[3] != fr.frameH;
}

sAlgoBESRect SensorWindow(Frame const& fr) {
  return {fr.f->sensorWindow[0], fr.f->sensorWindow[1], fr.f->sensorWindow[2], fr.f->sensorWindow[3]};
}

// The LTM region mapped from the front-end output to another domain; as it
// is without the processing-window service.
enum : u32 { kDomainFesOutputSbs = 4, kDomainScaler0 = 6, kDomainScaler1 = 7, kDomainScaler2 = 8 };
sAlgoBESRect MapLtm(unsigned long c, sAlgoBESRect const& r, u32 to, u32 frame, bool still) {
  u32 in[4] = {r.x, r.y, r.width, r.height}, out[4];
  if (!AlgoSetupMapRect(u8(c), kDomainFesOutputSbs, to, in, out, frame, still)) return r;
  return {out[0], out[1], out[2], out[3]};
}

// What the image-size set-up fixed for the frame: the colour-processing
// output and the LTM region (kept as they were while it has not run).
void ImportFrameSizes(sAlgoControlChDescr const* d, sAlgoBESChannel& b) {
  if (d->clrW != 0 && d->clrH != 0) b.clrOutWidth = d->clrW, b.clrOutHeight = d->clrH;
  // The outputs as the host's output commands left them: size, format,
  // enable and the scaler crops (main, secondary, still).
  for (u32 o = 0; o < 3; ++o) {
    if (d->outW[o] == 0 || d->outH[o] == 0) continue;
    b.out[o].width = d->outW[o], b.out[o].height = d->outH[o];
    if (d->besFormatGiven[o]) b.out[o].format = u8(d->besFormat[o]);
    b.outputStreamEnable[o] = d->En[o];
  }
  // The frame's own crops (the image-size set-up's) where it has them, else
  // the host's scaler crops.
  auto rect = [](sBTRect const& r) { return sAlgoBESRect{r.x, r.y, r.width, r.height}; };
  auto pick = [&](u32 k) -> sBTRect const& { return d->besCrop[k].width != 0 ? d->besCrop[k] : d->besScalerCrop[k]; };
  if (pick(0).width != 0) b.besCrop[0] = rect(pick(0));
  if (pick(1).width != 0) b.besCrop1 = rect(pick(1));
  if (pick(2).width != 0) b.besCrop[1] = rect(pick(2));
  if (d->ltmRegion.width != 0 && d->ltmRegion.height != 0)
    b.ltmRegion = {d->ltmRegion.x, d->ltmRegion.y, d->ltmRegion.width, d->ltmRegion.height};
}

sISPVisionIOConfig VisionIO(u32 w, u32 h, u64 packed) {
  sISPVisionIOConfig io{};
  io.width = w, io.height = h;
  io.field0 = u8(packed), io.field1 = u8(packed >> 16), io.field2 = u8(packed >> 24);
  io.mode = u8((packed >> 32) & 0xF), io.flag = u8((packed >> 40) & 1);
  return io;
}

}  // namespace

int CAlgoControlVuno::BESSetup(unsigned long channel, sEntry* entry) {
  sFrameExtraInfo x;
  BESSetupFrame(channel, AlgoVunoBuf(entry, 1), AlgoVunoBuf(entry, 2), AlgoVunoExtraOf(entry, &x));
  return 0;
}

int CAlgoControlVuno::VisionSetup(unsigned long channel, sEntry* entry) {
  sFrameExtraInfo x;
  // The host's depth and part-model switches, and the depth output's size
  // and window (vision output 0), as the channel commands left them.
  if (sAlgoSetupChannel* s = SetupState(channel)) {
    sAlgoControlChDescr const* d = Descriptor(channel);
    sAlgoBESChannel& b = s->bes;
    b.gdeEnable[0] = d->gdeEnPreview, b.gdeEnable[1] = d->gdeEnStill;
    b.dpmEnable = d->dpmEn;
    // The body detector takes images 512 pixels wide.
    if (b.dpmWidth == 0) b.dpmWidth = kDpmImageWidth;
    if (d->ctl.visResWidth[0] != 0 && d->ctl.visResHeight[0] != 0) {
      b.gdeOutWidth = d->ctl.visResWidth[0];
      b.gdeOutHeight43 = b.gdeOutHeightWide = d->ctl.visResHeight[0];
    }
    sBTRect const& r = d->ctl.visResCrop[0];
    b.gdeFixedRect = {r.x, r.y, r.width, r.height};
  }
  VisionSetupFrame(channel, AlgoVunoBuf(entry, 1), AlgoVunoBuf(entry, 2), AlgoVunoExtraOf(entry, &x));
  return 0;
}

int CAlgoControlVuno::MainProcessingDestSetup(unsigned long channel, sEntry* entry) {
  sFrameExtraInfo x;
  MainProcessingDestSetupFrame(channel, AlgoVunoBuf(entry, 1), AlgoVunoExtraOf(entry, &x));
  return 0;
}

void CAlgoControlVuno::BESSetupFrame(unsigned long c, CBuffer* metaBuf, CBuffer* host, sFrameExtraInfo const* extra) {
  sAlgoSetupChannel* s = SetupState(c);
  Frame fr;
  if (s == nullptr || !FrameOf(metaBuf, host, extra, &fr)) {
    LUMO_ERR("%s: back-end set-up of channel %lu without its frame", Name(), c);
    return;
  }
  sAlgoBESChannel& b = s->bes;
  CISPBESScalerDrvVuno* bes = s->besProc;
  ImportFrameSizes(Descriptor(c), b);

  // 1. The decimated secondary output runs when its slot is due.
  b.interleaveRequest = 0;
  if (b.secondaryDecimated && fr.be->visionMode == 4) {
    CPipelineDecimationService* dec = CPipelineDecimationService::instance;
    float interval = 0;
    s32 index = 0, set = 0;
    b.outputStreamEnable[1] = dec == nullptr || dec->IsSlotReadyToRun(17, 0, fr.frameCount, &interval, &index, 1.0f, &set);
  }
  // 2.
  if (bes) bes->EnableScaler(true, 0), bes->EnableScaler(true, 1);

  u32 const uc = fr.still ? 1 : 0;
  u32 const o = fr.still ? 2 : 0;
  // 3. A replayed frame takes its crops and sizes back from its record.
  bool const replay = fr.replayed && fr.back != nullptr && fr.in != nullptr && Rd16(fr.back, kBEVersion) == 4;
  if (replay) {
    sAlgoBESRect stillRect = RdRect32(fr.back, kBERect + 2 * kBERectBytes);
    if (stillRect.width == 0 || stillRect.height == 0) {
      b.besCrop[0] = RdRect16(fr.in, fr.in[0x295] ? 0x1B4 : 0x034);
      b.out[0].width = Rd16(fr.back, kBEOutW), b.out[0].height = Rd16(fr.back, kBEOutH);
    } else {
      b.besCrop[uc] = RdRect16(fr.in, 0x034);
      u32 lw = Rd16(fr.in, 0x1F0), lh = Rd16(fr.in, 0x1F2);
      u32 w = b.besCrop[uc].width, h = b.besCrop[uc].height;
      b.out[o].width = u16(w < lw ? w : lw), b.out[o].height = u16(h < lh ? h : lh);
    }
    b.besCrop1 = RdRect16(fr.in, 0x1B4);
    b.out[o].lineValue = fr.recordMajor >= 10 ? Rd16(fr.back, kBELine) : 0;
    switch (Rd16(fr.back, kBEClass)) {
      case 0: b.out[o].format = 4; break;
      case 0x12: b.out[o].format = 5; break;
      case 0x1B: b.out[o].format = 1; break;
      case 1: b.out[o].format = 0; break;
      default: break;
    }
    b.out[o].paramA = fr.back[kBEParamA], b.out[o].paramB = fr.back[kBEParamB];
    if (bes) bes->EnableScaler(false, 1);
  }

  // One output on one scaler; refused (logged, previous programming kept)
  // when the scaler cannot reach its size.
  auto program = [&](u32 output, u32 scaler, sAlgoBESRect const& crop) {
    sAlgoBESOutput const& out = b.out[output];
    if (scaler > 2) {
      ++b.refusedOutputs;
      VUNO_ERR("%s ch %lu: output %u has no scaler (%u), not programmed", Name(), c, output, scaler);
      return;
    }
    bool inFrame = fr.frameW == 0 || fr.frameH == 0 ||
                   (u64(crop.x) + crop.width <= fr.frameW && u64(crop.y) + crop.height <= fr.frameH);
    if (!inFrame || !AlgoBES::Reachable(crop.width, crop.height, out.width, out.height)) {
      ++b.refusedOutputs;
      VUNO_ERR("%s ch %lu: scaler %u cannot take crop %ux%u at (%u,%u) of %ux%u to %ux%u, output %u not programmed",
               Name(), c, scaler, crop.width, crop.height, crop.x, crop.y, fr.frameW, fr.frameH, out.width,
               out.height, output);
      return;
    }
    u32 sx = AlgoBES::DdaStep(crop.width, out.width), sy = AlgoBES::DdaStep(crop.height, out.height);
    bool changed = sx != b.ddaStepX[scaler] || sy != b.ddaStepY[scaler];
    b.ddaStepX[scaler] = sx, b.ddaStepY[scaler] = sy;
    if (bes == nullptr) return;
    bes->SetScalerCropStart(crop.x, crop.y, scaler);
    bes->SetOutputPictureSizeFormat(crop.width, crop.height, out.width, out.height, out.lineValue, out.format,
                                    out.paramA, out.paramB, scaler, changed, out.paramC, 0x10, false);
  };

  // 4. The main (or still) output.
  sAlgoBESRect crop = b.besCrop[uc];
  if (!fr.reprocess) {
    if (fr.still && SensorDiffers(fr)) {
      sAlgoBESRect sw = SensorWindow(fr);
      crop = AlgoBES::Clip(sw, b.besStillRect[uc]);
      crop.x -= sw.x, crop.y -= sw.y;
    }
    if (fr.still || b.outputStreamEnable[o]) program(o, GetOuputScaler(o), crop);
  }
  // 5. The secondary output.
  if (b.outputStreamEnable[1] && !fr.replayed) program(1, 1, b.besCrop1);

  // 6. Warp configuration.
  u32 const mode = AlgoBES::WarpMode(b.out[o].width);
  if (bes) {
    bes->SetupWarpConfig(0, 0, 0, 7, mode, 0, 0, 0, 1, 0, 0, 0);
    bes->SetupWarpConfig(0, 0, 0, 7, mode, 0, 0, 1, 1, 0, 0, 0);
  }

  // 7. The warp table; a buffer the last request did not take goes back first.
  if (b.warpBuffer != nullptr) {
    if (WarperPool() != nullptr) WarperPool()->Return(b.warpBuffer);
    b.warpBuffer = nullptr;
  }
  b.warpApplied = 0, b.warpBytes = 0;
  if (CServices::GetCameraOrientationByChannelId(u32(c)) == 0 && !fr.still && !fr.reprocess && !fr.replayed &&
      b.warpFlags != 0 && b.warpEngine != nullptr && WarperPool() != nullptr) {
    sAlgoBESOutput const& m = b.out[0];
    sAlgoWarpRequest req{b.warpUseCase, m.width, m.height, crop.width, crop.height, m.format, m.paramA, m.paramB,
                         m.paramC, GetOuputScaler(0), m.lineValue};
    CBuffer* buf = WarperPool()->Get(0);
    if (buf != nullptr) {
      u32 n = b.warpEngine->BuildTable(host != nullptr ? host->address[0] : nullptr, fr.meta, bes, &req,
                                       buf->address[0], u32(buf->size[0]));
      if (n == 0 || n > buf->size[0]) {
        if (n != 0) VUNO_ERR("%s ch %lu: warp table of %u bytes overran its buffer, dropped", Name(), c, n);
        WarperPool()->Return(buf);
        n = 0;
      } else {
        b.warpBuffer = buf;
      }
      b.warpApplied = n != 0, b.warpBytes = n;
    }
  }

  // 8. Zoom.
  u32 zx = 1024, zy = 1024;
  if (b.fsclCropValid) {
    zx = b.sourceWidth ? u32(u64(b.cropWidth) * 1024 / b.sourceWidth) : 1024;
    zy = b.sourceHeight ? u32(u64(b.cropHeight) * 1024 / b.sourceHeight) : 1024;
  }
  if (!fr.still) {
    b.zoomMain = AlgoBES::Zoom(b.mainWidth, b.mainHeight, b.mainRefWidth, b.mainRefHeight, zx, zy);
    b.zoomSecondary = AlgoBES::Zoom(b.secWidth, b.secHeight, b.secRefWidth, b.secRefHeight, zx, zy);
  }

  // 9. Host section 0.
  bool const ms = Descriptor(c)->msEnabled != 0;
  if (u8* in = fr.in) {
    if (!fr.reprocess && !b.fullRateProcessing) {
      WrRect16(in, 0x1B4, b.besCrop1);
      WrRect16(in, 0x034, crop);
      u32 z0 = fr.still ? 0x400 : zx, z1 = fr.still ? 0x400 : zy;
      Wr16(in, 0x1BC, z0), Wr16(in, 0x1BE, z1), Wr16(in, 0x2C0, z0), Wr16(in, 0x2C2, z1);
      Wr16(in, 0x2F2, z0 < z1 ? z0 : z1);
      Wr16(in, kHostMetaBEMasterSlaveOffset, ms ? fr.be->msOffset[0] : 0);
      Wr16(in, kHostMetaBEMasterSlaveOffset + 2, ms ? fr.be->msOffset[1] : 0);
    }
    bool s0 = b.outputStreamEnable[0] != 0, s1 = b.outputStreamEnable[1] != 0;
    Wr16(in, 0x2C4, s0 ? b.out[0].width : 0), Wr16(in, 0x2C6, s0 ? b.out[0].height : 0);
    Wr16(in, 0x2C8, s1 ? b.out[1].width : 0), Wr16(in, 0x2CA, s1 ? b.out[1].height : 0);
  }

  // 10. Host section 1.
  if (u8* be = fr.back; be != nullptr && !b.fullRateProcessing && !fr.reprocess) {
    sAlgoBESOutput const& out = b.out[o];
    if (!fr.replayed) {
      Wr16(be, kBEVersion, 4);
      Wr16(be, kBEClass, (out.format & ~1u) == 4 ? 0 : 1);
    }
    Wr16(be, kBEOutW, out.width), Wr16(be, kBEOutH, out.height);
    if (fr.recordMajor >= 10) Wr16(be, kBELine, out.lineValue);
    be[kBEParamA] = out.paramA, be[kBEParamB] = out.paramB;
    sAlgoBESRect win{0, 0, out.width, out.height};
    if (fr.still && SensorDiffers(fr) && fr.frameW != 0 && fr.frameH != 0) {
      sAlgoBESRect sw = SensorWindow(fr);
      win = {u32(u64(sw.x) * out.width / fr.frameW), u32(u64(sw.y) * out.height / fr.frameH),
             u32(u64(sw.width) * out.width / fr.frameW), u32(u64(sw.height) * out.height / fr.frameH)};
    } else if (b.warpFlags & 2) {
      win = {0, 0, b.warpOutputSize[0], b.warpOutputSize[1]};
    }
    WrRect16(be, kBEWindow, win);
    sAlgoBESRect const none{0, 0, 0, 0};
    for (u32 i = 0; i < 3; ++i) WrRect32(be, kBERect + i * kBERectBytes, none);
    if (fr.still) {
      sAlgoBESRect l = MapLtm(c, b.ltmRegion, kDomainScaler2, fr.frameCount, true);
      WrRect32(be, kBERect + 2 * kBERectBytes, AlgoBES::Clip(b.besStillRect[uc], l));
    } else {
      if (b.outputStreamEnable[0]) {
        sAlgoBESRect l = MapLtm(c, b.ltmRegion, kDomainScaler0, fr.frameCount, false);
        WrRect32(be, kBERect, AlgoBES::Clip(win, l));
      }
      if (b.outputStreamEnable[1]) {
        sAlgoBESRect l = MapLtm(c, b.ltmRegion, kDomainScaler1, fr.frameCount, false);
        WrRect32(be, kBERect + kBERectBytes, AlgoBES::Clip(l, {0, 0, b.out[1].width, b.out[1].height}));
      }
    }
  }

  // 11. Video stabilisation of a live video frame: the stabilisation driver
  // gathers the frame's attitude samples, runs its frame step and writes
  // the debug and band-transform sections of the host record; with its
  // warp on it programs the scaler's warp and the frame's warp table.
  // The warp reads the colour-processing output (the frame when unknown).
  bool const clr = b.clrOutWidth != 0 && b.clrOutHeight != 0;
  if (!fr.still && !fr.reprocess && !fr.replayed)
    VisFrame(c, fr.meta, host, clr ? b.clrOutWidth : fr.frameW, clr ? b.clrOutHeight : fr.frameH, crop, b.out[o], bes,
             b);
  // The warp table's read DMA runs with the frame that carries a table.
  if (mpVunoCh != nullptr) mpVunoCh[c].dmaWanted[kWarpTableWanted] = b.warpApplied;
}

void CAlgoControlVuno::VisFrame(unsigned long c, sMetaData* meta, CBuffer* host, u32 frameW, u32 frameH,
                                sAlgoBESRect const& crop, sAlgoBESOutput const& out, CISPBESScalerDrvVuno* bes,
                                sAlgoBESChannel& b) {
  CVisCtrlDrv* vis = Descriptor(c)->visCtrl;
  if (vis == nullptr || !vis->stabEnabled) return;
  void* record = host != nullptr ? host->address[0] : nullptr;
  if (record != nullptr) {
    // A section the record is too short for would be written past its end.
    u32 const size = u32(host->size[0]);
    struct Need {
      u32 section, bytes;
    } const needs[] = {{CVisCtrlDrv::kSectionInput, CVisCtrlDrv::kInputStabModeOffset + 4},
                       {CVisCtrlDrv::kSectionDebug, CVisCtrlDrv::kDebugBytes},
                       {CVisCtrlDrv::kSectionBands, CVisCtrlDrv::kBandSectionBytes}};
    for (Need const& n : needs)
      if (MetaDataSectionOffset(record, n.section) != 0 &&
          CHostMetaDirectory::SectionGet(record, size, n.section, n.bytes) == nullptr) {
        VUNO_ERR("%s ch %lu: host section %u shorter than %u bytes, no stabilisation sections written", Name(), c,
                 n.section, n.bytes);
        record = nullptr;
        break;
      }
  }
  auto const u16Of = [](u32 v) { return u16(v < 0xFFFFu ? v : 0xFFFFu); };
  CVisCtrlDrv::_sVisProcessFrameInfo info{};
  bool const sized = frameW != 0 && frameH != 0;
  info.inputWidth = u16Of(sized ? frameW : meta->imageRegion[2]);
  info.inputHeight = u16Of(sized ? frameH : meta->imageRegion[3]);
  info.warpOutputWidth = u16Of(crop.width), info.warpOutputHeight = u16Of(crop.height);
  // The warp's output is the crop at the input's scale and the picture it
  // shows the crop itself: the driver's zoom is then its margin alone (its
  // zoom is the warp output over the output picture).
  info.outputWidth = info.warpOutputWidth, info.outputHeight = info.warpOutputHeight;
  info.outputScaler = GetOuputScaler(0);
  info.outputSizeWord = out.lineValue, info.outputFormat = out.format;
  info.outputOption1 = out.paramA, info.outputOption2 = out.paramB, info.outputOption3 = out.paramC;
  // The colour output covers the sensor lines the front scaler takes when it
  // scales (its step stops at 4:1, so a small output covers part of a large
  // frame); without it the whole frame's. The lines come from the scaler's
  // sizes as its set-up programs them for a video frame, so that a frame
  // whose demosaic group is off (kinds 24 and 27: no scaler set-up of its
  // own) takes the same scale as the frames around it, also when it is the
  // first of a stabilisation cycle and the scaler was never programmed.
  sAlgoControlChDescr const* const d = Descriptor(c);
  if (d->fscl && b.clrOutHeight != 0 && frameH == b.clrOutHeight)
    info.inputLinesCovered = CISPRawProcDrvVuno::FsclLinesCovered(d->fsclCrop.height, u16(d->fsclOutSize >> 16));
  unsigned words = 0;
  // The warp table goes into a buffer of its own; a table the distortion
  // warp built for this frame is kept and the scaler is left to it.
  CBuffer* buf = nullptr;
  if (vis->warpEnabled && bes != nullptr && b.warpBuffer == nullptr && WarperPool() != nullptr) {
    buf = WarperPool()->Get(0);
    if (buf == nullptr) VUNO_ERR("%s ch %lu: no warp buffer, the frame is not warped", Name(), c);
  }
  int* table = buf != nullptr ? static_cast<int*>(buf->address[0]) : nullptr;
  vis->Process(record, meta, buf != nullptr ? bes : nullptr, &info, table, buf != nullptr ? u32(buf->size[0]) : 0,
               &words, nullptr, nullptr, nullptr);
  if (buf == nullptr) return;
  if (words == 0) {
    WarperPool()->Return(buf);
    return;
  }
  b.warpBuffer = buf, b.warpApplied = 1, b.warpBytes = 4 * words;
  // The driver sized the scaler from the output picture to the warp output
  // (the crop to itself); the scaler takes the warp's output to the
  // stream's output as the crop was taken before.
  bes->SetOutputPictureSizeFormat(crop.width, crop.height, out.width, out.height, out.lineValue, out.format,
                                  out.paramA, out.paramB, info.outputScaler, true, out.paramC, 0x10, false);
}

void CAlgoControlVuno::VisionSetupFrame(unsigned long c, CBuffer* metaBuf, CBuffer* host,
                                        sFrameExtraInfo const* extra) {
  sAlgoSetupChannel* s = SetupState(c);
  Frame fr;
  if (s == nullptr || !FrameOf(metaBuf, host, extra, &fr)) {
    LUMO_ERR("%s: vision set-up of channel %lu without its frame", Name(), c);
    return;
  }
  sAlgoBESChannel& b = s->bes;
  ImportFrameSizes(Descriptor(c), b);
  b.visionActive = 0, b.visionFlagA = 0, b.visionKeyFlag = 0;

  if (!b.visionRawMode) {
    bool d = false, v = true;
    u32 const uc = fr.still ? 1 : 0;
    if (c != 1 && fr.be->visionMode != 2 && !b.outputStreamEnable[0]) {
      v = fr.still || !b.gdeEnable[uc];
      d = !v;
    }
    b.visionUseMainSize = v, b.visionDepthPath = d;
    if (!b.dpmSizeFixed) {
      u32 w = b.out[0].width, h = b.out[0].height;
      b.dpmSize = h != 0 && u64(w) * 10 <= u64(h) * 14 ? 384 : 288;
    }
    u32 iw = v ? b.clrOutWidth : b.out[0].width, ih = v ? b.clrOutHeight : b.out[0].height;
    u32 rects[kAlgoProcWindowCrops][4] = {}, sizes[kAlgoProcWindowSizes][2] = {};
    bool r = b.gdeEnable[uc] ? GDESetup(c, metaBuf, host, extra, iw, ih, d, rects, sizes) : false;
    // The depth output runs with this frame when its set-up kept it on: the
    // flow then writes the depth-side output the depth engine reads.
    if (mpVunoCh != nullptr) mpVunoCh[c].gdeRun = b.gdeEnable[uc];
    DPMSetup(c, metaBuf, host, b.clrOutWidth, b.clrOutHeight, r, rects, sizes);
    AlgoSetupProcWindowSet(u8(c), fr.frameCount, rects, sizes, 0x3C00, 0x1E00, 0, d, b.sbsActive != 0,
                           b.dualRsclSecond != 0);
    return;
  }
  if (b.visionFixedMode == 1 && fr.f->sensorWindow[2] == 1104 && fr.f->sensorWindow[3] == 1312) {
    CISPVisionStatsDrvVuno* vis = s->visStats;
    CISPVisionResDrvVuno* res = s->visPipe0Res;
    if (vis != nullptr) {
      sISPVisionIOConfig io = VisionIO(1104, 1312, fr.be->visionIoConfig);
      vis->InputConfig(&io);
      vis->PDPEnable(false), vis->GlobalLutConfig(false), vis->VNFEnable(false), vis->MMSEnable(false);
      vis->PreProcessingConfig(2, 2, false);
      vis->PreProcessingLumaCoeffSet(0, 0, 0);
      vis->PreProcessingScaleFactorSet(2, 2);
    }
    if (res != nullptr) {
      res->Enable(true);
      res->SetResMode(false, false);
      res->SetSrcSize(276, 328);
      res->SetupRes(0u, 0u, 0x14800u, 0x14800u, 0xC7CEu, 0xC7CEu, 216u, 256u);
    }
    b.visionActive = 1, b.visionOutputs = 1, b.visionRecWidth = 216, b.visionRecHeight = 256;
    b.destFlagB = 1, b.destFlagC = 0;
    return;
  }
  VisionRawResize(c, metaBuf, host, extra);
}

void CAlgoControlVuno::VisionRawResize(unsigned long c, CBuffer* metaBuf, CBuffer* host, sFrameExtraInfo const* extra) {
  sAlgoSetupChannel* s = SetupState(c);
  Frame fr;
  if (s == nullptr || !FrameOf(metaBuf, host, extra, &fr)) {
    LUMO_ERR("%s: vision resize of channel %lu without its frame", Name(), c);
    return;
  }
  sAlgoBESChannel& b = s->bes;
  u32 const W = fr.f->sensorWindow[2], H = fr.f->sensorWindow[3];
  AlgoBES::sVisionResize r;
  if (!AlgoBES::VisionResize(W, H, b.visionOutWidth, b.visionOutHeight, b.visionForcePreScale != 0, &r)) {
    b.visionActive = 0;
    VUNO_ERR("%s ch %lu: vision output %ux%u from a %ux%u window cannot be resized, vision off", Name(), c,
             b.visionOutWidth, b.visionOutHeight, W, H);
    return;
  }
  if (CISPVisionStatsDrvVuno* vis = s->visStats) {
    sISPVisionIOConfig io = VisionIO(W, H, fr.be->visionIoConfig);
    vis->InputConfig(&io);
    vis->PDPEnable(false), vis->GlobalLutConfig(false), vis->VNFEnable(false), vis->MMSEnable(false);
    vis->PreProcessingConfig(0, r.codeX != 0 || r.codeY != 0, r.wide);
    vis->PreProcessingLumaCoeffSet(b.visionLumaCoeff[0], b.visionLumaCoeff[1], b.visionLumaCoeff[2]);
    vis->PreProcessingScaleFactorSet(r.codeX ? r.codeX - 1 : 0, r.codeY ? r.codeY - 1 : 0);
  }
  if (CISPVisionResDrvVuno* res = s->visPipe0Res) {
    res->Enable(true);
    res->SetResMode(true, true);
    res->SetSrcSize(r.srcW, r.srcH);
    res->SetupRes(float(r.resX), float(r.resY), float(r.resW), float(r.resH), b.visionOutWidth, b.visionOutHeight);
  }
  b.visionActive = 1, b.visionOutputs = 1;
  b.visionRecWidth = b.visionOutWidth, b.visionRecHeight = b.visionOutHeight;
  b.visionFlagA = 0;
  b.destFlagB = 1, b.destFlagC = 0;
}

void CAlgoControlVuno::MainProcessingDestSetupFrame(unsigned long c, CBuffer* metaBuf, sFrameExtraInfo const* extra) {
  sAlgoSetupChannel* s = SetupState(c);
  if (s == nullptr) return;
  sAlgoControlChDescr* d = Descriptor(c);
  sAlgoVunoCh& v = mpVunoCh[c];
  sMetaData* meta = metaBuf != nullptr && metaBuf->address[0] != nullptr && metaBuf->size[0] >= sizeof(sMetaData)
                        ? static_cast<sMetaData*>(metaBuf->address[0])
                        : nullptr;
  sAlgoDestFrame f{};
  f.useCase = d->stillActive || d->msActive || (extra != nullptr && extra->kind == 2) ? 1 : 0;
  f.hasStillFlow = d->stillFlow != nullptr;
  bool master = meta != nullptr && AlgoFrameMeta(meta)->msMasterFrame;
  f.slaveVideo = d->msEnabled && !d->msMaster && !master && f.useCase == 0;
  f.msSlaveState = d->slaveProcMode;
  f.ltmSlaveUpdate = v.fullRefreshA, f.slaveFlag2 = v.fullRefreshB;
  f.multiStepActive = d->msActive;
  f.step = d->msInfo.stepId;
  f.multiPass = d->mpActive;
  f.multiPassMode = d->mpInfo.mpMode, f.passMark = d->mpInfo.passId;
  if (meta != nullptr) {
    sAlgoBESFrameMeta const* be = AlgoBESFrameMeta(meta);
    f.stillPathFlags = be->stillPathFlags, f.visionMode = be->visionMode;
    f.captureIndex = be->captureIndex, f.bracketType = be->bracketType;
  }
  // The channel's processing mode is the destination state (0 normal, 1
  // output only, 2 nothing).
  s->bes.destState = i32(d->camProcMode);
  u32 const mask = AlgoBES::DestSetup(s->bes, f);
  if (f.useCase != 0 && f.hasStillFlow) {
    // A still goes to the still flow: its destinations and output are the
    // still request's, the video flow's stay as the last video frame left them.
    sAlgoBESChannel const& b = s->bes;
    v.mainDestMaskStill = mask;
    v.stillOut[0] = b.out[2].width, v.stillOut[1] = b.out[2].height;
    v.stillOut[2] = u16(b.besCrop[1].x), v.stillOut[3] = u16(b.besCrop[1].y);
  } else {
    v.mainDestMask = mask;
  }
}

namespace {
// Host section 30 (the depth window): u16 flags, u32 origin, the input's
// width and height (u16), then the window (four u16) twice.
enum : u32 { kS30Flags = 0, kS30Origin = 2, kS30Size = 6, kS30Window = 10, kS30Bytes = 26 };
// Host section 29 (part-model detections): absent and present words, the
// region record's box count, orientation, frame word and channel, then ten
// entries of 20 bytes (x, y in Q15, width, height in Q16, the confidence,
// filter | level << 16, 0). Section 31: the record's debug bytes.
enum : u32 {
  kS29Bytes = 8,
  kS29Count = 8,
  kS29Orientation = 12,
  kS29Frame = 16,
  kS29Channel = 20,
  kS29Entries = 24,
  kS29EntryBytes = 20,
  kS29MaxEntries = 10,
  kS29FullBytes = kS29Entries + kS29MaxEntries * kS29EntryBytes,
  kS31Bytes = 1024,
};
// The body detector's region record (region-of-interest history 0): box
// count, orientation and channel, boxes of 100 bytes from byte 52 (x, y,
// width, height as fractions at 4-16, confidence at 60, filter and level at
// 68 and 70), the debug record's size at 1652 and its bytes from 1656.
enum : u32 {
  kRoiFrame = 16,
  kRoiCount = 20,
  kRoiOrientation = 28,
  kRoiChannel = 32,
  kRoiBoxes = 52,
  kRoiBoxBytes = 100,
  kRoiDebugSize = 1652,
  kRoiDebug = 1656,
};

u32 Q(float v, float scale) {
  float const q = v * scale;
  return q <= 0.0f ? 0u : q >= 65535.0f ? 65535u : u32(q);
}
enum : u32 { kDomainRaw = 0, kDomainFesOutput = 5, kDomainScaler0Still = 6 };

sAlgoBESRect MapRect(unsigned long c, sAlgoBESRect const& r, u32 from, u32 to, u32 frame, bool still) {
  u32 in[4] = {r.x, r.y, r.width, r.height}, out[4];
  if (!AlgoSetupMapRect(u8(c), from, to, in, out, frame, still)) return r;
  return {out[0], out[1], out[2], out[3]};
}

// A rectangle of signed host values: a negative origin moves into the
// frame, a negative size is empty.
sAlgoBESRect FromSigned(i32 const r[4]) {
  i64 x = r[0], y = r[1], w = r[2] > 0 ? r[2] : 0, h = r[3] > 0 ? r[3] : 0;
  if (x < 0) w = w + x > 0 ? w + x : 0, x = 0;
  if (y < 0) h = h + y > 0 ? h + y : 0, y = 0;
  return {u32(x), u32(y), u32(w), u32(h)};
}

// r limited to a W x H frame.
sAlgoBESRect Limit(sAlgoBESRect r, u32 W, u32 H) {
  if (r.x > W) r.x = W;
  if (r.y > H) r.y = H;
  if (r.width > W - r.x) r.width = W - r.x;
  if (r.height > H - r.y) r.height = H - r.y;
  return r;
}
}  // namespace

u32 AlgoBES::GdePreShift(u32 in, u32 out, bool rows) {
  if (out == 0 || in == 0) return 0;
  u32 shift = rows ? (in - 1) / 2048 : 0;
  u32 const v = in >> shift;
  // The remaining ratio v / out in (4, 8], (8, 16] or (16, 32].
  if (u64(v) > 4ull * out && u64(v) <= 8ull * out) return shift + 1;
  if (u64(v) > 8ull * out && u64(v) <= 16ull * out) return shift + 2;
  if (u64(v) > 16ull * out && u64(v) <= 32ull * out) return shift + 3;
  return shift;
}

AlgoBES::sDpmPreScale AlgoBES::DpmPreScale(u32 W, u32 H, u32 Dw, u32 Dh) {
  if (Dw == 0 || Dh == 0) return {false, 0};
  if (u64(W) <= 4ull * Dw && u64(H) <= 4ull * Dh) return {false, 0};
  bool const quarter = Dw <= W / 4 && Dh <= H / 4 && W > 2048;
  return {true, quarter ? 2u : 1u};
}

float AlgoBES::DpmRate(bool depthVideo, u16 frameRate, float metadataRate) {
  if (!depthVideo) return metadataRate;
  return frameRate != 0 ? 7680.0f / float(frameRate) : 1.0f;
}

bool CAlgoControlVuno::GDESetup(unsigned long c, CBuffer* metaBuf, CBuffer* host, sFrameExtraInfo const* extra, u32 W,
                                u32 H, bool scaler, u32 (*rects)[4], u32 (*sizes)[2]) {
  sAlgoSetupChannel* s = SetupState(c);
  Frame fr;
  if (s == nullptr || !FrameOf(metaBuf, host, extra, &fr)) return false;
  sAlgoBESChannel& b = s->bes;
  u32 const u = fr.still ? 1 : 0;
  bool const upTo43 = b.out[0].height != 0 && u64(b.out[0].width) * 10 <= u64(b.out[0].height) * 14;
  u32 const Wd = b.gdeOutWidth, Hd = upTo43 ? b.gdeOutHeight43 : b.gdeOutHeightWide;
  CISPVisionStatsDrvVuno* vis = s->visStats;
  if (vis != nullptr) vis->SetPipe0SrcFrame(W, H);

  // 2. The input must hold the output.
  u32 const iw = scaler ? b.clrOutWidth : W, ih = scaler ? b.clrOutHeight : H;
  if (Wd == 0 || Hd == 0) {
    if (b.gdeEnable[u]) VUNO_ERR("%s ch %lu: depth output size %ux%u, not enable GDE", Name(), c, Wd, Hd);
    b.gdeEnable[u] = 0;
  } else if (iw < Wd || ih < Hd) {
    if (DbgLevelGet() >= 10)
      CLogger::Print("input size %dx%d is smaller than output size %dx%d, not enable GDE\n", int(iw), int(ih), int(Wd),
                     int(Hd));
    b.gdeEnable[u] = 0;
  }
  if (scaler) {
    b.visionFlagA = 0, b.visionDepthPath = b.gdeEnable[u];
  } else {
    b.visionFlagA = b.gdeEnable[u];
  }
  if (!b.gdeEnable[u]) return false;

  sAlgoBESFrameMeta* be = fr.be;
  u8* s29 = AlgoVunoHostSection(host, 29, kS29Bytes);
  u8* s30 = AlgoVunoHostSection(host, 30, kS30Bytes);
  // 4. With the depth engine's distortion object the whole input is the
  // engine's window.
  if (DistortionDriverGet() != nullptr) {
    be->depthWindow[0] = 0, be->depthWindow[1] = 0, be->depthWindow[2] = u16(iw), be->depthWindow[3] = u16(ih);
    if (s30 != nullptr && s29 != nullptr) {
      u16 flags;
      memcpy(&flags, s30 + kS30Flags, 2);
      Wr16(s30, kS30Flags, u16(flags | 1));
      Wr32(s30, kS30Origin, 0);
      Wr16(s30, kS30Size, u16(iw)), Wr16(s30, kS30Size + 2, u16(ih));
      sAlgoBESRect roi = FromSigned(be->depthRoi);
      WrRect16(s30, kS30Window, roi);
    }
  }

  // 5. The window.
  sAlgoBESRect win;
  if (c == 0 && b.gdeCropOnChannel0) {
    sAlgoBESRect const sw{fr.f->sensorWindow[0], fr.f->sensorWindow[1], fr.f->sensorWindow[2], fr.f->sensorWindow[3]};
    i32 rel[4] = {i32(i64(be->depthRoi[0]) - i64(sw.x)), i32(i64(be->depthRoi[1]) - i64(sw.y)), be->depthRoi[2],
                  be->depthRoi[3]};
    win = Limit(FromSigned(rel), sw.width, sw.height);
    win = MapRect(c, win, kDomainRaw, fr.still ? kDomainScaler0Still : kDomainFesOutput, fr.frameCount, fr.still);
    if (win.width < Wd || win.height < Hd) {
      // Too small for the output: a window of the zoom, centred.
      float const z = be->depthZoom >= 1.0f && be->depthZoom < 64.0f ? be->depthZoom : 1.0f;
      u32 const zw = u32(float(iw) / z), zh = u32(float(ih) / z);
      win = {(iw - zw) / 2, (ih - zh) / 2, zw, zh};
    }
  } else if (b.gdeFixedRect.width != 0 && b.gdeFixedRect.height != 0) {
    win = b.gdeFixedRect;
  } else {
    win = MapRect(c, FromSigned(be->depthRoi), kDomainRaw, kDomainFesOutput, fr.frameCount, false);
  }
  win = Limit(win, iw, ih);
  be->depthWindow[0] = u16(win.x), be->depthWindow[1] = u16(win.y);
  be->depthWindow[2] = u16(win.width), be->depthWindow[3] = u16(win.height);
  if (s30 != nullptr) WrRect16(s30, kS30Window, win), WrRect16(s30, kS30Window + 8, win);

  b.gdeRecWidth = Wd, b.gdeRecHeight = Hd;
  sAlgoVisionParams const key{b.dpmWidth, b.dpmSize};
  if (!scaler) {
    // 6. Through the vision pipe: pre-scaled by powers of two, then resized.
    u32 const hs = AlgoBES::GdePreShift(W, Wd, true), vs = AlgoBES::GdePreShift(H, Hd, false);
    sAlgoBESRect const sh{win.x >> hs, win.y >> vs, win.width >> hs, win.height >> vs};
    if (vis != nullptr) {
      vis->PDPEnable(false);
      vis->PreProcessingScaleFactorSet(hs, vs);
      vis->PreProcessingConfig(2, hs != 0 || vs != 0, false);
      vis->GlobalLutConfig(false);
    }
    if (CISPVisionResDrvVuno* res = s->visPipe0Res) {
      res->Enable(true);
      res->SetResMode(true, true);
      res->SetSrcSize(W >> hs, H >> vs);
      res->SetupRes(float(sh.x), float(sh.y), float(sh.width), float(sh.height), Wd, Hd);
    }
    b.visionActive = 1, b.gdeScalerPath = 0;
    b.visionRecWidth = Wd, b.visionRecHeight = Hd;
    b.keySubsample = GetKeySubsampleFactor(sAlgoRect{0, 0, Wd, Hd}, key);
    if (rects != nullptr) {
      u32* r = rects[eProcWindowCropVision0];
      r[0] = win.x, r[1] = win.y, r[2] = win.width, r[3] = win.height;
    }
    if (sizes != nullptr) sizes[eProcWindowSizeVision0Out][0] = Wd, sizes[eProcWindowSizeVision0Out][1] = Hd;
    return true;
  }
  // 7. Through the back end's scaler 0. The distortion stage needs the
  // descriptor's GDC switch, which nothing turns on: it stays off.
  b.gdeScalerPath = 1, b.gdeGdcUsed = 0;
  if (CISPBESScalerDrvVuno* bes = s->besProc) {
    bes->EnableScaler(true, 0);
    bes->SetScalerVertNumTap(8, 0);
    bes->SetScalerCropStart(win.x, win.y, 0);
    bes->SetOutputPictureSizeFormat(win.width, win.height, Wd, Hd, 0, 4, 0, 0, 0, true, 0, 16, false);
    bes->EnableGDC(false, 0);
  }
  return false;
}

// The keypoint filter's latest configuration: the next thresholds (row by
// row), the response shift (the detector's signed parameter) and key-out
// shift for the detector; its id tags the records of the frames it is
// programmed into.
void CAlgoControlVuno::KeyConfigTake(unsigned long c) {
  sAlgoSetupChannel* s = SetupState(c);
  sAlgoControlChDescr* d = c < mChannels ? &mpChDescr[c] : nullptr;
  if (s == nullptr || d == nullptr || !d->keyConfigNew) return;
  d->keyConfigNew = 0;
  sAlgoBESChannel& b = s->bes;
  for (u32 r = 0; r < 5; ++r)
    for (u32 k = 0; k < 5; ++k) b.keyThresholds[r][k] = d->keyParams[1 + 5 * r + k];
  b.keyNmsValue = i8(d->keyParams[51] & 0xF);
  b.keyOutShift = u8(d->keyParams[52] & 7);
  mpVunoCh[c].keyParamWord = d->keyConfigId;
}

void CAlgoControlVuno::DPMSetup(unsigned long c, CBuffer* metaBuf, CBuffer* host, u32 W, u32 H, bool depthVision,
                                u32 (*)[4], u32 (*)[2]) {
  sAlgoSetupChannel* s = SetupState(c);
  Frame fr;
  sFrameExtraInfo const video{};
  if (s == nullptr || !FrameOf(metaBuf, host, &video, &fr)) return;
  sAlgoBESChannel& b = s->bes;
  b.keyOutput = b.destFlagC = 0;
  KeyConfigTake(c);
  // 1. Whether the part-model input runs this frame.
  bool r = true;
  if (CPipelineDecimationService* dec = CPipelineDecimationService::instance) {
    float interval = 0;
    s32 index = 0, set = 0;
    float const rate = AlgoBES::DpmRate(b.gdeEnable[0] != 0, fr.meta->frameRate, fr.meta->decimationRatio);
    bool const due = dec->IsSlotReadyToRun(16, 0, fr.frameCount, &interval, &index, rate, &set);
    r = due || !b.dpmStarted;
  }
  b.dpmStarted = 1;

  // 2.-4. The part-model and key-point inputs.
  // A channel outside multi-camera processing has no slave frames: each of
  // its frames counts as the master camera's.
  sAlgoControlChDescr const* dc = Descriptor(c);
  bool const master = AlgoFrameMeta(fr.meta)->msMasterFrame != 0 || dc == nullptr || !dc->msEnabled;
  if ((b.dpmEnable && master && !b.visionDepthPath) || b.destFlagA) {
    CISPVisionStatsDrvVuno* vis = s->visStats;
    if (vis != nullptr) vis->SetPipe0SrcFrame(W, H);
    u32 const Dw = b.dpmWidth, Dh = b.dpmSize;
    u32 w = W, h = H, k = b.keySubsample;
    bool run = true;
    if (!depthVision) {
      AlgoBES::sDpmPreScale const p = AlgoBES::DpmPreScale(W, H, Dw, Dh);
      u32 const f = p.on ? p.factor : 0;
      if (vis != nullptr) {
        vis->PDPEnable(false);
        vis->PreProcessingScaleFactorSet(f, f);
        vis->PreProcessingConfig(2, p.on, false);
        vis->GlobalLutConfig(false);
      }
      CISPVisionResDrvVuno* res = s->visPipe0Res;
      if (res != nullptr) res->Enable(false);
      w = W >> f, h = H >> f;
      b.dpmRecWidth = w, b.dpmRecHeight = h;
      if (w <= 2048) {
        k = GetKeySubsampleFactor(sAlgoRect{0, 0, w, h}, sAlgoVisionParams{Dw, Dh});
        if (res != nullptr) res->SetSrcSize(w, h), res->SetupRes(0.0f, 0.0f, float(w), float(h), w, h);
        if (r) b.keyOutput = b.destFlagC = b.dpmEnable;
      } else {
        // Too wide for the key resizer: nothing runs, so no record is written.
        k = 0, run = false;
        mpVunoCh[c].dmaWanted[kKeyRecordWanted] = 0;
      }
    }
    if (run && r) {
      sAlgoBESRect const win = b.keyFixedRect.width != 0 && b.keyFixedRect.height != 0
                                   ? b.keyFixedRect
                                   : sAlgoBESRect{0, 0, w, h};
      if (CISPVisionResDrvVuno* kr = s->visKeyRes) {
        kr->Enable(true);
        kr->SetSrcSize(w, h);
        kr->SetupRes(float(win.x), float(win.y), float(win.width), float(win.height), Dw, Dh);
      }
      if (CISPVisionDetKeyDrvVuno* det = s->visDetKey) {
        u32 const sub = k >= 1 && k <= 3 ? k : 0;
        // The detection region keeps 4 pixels off each border in 5 columns
        // and rows; a frame too small for one leaves it empty.
        u32 const kw = w >> sub, kh = h >> sub;
        det->Enable(b.destFlagA != 0);
        det->SrcFrameSet(w, h);
        det->BypassGlobalLut(true);
        det->KeyDetectionConfig(0, 1, b.keyNmsValue);
        det->SetSubSample(sub);
        det->DetectRegionSet(4, 4, kw > 8 ? (kw - 8) / 5 : 0, kh > 8 ? (kh - 8) / 5 : 0);
        det->DetectThresholdSet(b.keyThresholds);
        det->KeyOutShiftSet(b.keyOutShift);
        det->KeyOutMaxSet(4096);
        det->KeyLineMaxSet(128);
        det->ParedGridEnable(b.keyParedGrid != 0);
      }
    }
  }

  // The part-model image: the key resizer's output (DMA 101, the second
  // vision destination) in a body-detector buffer, Dw x Dh, when it runs.
  mpVunoCh[c].dmaWanted[kDpmImageWanted] = b.keyOutput;
  if (b.keyOutput) mpVunoCh[c].dpmImageWidth = u16(b.dpmWidth), mpVunoCh[c].dpmImageHeight = u16(b.dpmSize);

  // 5. Host section 29: the newest part-model record of the channel's
  // camera at the frame's time (a record never comes from a later frame).
  CROIService* roi = CROIService::instance;
  u8* s29 = AlgoVunoHostSection(host, 29, kS29FullBytes);
  if (s29 == nullptr || roi == nullptr) return;
  Wr32(s29, 0, 1), Wr32(s29, 4, 0);
  u64 lower = 0, upper = 0;
  u8 hold = 1;
  static _sROIInfoNode node;  // the controller's task only: off its stack
  if (roi->GetIndexByTs(0, fr.meta->frameTimestamp, &lower, &upper, &hold, u32(c)) != 0 ||
      roi->GetByIndex(0, lower, &node, u32(c), true) != 0)
    return;
  u8 const* n = node.bytes;
  u32 count, channel;
  memcpy(&count, n + kRoiCount, 4), memcpy(&channel, n + kRoiChannel, 4);
  if (channel != c) return;
  u32 orientation, frame;
  memcpy(&orientation, n + kRoiOrientation, 4), memcpy(&frame, n + kRoiFrame, 4);
  // A record of more boxes than the section holds gives its first ten.
  u32 const shown = count < kS29MaxEntries ? count : kS29MaxEntries;
  Wr32(s29, 0, 0), Wr32(s29, 4, 1);
  Wr32(s29, kS29Count, shown), Wr32(s29, kS29Orientation, orientation);
  Wr32(s29, kS29Frame, frame), Wr32(s29, kS29Channel, channel);
  for (u32 i = 0; i < kS29MaxEntries; ++i) {
    u8* e = s29 + kS29Entries + i * kS29EntryBytes;
    memset(e, 0, kS29EntryBytes);
    if (i >= shown) continue;
    u8 const* box = n + kRoiBoxes + i * kRoiBoxBytes;
    float f[4];
    memcpy(f, box + 4, sizeof f);
    u32 confidence;
    u16 filter, level;
    memcpy(&confidence, box + 60, 4), memcpy(&filter, box + 68, 2), memcpy(&level, box + 70, 2);
    Wr16(e, 0, Q(f[0], 32768.0f)), Wr16(e, 2, Q(f[1], 32768.0f));
    Wr16(e, 4, Q(f[2], 65536.0f)), Wr16(e, 6, Q(f[3], 65536.0f));
    Wr32(e, 8, confidence), Wr32(e, 12, u32(filter) | u32(level) << 16);
  }
  if (u8* s31 = AlgoVunoHostSection(host, 31, kS31Bytes)) {
    u32 size;
    memcpy(&size, n + kRoiDebugSize, 4);
    u32 const room = u32(sizeof node.bytes) - kRoiDebug;
    u32 const copy = size < room ? (size < kS31Bytes ? size : kS31Bytes) : room;
    memcpy(s31, n + kRoiDebug, copy);
  }
  b.dpmLastCount = count;
}

int CAlgoControlVuno::Info() const {
  CAlgoControl::Info();
  lumoPrintFn out = CLogger::Log;
  for (unsigned long c = 0; c < mChannels && c < kAlgoSetupChannels; ++c) {
    sAlgoBESChannel const& b = mSetup[c].bes;
    out("  CH %d back end: streams=%d,%d,%d main=%ux%u sec=%ux%u still=%ux%u zoom=%u,%u\n", int(c),
        b.outputStreamEnable[0], b.outputStreamEnable[1], b.outputStreamEnable[2], b.out[0].width, b.out[0].height,
        b.out[1].width, b.out[1].height, b.out[2].width, b.out[2].height, b.zoomMain, b.zoomSecondary);
    out("  dest=%#x,%#x applied=%#x warp=%d(%u) vision=%d %ux%u refused=%u\n", b.destMask[0], b.destMask[1],
        b.applyFlags, b.warpApplied, b.warpBytes, b.visionActive, b.visionRecWidth, b.visionRecHeight,
        b.refusedOutputs);
  }
  return 0;
}
