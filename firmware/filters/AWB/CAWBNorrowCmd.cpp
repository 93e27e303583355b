// The white-balance filter's command set on its own task: the dispatcher
// that picks the channel and runs a command at once or at the next frame
// trigger, and the handlers that forward to the channel's core and keep the
// channel configuration the other channels' cores match their colour to.
#include <string.h>

#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "filters/AWB/CAWBNorrow.h"
#include "filters/AWB/CAWBNorrowState.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

namespace {

char const kSource[] = "CAWBNorrow";
// The argument record: channel (u64), run-now word (u32), a spare word,
// the command's arguments from byte 16.
enum : u32 { kRunNow = 8, kData = 16 };

template <typename T>
T At(u8 const* p, u32 off) {
  T v;
  memcpy(&v, p + off, sizeof v);
  return v;
}
template <typename T>
void Put(u8* p, u32 off, T v) {
  memcpy(p + off, &v, sizeof v);
}
template <typename T>
T const* Ptr(u8 const* p, u32 off) {
  return reinterpret_cast<T const*>(uintptr_t(At<u64>(p, off)));
}

// Gains travel as u32 but the core keeps u16: a larger value saturates
// instead of wrapping to a small gain.
u16 Gain16(u32 v) { return v > 0xFFFF ? 0xFFFF : u16(v); }

bool Refused(unsigned long id) { return id == 5 || (id >= 11 && id <= 18) || id == 23 || id >= 78; }

// Bytes of arguments each id reads (pointers as u64). Results need no
// check: a waiting sender's record always has the full room.
u32 ArgBytes(unsigned long id) {
  switch (id) {
    case 3:
    case 6: return 8;
    case 4: return 4;
    case 31:
    case 43:
    case 52:
    case 56:
    case 60:
    case 62:
    case 70:
    case 71: return 4;
    case 9:
    case 24: return 16;
    case 10: return 8;
    case 19: return 2;
    case 20: return 6;
    case 22: return sizeof(sAWBBracketingParams);
    case 28: return 8;
    case 29: return 8;
    case 30:
    case 67:
    case 73:
    case 75: return 8;
    case 33:
    case 37:
    case 38:
    case 39:
    case 44:
    case 57:
    case 65:
    case 72: return 16;
    case 34: return sizeof(sFEStatCSCConfig);
    case 35: return sizeof(sFEStatCSC2Config);
    case 36: return sizeof(sFEStatColorHistConfig);
    case 40: return 48;
    case 45: return 6;
    case 46: return 18;
    case 47:
    case 48: return 4;
    case 49: return 26;
    case 50: return 6;
    case 51:
    case 61:
    case 64:
    case 66: return 8;
    case 53: return 2;
    case 54: return 6;
    case 55: return 4;
    case 59:
    case 76: return 68;
    case 68: return 28;
    case 69: return 8;
    case 77: return 8;
    default: return 0;
  }
}

}  // namespace

void CAWBNorrow::RunDeferred(void* context, unsigned long id, unsigned long size, void const* data) {
  static_cast<CAWBNorrow*>(static_cast<CAMFBase*>(context))->CmdHandle(id, size, (u8*)data);
}

int CAWBNorrow::CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) {
  if ((long)id < 0 || args == nullptr || size < kData) return 0;
  u8* p = static_cast<u8*>(args);
  u64 const sent = At<u64>(p, 0);
  u64 ch = sent & 0x7FFFFFFF;
  if (ch > slots - 1) ch = slots - 1;
  Put<u64>(p, 0, ch);
  if (!Served(ch)) {
    LUMO_ERROR(DbgLevelGet(), "%s: command (%zu) send to wrong channel %zu, original %zu\n", Name(), size_t(id),
               size_t(ch), size_t(sent));
    p[kRunNow] = C3ACmdQueues::kRefused;
    return -1;
  }
  if (Refused(id)) {
    p[kRunNow] = C3ACmdQueues::kRefused;
    return -1;
  }
  if (At<u32>(p, kRunNow) != 0) {
    int rc = CmdHandle(id, size, p);
    if (rc != 0) p[kRunNow] = C3ACmdQueues::kRefused;
    return rc;
  }
  return queues.Serve(id, size, room, args, p + kRunNow, &CAWBNorrow::RunDeferred);
}

