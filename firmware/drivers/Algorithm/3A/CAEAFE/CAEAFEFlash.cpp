// Flash exposure of the AE core: the snapshots of the exposure state around a
// flash capture, their restore (also into another sensor context), the
// main-flash exposure from the pre-flash exposure, the three-frame main-flash
// sequence and the host's manual flash exposure.
#include <math.h>
#include <string.h>

#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFESaturate.h"
#include "filters/AE/CAENorrow.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "lumo/CLogger.h"

namespace {

// Offsets of the AE result written by the flash exposure.
enum : u32 {
  kMExposure = 0x008,
  kMAnalogGain = 0x014,
  kMDigitalGain = 0x018,
  kMFrameSize = 0x028,
  kMLux = 0x040,  // three u16
  kMFlashOffLux = 0x046,
  kMBracketKind = 0x060,
  kMBracketValid = 0x062,
  kMWord064 = 0x064,
  kMFlag066 = 0x066,
  kMMainFlashTarget = 0x080,
  kMFlashPowerScale = 0x084,
  kMFlashTimingGiven = 0x088,
  kMFlashOnTimeUs = 0x08C,
  kMExposureTimeUs = 0x090,
  kMFlashTimingAuxUs = 0x094,
  kMFlashMarginUs = 0x098,
  kMBracketFlag = 0x09F,
  kMSlowSyncActive = 0x54C,
  kMAmbientBrightness = 0x55C,
  kMPreflashBrightness = 0x560,
  kMCentreFlashBrightness = 0x964,
  kMFlag992 = 0x992,
  kMFrameCount = 0x9B4,
  kMFocusSettlingCount = 0x9B5,
  kMBracketFrames = 0x9B8,
};

constexpr u32 kFlashMarginUs = 3600;
constexpr u32 kFlashTimingAuxUs = 1000;
constexpr u32 kManualITimeMaxUs = 300000;

sAEMetaData* AsResult(sAEMetaDataExt* ext) { return ext; }

u16 ToU16(u64 v) { return v > 0xFFFF ? u16(0xFFFF) : u16(v); }

// 8.8 products: ((A x E >> 8) x D >> 8) x ratio >> 8.
u64 EitOf(u64 exposure, u32 analog, u32 digital, u32 ratio) {
  return ((((analog * exposure) >> 8) * digital) >> 8) * ratio >> 8;
}

}  // namespace

// ---- snapshots ----

void CAEAFE::StoreAEParams(sFlashAEParams* p) {
  if (p == nullptr) return;
  p->sceneLux = sceneLux;
  p->sceneLuxLow = sceneLuxLow;
  p->sceneLuxHigh = sceneLuxHigh;
  p->sceneBrightness = meteredBrightness;
  p->virtFrmHeight = virtFrmHeight;
  p->maxVirtFrmHeight = maxVirtFrmHeight;
  EITUpdateParams& r = p->params;
  EITUpdateParams const& c = currentParams;
  r.vFrameSize = c.vFrameSize;
  r.exposure = c.exposure;
  r.analogGain = c.analogGain;
  r.digitalGain = c.digitalGain;
  r.reserved16 = u16(evMinusRatio);
  r.eit = c.eit;
  r.previousEit = c.previousEit;
  r.sifrExposure = c.sifrExposure;
  r.sifrAnalogGain = c.sifrAnalogGain;
  r.sifrDigitalGain = c.sifrDigitalGain;
  r.sifrLines = c.sifrLines;
  r.sifrOn = c.sifrOn;
  p->binningFactor = u16(binningFactor);
  p->currentContext = currentContext;
  p->inputTargetBrightness = inputTargetBrightness;
  static_assert(sizeof p->faceWords == sizeof nonFilter);
  memcpy(p->faceWords, &nonFilter, sizeof p->faceWords);
  p->faceDebugWord = fdExposureState != nullptr ? fdExposureState->debug.faceWeight : 0;
}

void CAEAFE::StoreContextGeometry(u32 ctx) {
  if (ctx >= kFlashContexts) {
    if (dbgLevel >= 10) CLogger::Print("%s: context %u refused\n", Name(), unsigned(ctx));
    return;
  }
  sEITParams& rec = eitParams[ctx];
  rec.virtFrmWidth = virtFrmWidth;
  rec.virtFrmHeight = virtFrmHeight;
  rec.maxVirtFrmHeight = maxVirtFrmHeight;
  rec.sensorClockHz = sensorClockHz;
}