int CAWBNorrow::CmdHandle(unsigned long id, unsigned long size, u8* a) {
  if (size < kData || !a) return -1;
  u64 const ch = At<u64>(a, 0);
  if (!Served(ch) || Refused(id)) return -1;
  if (size - kData < ArgBytes(id)) {
    CLogger::Error("ERR: ", kSource, __LINE__, "%s: command %lu with %lu bytes of arguments, %u needed", Name(), id,
                   size - kData, ArgBytes(id));
    return -1;
  }
  sAWBChannelState* s = state[ch];
  CAWBAFEVodo* core = s->core;
  SensorConfigAWBParams& cfg = s->sensorConfig;
  u8* d = a + kData;
  switch (id) {
    case kCmdReset: core->MinimalReset(); return 0;
    case kCmdUpdateSuspend:
      core->Suspend(true);
      output[ch]->suspended = 1;
      return 0;
    case kCmdUpdateResume:
      core->Suspend(false);
      output[ch]->suspended = 0;
      return 0;
    case kCmdPropertyWrite: core->PropertyWrite(At<u32>(d, 0), At<u32>(d, 4)); return 0;
    case kCmdPropertyRead: {
      u32 v = At<u32>(d, 4);
      core->PropertyRead(At<u32>(d, 0), &v);
      Put<u32>(d, 4, v);
      return 0;
    }
    case kCmdManualCCTSet: core->SetManualCCT(At<u32>(d, 0), At<u32>(d, 4)); return 0;
    case kCmdCurrentCCTGet: Put<u32>(d, 0, core->GetCCT()); return 0;
    case kCmdManualCCTRangeGet: {
      u32 lo, hi;
      core->GetManualCCTRange(&lo, &hi);
      Put<u32>(d, 0, lo), Put<u32>(d, 4, hi);
      return 0;
    }
    case kCmdManualWBGainSet:
      core->SetManualWBGain(Gain16(At<u32>(d, 0)), Gain16(At<u32>(d, 4)), Gain16(At<u32>(d, 8)), At<u32>(d, 12));
      return 0;
    case kCmdManualColorCalGainSet: {
      // A value beyond u16 is out of the core's range: it falls back to unity
      // there rather than wrapping into it.
      u32 rg = At<u32>(d, 0), bg = At<u32>(d, 4);
      core->SetManualColorCalGain(rg > 0xFFFF ? 0 : u16(rg), bg > 0xFFFF ? 0 : u16(bg));
      return 0;
    }
    case kCmdPreflashRunsSet: s->preflashRuns[0] = d[0], s->preflashRuns[1] = d[1]; return 0;
    case kCmdGainsUnderFlashSet: memcpy(s->flashGains, d, sizeof s->flashGains); return 0;
    case kCmdGainBiasSet: return 0;
    case kCmdBracketingParamsSet: {
      sAWBBracketingParams p;
      memcpy(&p, d, sizeof p);
      if (StateGet(ch) != AWBBracketing && p.framesLeft != 0) {
        s->bracketing = p;
        Post(s, AWBEvBracketingStart);
      }
      return 0;
    }
    case kCmdManual2ndGainSet: {
      u32 const g[3] = {At<u32>(d, 4), At<u32>(d, 8), At<u32>(d, 12)};
      core->SetManual2ndGain(At<u32>(d, 0) != 0, g);
      return 0;
    }
    case kCmdCurrent2ndGainGet: {
      u32 g[3];
      core->Get2ndGain(g);
      memcpy(d, g, sizeof g);
      return 0;
    }
    case kCmdHRUpdateSuspend: s->hrUpdateSuspended = 1; return 0;
    case kCmdHRUpdateResume: s->hrUpdateSuspended = 0; return 0;
    case kCmdHRParamSet: return 0;
    case kCmdMultiCamSessionSet:
      // One id per channel slot; 255 = in no session.
      for (u32 k = 0; k < kSlotsMax; k++)
        if (Served(k)) state[k]->sessionId = d[k];
      return 0;
    case kCmdSensorCalBiasSet:
      core->SensorCalBiasSet(At<u16>(d, 0), At<u16>(d, 2), At<u16>(d, 4), At<u16>(d, 6));
      memcpy(cfg.bias, d, sizeof cfg.bias);
      return 0;
    case kCmdSchemeSet: core->SetScheme(eAWBScheme(At<u32>(d, 0))); return 0;
    case kCmdSchemeGet: Put<u32>(d, 0, u32(core->GetScheme())); return 0;
    case kCmdHistogramWeightSet: {
      u8 const n = d[0];
      auto const* e = Ptr<sCIspCmdNorrowChAWBHistogramWeightEntry>(d, 8);
      if (e == nullptr || n > CAWBAFE::kLuxNodes) return -1;
      // The core takes the lux nodes and the maps apart.
      u16 lux[CAWBAFE::kLuxNodes];
      auto* maps = static_cast<u8(*)[CAWBAFE::kBins * CAWBAFE::kBins]>(
          _lumoMalloc(CAWBAFE::kLuxNodes * CAWBAFE::kBins * CAWBAFE::kBins));
      if (maps == nullptr) return -1;
      for (u32 i = 0; i < n; ++i) {
        memcpy(&lux[i], &e[i].lux, sizeof lux[i]);
        memcpy(maps[i], e[i].weights, sizeof maps[i]);
      }
      int rc = core->SetHistogramWeight(n, lux, maps);
      _lumoFree(maps);
      return rc;
    }
    case kCmdCSCConfigUpdate: {
      sFEStatCSCConfig c;
      memcpy(&c, d, sizeof c);
      int rc = core->UpdateCSCConfig(&c);
      memcpy(cfg.color.csc, d, sizeof cfg.color.csc);
      cfg.color.x0 = At<i16>(d, 38), cfg.color.y0 = At<i16>(d, 40);
      return rc;
    }
    case kCmdCSC2ConfigUpdate: return 0;
    case kCmdColorHistConfigUpdate: {
      sFEStatColorHistConfig c;
      memcpy(&c, d, sizeof c);
      int rc = core->UpdateColorHistConfig(&c);
      cfg.color.scaleX = At<u32>(d, 48), cfg.color.scaleY = At<u32>(d, 56);
      return rc;
    }
    case kCmdProjectionPointSet:
    case kCmdDaylightProjectionPointSet:
    case kCmdSnowSceneProjectionPointSet: {
      u32 const n = At<u32>(d, 0);
      auto const* pts = Ptr<sAWBPoint>(d, 8);
      if (pts == nullptr && n != 0) return -1;
      if (id == kCmdSnowSceneProjectionPointSet) {
        core->SetSnowSceneProjectionPoint(n, pts);
        return 0;
      }
      if (id == kCmdDaylightProjectionPointSet) return core->SetDaylightProjectionPoint(n, pts);
      int rc = core->SetProjectionPoint(n, pts);
      if (n <= kConfigProjectionPoints) memcpy(cfg.color.proj, pts, n * sizeof(sAWBPoint));
      return rc;
    }
    case kCmdHistogramXToCCTLutSet: {
      u32 const n = At<u32>(d, 0);
      auto const* rows = Ptr<sAWBXToCCTEntry>(d, 8);
      if (rows == nullptr) return -1;
      int rc = core->SetHistogramXToCCTLut(n, rows);
      if (n <= kConfigXToCCTRows) memcpy(cfg.color.x2cct, rows, n * sizeof(sAWBXToCCTEntry));
      return rc;
    }
    case kCmdCCM2DCoefficientSet: {
      i16 t[6][9];
      for (u32 k = 0; k < 6; ++k) {
        i16 const* p = Ptr<i16>(d, 8 * k);
        if (p == nullptr) return -1;
        memcpy(t[k], p, sizeof t[k]);
      }
      core->SetCCM2DCoefficient(t);
      memcpy(cfg.color.terms, t, sizeof cfg.color.terms);
      return 0;
    }
    case kCmdPreCCMGainGet: {
      u32 g[3];
      core->GetPreCCMGain(g);
      memcpy(d, g, sizeof g);
      return 0;
    }
    case kCmdCCMGet: {
      int m[9];
      core->GetCCM(m);
      memcpy(d, m, sizeof m);
      return 0;
    }
    case kCmdTemporalCoherenceFilterSet: core->SetTemporalCoherenceFilter(At<u32>(d, 0) != 0); return 0;
    case kCmdPostTintParamSet: {
      auto const* e = Ptr<i16[4]>(d, 8);
      if (e == nullptr) return -1;
      return core->SetPostTintParam(At<u32>(d, 0), e);
    }
    case kCmdMixLightingXLocSet: {
      u16 v[3];
      memcpy(v, d, sizeof v);
      core->SetMixLightingXLoc(v);
      return 0;
    }
    case kCmdMixLightingCCMSet: {
      i16 v[9];
      memcpy(v, d, sizeof v);
      core->SetMixLightingCCM(v);
      return 0;
    }
    case kCmdTileStatsYThresholdSet:
    case kCmdRatioSpace2ndGainThresholdSet: {
      u16 v[2];
      memcpy(v, d, sizeof v);
      if (id == kCmdTileStatsYThresholdSet)
        core->SetTileStatsYThreshold(v);
      else
        core->SetRatioSpace2ndGainThreshold(v);
      return 0;
    }
    case kCmdHistogramTrimFilterVSet: {
      u16 v[13];
      memcpy(v, d, sizeof v);
      core->SetHistogramTrimFilterV(v);
      return 0;
    }
    case kCmdHistogramTrimFilterHSet: {
      u16 v[3];
      memcpy(v, d, sizeof v);
      core->SetHistogramTrimFilterH(v);
      return 0;
    }
    case kCmdHistogramTrimScaleProfileSet: {
      u16 const* p = Ptr<u16>(d, 0);
      if (p == nullptr) return -1;
      u16 v[32];
      memcpy(v, p, sizeof v);
      core->SetHistogramTrimScaleProfile(v);
      return 0;
    }
    case kCmdSensorClockFreqSet: core->SetSensorClockFreq(At<u32>(d, 0)); return 0;
    case kCmdCCMLuxClipSet:
      core->SetCCMLuxClip(At<u16>(d, 0));
      cfg.color.luxClip = At<u16>(d, 0);
      return 0;
    case kCmdCCMDesatThresholdSet: core->SetCCMDesatThreshold(At<u16>(d, 0), At<u16>(d, 2), At<u16>(d, 4)); return 0;
    case kCmdPFMixThresholdSet: core->SetPFMixThreshold(At<u16>(d, 0), At<u16>(d, 2)); return 0;
    case kCmdFDAWBEnableSet: core->SetFDAWBEnable(At<u32>(d, 0) != 0); return 0;
    case kCmdSkinToWhiteLutSet: {
      auto const* rows = Ptr<u16[4]>(d, 8);
      if (rows == nullptr) return -1;
      core->SetSkinToWhiteLut(At<u32>(d, 0), rows);
      return 0;
    }
    case kCmdCalibrationMatrixGet: {
      u32 c1 = 0, c2 = 0;
      int m1[9] = {}, m2[9] = {};
      if (!core->GetCalibrationMatrix(&c1, &c2, m1, m2)) return -1;
      Put<u32>(d, 0, c1), Put<u32>(d, 4, c2);
      memcpy(d + 8, m1, sizeof m1);
      memcpy(d + 44, m2, sizeof m2);
      return 0;
    }
    case kCmdLowLightWPBlendingSet:
    case kCmdCCMStrengthTuningTableSet: {
      u32 n = At<u32>(d, 0), x[8], y[8];
      memcpy(x, d + 4, sizeof x);
      memcpy(y, d + 36, sizeof y);
      return id == kCmdLowLightWPBlendingSet ? core->SetLowLightWPBlending(n, x, y)
                                             : core->SetCCMStrengthTuningTable(n, x, y);
    }
    case kCmdUnlockWPEnableSet: core->SetUnlockWPEnable(At<u32>(d, 0) != 0); return 0;
    case kCmdFlashProjectionConfigSet: {
      auto const* e = Ptr<sCIspCmdNorrowChAWBFlashProjectionConfigSetEntry>(d, 0);
      if (e == nullptr) return -1;
      core->SetFlashProjectionConfig(e);
      return 0;
    }
    case kCmdRgbColorspaceSet: return core->SetRgbColorspace(eAWBColorspace(At<u32>(d, 0)));
    case kCmdRgbColorspaceGet: Put<u32>(d, 0, u32(core->GetRgbColorspace())); return 0;
    case kCmdSlaveCameraColorMatchingModelSet: {
      auto const* m = Ptr<sCIspCmdNorrowChAWBSlaveCameraColorMatchingModelSetEntry>(d, 0);
      return m ? core->SetSlaveCameraColorMatchingModel(m) : -1;
    }
    case kCmdSlaveCameraListColorMatchingModelSet: return 0;
    case kCmdSlaveCameraColorConfigSet: {
      auto const* c = Ptr<sSlaveCameraColorConfig>(d, 0);
      return c ? core->SetSlaveCameraColorConfig(c) : -1;
    }
    case kCmdSensorCalBiasChannelSet: {
      int rc = 0;
      for (u32 k = 0; k < slots; ++k)
        if (Served(k))
          rc |= state[k]->core->SensorCalBiasChannelSet(u32(ch), At<u16>(d, 0), At<u16>(d, 2), At<u16>(d, 4),
                                                        At<u16>(d, 6));
      return rc;
    }
    case kCmdFlickerDetectionResultSet: {
      int const chroma[2] = {At<i32>(d, 4), At<i32>(d, 8)};
      core->SetFlickerDetectionResult(At<u32>(d, 0), chroma, At<i32>(d, 12));
      return 0;
    }
    case kCmdSetFileVersionUpdate: {
      u32 const va = At<u32>(d, 0), vb = At<u32>(d, 4);
      cfg.fileVersion[0] = va, cfg.fileVersion[1] = vb;
      for (u32 k = 0; k < slots; ++k)
        if (Served(k)) state[k]->core->SetFileVersionUpdate(u8(ch), va, vb);
      return 0;
    }
    case kCmdSpatialCCMEnableSet: core->SetSpatialCCMEnable(At<u32>(d, 0) != 0); return 0;
    case kCmdFlickerAWBEnableSet: core->SetFlickerAWBEnable(At<u32>(d, 0) != 0); return 0;
    case kCmdMultiSensorColorCalAbsSet: {
      u16 v[4];
      memcpy(v, d, sizeof v);
      memcpy(cfg.absolute, v, sizeof cfg.absolute);
      return core->MultiSensorColorCalAbsSet(u32(ch), v);
    }
    case kCmdStableGet: {
      bool st = false;
      core->GetStability(&st);
      d[0] = st ? 1 : 0;
      return 0;
    }
    case kCmdSensorCalIdealChannelSet: {
      u16 v[4];
      memcpy(v, d, sizeof v);
      memcpy(cfg.ideal, v, sizeof cfg.ideal);
      int rc = 0;
      for (u32 k = 0; k < slots; ++k)
        if (Served(k)) rc |= state[k]->core->SensorCalIdealChannelSet(u32(ch), v);
      return rc;
    }
    case kCmdCCMDesatForSkinEnableSet: core->SetCCMDesatForSkinEnable(At<u32>(d, 0) != 0, At<u16>(d, 4)); return 0;
    default: return -1;
  }
}