void CAEAFE::StoreAEParamsWithFlashOff() {
  // A second flash-off snapshot while the flash frame height is still applied
  // keeps the frame lengths from before the change, so the restore undoes it.
  u32 const keptHeight = flashOffParams.virtFrmHeight, keptMaxHeight = flashOffParams.maxVirtFrmHeight;
  StoreAEParams(&flashOffParams);
  if (frameSizeChangedForFlash) {
    flashOffParams.virtFrmHeight = keptHeight;
    flashOffParams.maxVirtFrmHeight = keptMaxHeight;
  }
  flashOffMeteredBrightness = flashOffParams.sceneBrightness;
  flashOffTargetBrightness = flashOffParams.inputTargetBrightness;
  memcpy(flashOffTiles, tileBrightness, sizeof flashOffTiles);
  flashOffFaceCount = faceCountDuringFlash = fdExposureState != nullptr ? fdExposureState->descr.faceCount : 0;
  if (flashFrameHeight != 0) {
    bool changed = false;
    if (flashFrameHeight <= virtFrmHeight) {
      changed = virtFrmHeight != flashFrameHeight || maxVirtFrmHeight != flashFrameHeight;
      virtFrmHeight = maxVirtFrmHeight = flashFrameHeight;
    } else if (flashFrameHeight < maxVirtFrmHeight) {
      changed = true;
      maxVirtFrmHeight = flashFrameHeight;
    }
    if (changed) {
      rangesDirty = true;
      StoreContextGeometry(currentContext);
      Configure();
      frameSizeChangedForFlash = true;
    }
  }
  flashOffParamsStored = true;
}

void CAEAFE::RestoreAEParams(sFlashAEParams const* p) {
  if (p == nullptr) return;
  EITUpdateParams const& s = p->params;
  EITUpdateParams& c = currentParams;
  if (p->currentContext == currentContext) {
    c.exposure = s.exposure;
    c.sifrExposure = s.sifrExposure;
    c.analogGain = s.analogGain;
    c.sifrAnalogGain = s.sifrAnalogGain;
    c.digitalGain = s.digitalGain;
    c.sifrDigitalGain = s.sifrDigitalGain;
    c.vFrameSize = s.vFrameSize;
    c.sifrLines = s.sifrLines;
    c.sifrOn = s.sifrOn;
    c.eit = s.eit;
    c.previousEit = s.previousEit;
    virtFrmHeight = p->virtFrmHeight;
    maxVirtFrmHeight = p->maxVirtFrmHeight;
  } else if (p->currentContext < kFlashContexts && currentContext < kFlashContexts) {
    sEITParams const& now = eitParams[currentContext];
    u32 const width = now.virtFrmWidth, height = now.virtFrmHeight, maxHeight = now.maxVirtFrmHeight;
    u32 const clock = now.sensorClockHz, clock2 = eitParams[p->currentContext].sensorClockHz;
    u32 const k = binningFactor, k2 = p->binningFactor;
    u64 const frameTicks = u64(width) * height;
    double const period = flickerFreq != 0 ? double(clock) / (2.0 * double(flickerFreq) / 65536.0) : 0.0;
    c.digitalGain = 256;
    double const q = k2 != 0 ? double(u64(k) * 256 / k2) : 0.0;
    double const e = clock2 != 0 ? double(clock) / double(clock2) * double(s.eit) * q : 0.0;
    u64 const eit = AESatU64(e / 256.0);
    c.eit = c.previousEit = eit;
    u64 integration = eit < frameTicks ? eit : frameTicks;
    if (period >= 1.0) integration = AESatU64(period * floor(double(integration) / period));
    u64 const eBits = AESatU64(e) & ~u64(0xFF);
    u64 gain = integration != 0 ? eBits / integration : 0;
    if (gain > maxHighAGC) gain = maxHighAGC;
    c.analogGain = ToU16(gain);
    c.exposure = u32(integration > 0xFFFFFFFFu ? 0xFFFFFFFFu : integration);
    c.vFrameSize = height;
    c.sifrOn = s.sifrOn;
    if (c.sifrOn != 0) {
      c.sifrAnalogGain = c.analogGain;
      c.sifrDigitalGain = 256;
      double const num = double(s.sifrExposure) * s.sifrAnalogGain * s.sifrDigitalGain;
      double const den = double(s.exposure) * s.analogGain * s.digitalGain;
      double sifr = den > 0 ? num / den * double(integration) : 0.0;
      if (period >= 1.0 && double(integration) >= period) {
        double const cut = period * floor(sifr / period);
        if (cut > 0) {
          c.sifrAnalogGain = ToU16(AESatU64(double(c.sifrAnalogGain) * sifr / cut));
          sifr = cut;
        }
      }
      c.sifrExposure = AESatU32(sifr);
      c.sifrLines = height / 2;
    }
    virtFrmHeight = height;
    maxVirtFrmHeight = maxHeight;
  } else {
    if (dbgLevel >= 10)
      CLogger::Print("%s: restore from context %u into %u refused\n", Name(), unsigned(p->currentContext),
                     unsigned(currentContext));
    return;
  }
  evMinusRatio = s.reserved16;
  rangesDirty = true;
  isStable = false;
}

void CAEAFE::RestoreFlashOffAEParams(sMetaData const* meta, sAEMetaDataExt* ext, sCIspMetaDataSharedAE* host,
                                     sFlashAEParams const* p, sFlashMetaData* flash) {
  EstimateCurrentBrightness();
  i32 request = -1;
  if (p == nullptr) {
    p = &ambientParams;
  } else {
    inputTargetBrightness = p->inputTargetBrightness;
    // A snapshot of a context that does not exist is never requested.
    if (p->currentContext != currentContext && p->currentContext < kFlashContexts) {
      request = i32(p->currentContext);
      binningFactor = p->binningFactor;
    }
  }
  contextSwitchRequest = request;
  RestoreAEParams(p);
  if (ext != nullptr) {
    sAEMetaData* m = AsResult(ext);
    m->Set<u16>(kMWord064, 0);
    m->Set<u8>(kMFrameCount, 0);
    m->Set<u8>(kMFocusSettlingCount, 0);
    m->Set<u8>(kMBracketValid, 0);
    m->Set<u8>(kMBracketFlag, 0);
    m->Set<u8>(kMFlag992, 0);
    GetMetaData(meta, m, host, flash, nullptr);
    m->Set<u16>(kMLux, u16(p->sceneLux));
    m->Set<u16>(kMLux + 2, u16(p->sceneLuxLow));
    m->Set<u16>(kMLux + 4, u16(p->sceneLuxHigh));
  }
  if (frameSizeChangedForFlash) {
    virtFrmHeight = p->virtFrmHeight;
    maxVirtFrmHeight = p->maxVirtFrmHeight;
    rangesDirty = true;
    StoreContextGeometry(currentContext);
    Configure();
    frameSizeChangedForFlash = false;
  }
  mainFlashExposureSet = false;
}

// ---- host parameters ----

void CAEAFE::SetMainFlashParamsSet(sAEMainFlashParams const* p) {
  if (p == nullptr) return;
  static_assert(sizeof(sAEMainFlashParams) == 32);
  u32 w[8];
  memcpy(w, p, sizeof w);
  mainFlashTarget = mainFlashTargetHost = w[1];
  mainFlashMaxLines = w[2];
  flashFrameHeight = w[3];
  mainFlashMinRatio = w[4];
  mainFlashMaxExposure = w[5];
  mainFlashMaxAnalogGain = w[6];
  mainFlashMaxDigitalGain = w[7];
}

void CAEAFE::GetMainFlashParams(sAEMainFlashParams* p) const {
  if (p == nullptr) return;
  u32 const w[7] = {mainFlashTarget,      mainFlashMaxLines,      flashFrameHeight,       mainFlashMinRatio,
                    mainFlashMaxExposure, mainFlashMaxAnalogGain, mainFlashMaxDigitalGain};
  memcpy(reinterpret_cast<u8*>(p) + 4, w, sizeof w);
}

void CAEAFE::GetMainFlashBrightnessInfo(u32& predicted, u32& flashShare) const {
  predicted = AESatU32(mainFlashBrightness);
  flashShare = AESatU32(flashBrightness);
}

void CAEAFE::SetManualFlashExposure(sAEFlashManualExposure const* p) {
  if (p == nullptr) return;
  strobeManualOverride = p->strobeManualOverride;
  manualITime = p->manualITime;
  manualAnalogGain = p->manualAnalogGain;
  manualDigitalGain = p->manualDigitalGain;
}

// ---- main-flash exposure ----

float CAEAFE::LuxFromTarget(float target) const {
  return float(AESatU32(ldexp(double(target), int(luxShift > 31 ? 31 : luxShift)) * double(luxScale)));
}

void CAEAFE::AdjustParamsForMainFlash(sAEMetaData* m) {
  if (m == nullptr) return;
  mainFlashBiasedTarget = u32(u64(hostExposureBias) * mainFlashTarget / 256);
  double const den = double(preflashParams.params.eit) * 100000.0;
  double const lum =
      den > 0 ? (binningFactor / 256.0) * double(sensorClockHz) * LuxFromTarget(float(mainFlashBiasedTarget)) / den : 0.0;
  mainFlashTargetLum = float(lum < 65535.0 ? lum : 65535.0);
  EITUpdateParams& c = currentParams;
  if (slowSyncActive != 0) {
    u32 const integration = AESatU32(slowSyncIntegration);
    u16 const gain = ToU16(slowSyncGain);
    u32 const lines = virtFrmWidth != 0 ? integration / virtFrmWidth : 0;
    u32 const frame = virtFrmHeight > lines ? virtFrmHeight : lines;
    m->Set<u32>(kMExposure, integration);
    m->Set<u16>(kMAnalogGain, gain);
    m->Set<u16>(kMDigitalGain, 256);
    m->Set<u32>(kMFrameSize, frame);
    m->Set<u8>(kMFlashTimingGiven, 1);
    m->Set<u32>(kMFlashOnTimeUs,
                sensorClockHz != 0 ? AESatU32(double(slowSyncFlashTime) * 1e6 / double(sensorClockHz)) : 0);
    c.exposure = integration;
    c.analogGain = gain;
    c.digitalGain = 256;
    c.vFrameSize = frame;
    c.eit = EitOf(integration, gain, 256, evMinusRatio);
    flashOffParamsStored = false;
  } else {
    u32 ratio = 256;
    if (mainFlashBrightness != 0.0f) {
      ratio = AESatU32(double(mainFlashTargetLum) * 256.0 / double(mainFlashBrightness) + 0.5);
      if (ratio < 2) ratio = 1;
    }
    AdjustEITParams(m, ratio);
    m->Set<u32>(kMFlashOnTimeUs, flashTimingWord & 0xFFFFu);
    m->Set<u8>(kMFlashTimingGiven, (flashTimingWord >> 16) != 0 ? 1 : 0);
  }
  m->Set<u32>(kMFlashTimingAuxUs, kFlashTimingAuxUs);
  m->Set<u32>(kMFlashMarginUs, kFlashMarginUs);
  u32 const exposure = m->Get<u32>(kMExposure);
  m->Set<u32>(kMExposureTimeUs, sensorClockHz != 0 ? u32(u64(exposure) * 1000000u / sensorClockHz) : 0);
  c.sifrOn = 0;
  c.sifrTurningOff = slowSyncActive != 0 ? 1 : (preflashParams.params.sifrOn > 0 ? 1 : 0);
  c.sifrAnalogGain = 256;
  c.sifrDigitalGain = 256;
  c.sifrLines = sifrLines;
  c.sifrExposure = 4 * virtFrmWidth;
  mainFlashExposureSet = true;
}

void CAEAFE::AdjustEITParams(sAEMetaData* m, u32 ratio) {
  if (m == nullptr) return;
  m->Set<u32>(kMFlashPowerScale, 0);
  contextSwitchRequest = -1;
  EITUpdateParams const& pre = preflashParams.params;
  u64 e = pre.exposure;
  u64 a = pre.analogGain, d = pre.digitalGain;
  u64 r = ratio;
  // A limit of 0 would zero the gain: it stands for "no limit".
  u64 const maxA = mainFlashMaxAnalogGain != 0 ? mainFlashMaxAnalogGain : 0xFFFF;
  u64 const maxD = mainFlashMaxDigitalGain != 0 ? mainFlashMaxDigitalGain : 0xFFFF;

  // Back to the full-resolution context when the main flash brings enough light.
  if ((currentContext == 1 || currentContext == 2) && contextSwitchMode != 3 && lowLightBinningFactor != 0) {
    u32 const b = 256 / lowLightBinningFactor;
    u32 const pb = preflashParams.sceneBrightness > 1 ? preflashParams.sceneBrightness : 1;
    double const lhs = double(u64(flashRatioB) * flashRatioA / 256) * pb / 256.0 * double(maxEIT);
    double const rhs = double(currentEIT) * 40.0 * b;
    if (b != 0 && lhs > rhs) {
      contextSwitchRequest = 0;
      binningFactor = 256;
      e *= b;
    }
  }

  if (mainFlashMaxExposure != 0 && e > mainFlashMaxExposure) {
    r = r * e / mainFlashMaxExposure;
    e = mainFlashMaxExposure;
  }
  if (a > maxA) {
    r = r * a / maxA;
    a = maxA;
  }
  if (d > maxD) {
    r = r * d / maxD;
    d = maxD;
  }
  if (r < mainFlashMinRatio) r = mainFlashMinRatio;

  if (r > 256) {
    u64 const headroom = a != 0 ? maxA * 256 / a : 0;
    if (a < maxA && headroom > r) {
      a = r * a / 256;
    } else {
      a = maxA;
      r = headroom != 0 ? r * 256 / headroom : 0;
      if (r > 256 && d < maxD) {
        u64 const dHeadroom = d != 0 ? maxD * 256 / d : 0;
        if (dHeadroom <= r) d = maxD;
        else {
          u64 const nd = r * d / 256;
          d = nd < maxD ? nd : maxD;
        }
      }
    }
  } else if (r < 256) {
    bool done = false;
    if (d > 256) {
      u64 const nd = d * r / 256;
      if (nd <= 256) {
        d = 256;
        r = nd;
      } else {
        d = nd;
        done = true;
      }
    }
    if (!done && a > 256) {
      u64 const na = a * r / 256;
      if (na <= 256) {
        a = 256;
        r = na;
      } else {
        a = na;
        done = true;
      }
    }
    if (!done) {
      u64 const maxTicks = u64(virtFrmWidth) * mainFlashMaxLines;
      if (e > maxTicks) {
        u64 const ne = r * e / 256;
        if (ne >= maxTicks) {
          e = ne;
          done = true;
        } else {
          r = maxTicks != 0 ? ((r * e) & ~u64(0xFF)) / maxTicks : 0;
          e = maxTicks;
          if (r > 255) done = true;
        }
      }
    }
    if (!done && r < 256 && flashBrightness != 0.0f) {
      double const share = double(flashBrightness) - double(mainFlashBrightness) +
                           floor(double(mainFlashBrightness) * double(r) / 256.0);
      m->Set<u32>(kMFlashPowerScale, AESatU32(share * 256.0 / double(flashBrightness)));
    }
  }

  u32 const exposure = u32(e > 0xFFFFFFFFu ? 0xFFFFFFFFu : e);
  m->Set<u32>(kMExposure, exposure);
  m->Set<u16>(kMAnalogGain, ToU16(a));
  m->Set<u16>(kMDigitalGain, ToU16(d));
  m->Set<u32>(kMFrameSize, currentParams.vFrameSize);
  currentParams.exposure = exposure;
  currentParams.analogGain = ToU16(a);
  currentParams.digitalGain = ToU16(d);
  currentParams.eit = EitOf(exposure, ToU16(a), ToU16(d), evMinusRatio);
  flashOffParamsStored = false;
}

void CAEAFE::AddRestoreParamsForMainFlash(sAEMetaDataExt* ext, sFlashAEParams const* p) {
  if (ext == nullptr) return;
  sAEMetaData* m = AsResult(ext);
  if (p == nullptr) p = &ambientParams;
  u16 const mask = m->Get<u16>(0);
  EITUpdateParams frames[3];
  memset(frames, 0, sizeof frames);
  auto fromSnapshot = [](EITUpdateParams& f, EITUpdateParams const& s) {
    f.vFrameSize = s.vFrameSize;
    f.exposure = s.exposure;
    f.analogGain = s.analogGain;
    f.digitalGain = s.digitalGain;
    f.sifrExposure = s.sifrExposure;
    f.sifrAnalogGain = s.sifrAnalogGain;
    f.sifrDigitalGain = s.sifrDigitalGain;
    f.sifrLines = s.sifrLines;
    f.eit = s.eit;
    f.previousEit = s.previousEit;
  };
  fromSnapshot(frames[0], preflashParams.params);
  frames[0].updateMask = mask;
  // The main-flash frame: the result's exposure; its EIT and SIFR fields are
  // those the main-flash computation left in the current settings.
  fromSnapshot(frames[1], currentParams);
  frames[1].vFrameSize = m->Get<u32>(kMFrameSize);
  frames[1].exposure = m->Get<u32>(kMExposure);
  frames[1].analogGain = m->Get<u16>(kMAnalogGain);
  frames[1].digitalGain = m->Get<u16>(kMDigitalGain);
  frames[1].updateMask = u16(mask & ~1u);
  fromSnapshot(frames[2], p->params);
  frames[2].updateMask = u16(mask & ~1u);
  for (u32 i = 0; i < 3; ++i) {
    EITUpdateParams& f = frames[i];
    f.bracketKind = u8(kMainFlashSequenceKind);
    f.eitRatio = f.nextEitRatio = 256;
    f.frameIndex = u8(i);
    f.isFirstFrame = i == 0;
    f.isLastFrame = i == 2;
    f.sifrTurningOff = i == 0 && preflashParams.params.sifrOn > 0 ? 1 : 0;
    if (u8* at = m->At(kMBracketFrames + i * sizeof(EITUpdateParams)))
      if (kMBracketFrames + (i + 1) * sizeof(EITUpdateParams) <= sizeof(m->bytes)) memcpy(at, &f, sizeof f);
  }
  m->Set<u8>(kMBracketValid, 1);
  m->Set<u8>(kMBracketKind, u8(kMainFlashSequenceKind));
  m->Set<u8>(kMFrameCount, 3);
  m->Set<u8>(kMFlag066, 0);
  m->Set<u8>(kMFlag992, 0);
}

void CAEAFE::ManualFlashExposureOverride(sAEMetaData* m) {
  if (m == nullptr || strobeManualOverride == 0) return;
  if (manualITime > kManualITimeMaxUs) manualITime = kManualITimeMaxUs;
  u32 const integration = u32(u64(sensorClockHz) * manualITime / 1000000u);
  u32 const lines = (virtFrmWidth != 0 ? integration / virtFrmWidth : 0) + 1;
  if (lines > currentParams.vFrameSize) m->Set<u32>(kMFrameSize, lines);
  m->Set<u16>(kMAnalogGain, manualAnalogGain);
  m->Set<u16>(kMDigitalGain, manualDigitalGain);
  m->Set<u32>(kMExposure, integration);
  m->Set<u8>(kMFlashTimingGiven, 0);
  m->Set<u32>(kMFlashOnTimeUs, 0);
  m->Set<u32>(kMExposureTimeUs, sensorClockHz != 0 ? u32(u64(integration) * 1000000u / sensorClockHz) : 0);
  currentParams.exposure = integration;
  currentParams.analogGain = manualAnalogGain;
  currentParams.vFrameSize = m->Get<u32>(kMFrameSize);
  mainFlashExposureSet = true;
}

// ---- publication ----

void CAEAFE::WriteFlashMetaData(sAEMetaData* m) const {
  if (m == nullptr) return;
  m->Set<u16>(kMFlashOffLux, u16(flashOffParams.sceneLux));
  m->Set<u16>(kMFlashOffLux + 2, u16(flashOffParams.sceneLuxLow));
  m->Set<u16>(kMFlashOffLux + 4, u16(flashOffParams.sceneLuxHigh));
  m->Set<u32>(kMMainFlashTarget, mainFlashTarget);
  m->Set<u8>(kMSlowSyncActive, slowSyncActive != 0 ? 1 : 0);
  m->Set<float>(kMAmbientBrightness, ambientBrightness);
  m->Set<float>(kMPreflashBrightness, preflashBrightness);
  m->Set<u32>(kMCentreFlashBrightness, AESatU32(centreFlashBrightness));
}
