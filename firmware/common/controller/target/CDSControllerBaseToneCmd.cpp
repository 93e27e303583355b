// The host's tone-curve commands of a channel: the tone-curve filter's
// adaptation, its curve parameters and properties, and its histogram output;
// and the exposure's tile weights; the raw noise filter's strength and the
// multi-band noise filter's levels of a use case.
#include <string.h>

#include "common/Unaligned.h"
#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CDSControllerBaseFilters.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AE/CAENorrow.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/ToneCurve/CToneCurve.h"
#include "lumo/CLogger.h"

using namespace dscfilters;

namespace {
constexpr u32 kFailed = 0xFFFFFFFFu;
constexpr u32 kArg = 12;

u32 Result(int rc) { return rc == 0 ? 0 : kFailed; }
}  // namespace

u32 CDSControllerBase::ToneCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32*) {
  u8* const b = reinterpret_cast<u8*>(cmd);
  u32 const id = cmd->hdrCh.cmdID;
  unsigned long const ch = (unsigned long)record->channel;
  switch (id) {
    case CISP_CMD_NORROW_CH_TONE_CURVE_ADAPTATION_START: return Result(ToneCurveEnable(ch, true));
    case CISP_CMD_NORROW_CH_TONE_CURVE_ADAPTATION_STOP: return Result(ToneCurveEnable(ch, false));
    case CISP_CMD_CH_SQRT_TONECURVE_ENABLE:
      if (processingControl == nullptr) {
        LUMO_ERR("[%s] CH = %lu cmd %#x: no processing control", Name(), ch, id);
        return kFailed;
      }
      return Result(processingControl->SqrtToneCurveEnable(ch, b[kArg] != 0));
    case CISP_CMD_CH_TONE_CURVE_CUSTOM_BRACKETING_SET: {
      // Taken into a record of its own and not applied.
      u8 copy[8 + 520];
      memcpy(copy, b + 16, length >= 16 + sizeof copy ? sizeof copy : length - 16);
      return 0;
    }
    case CISP_CMD_NORROW_CH_TILE_WEIGHT_SET: {
      // Columns x rows weights from +24, row by row: a grid beyond the
      // exposure's 32 x 16 tiles or past the command's end is refused.
      u32 const columns = UnalignedLoad<u32>(b + 16), rows = UnalignedLoad<u32>(b + 20);
      if (columns == 0 || rows == 0 || columns > 32 || rows > 16 || length < 24 + columns * rows) {
        LUMO_ERR("[%s] CH = 0x%x: tile weights %u x %u in %u bytes refused\n", name, cmd->hdrCh.channel,
                 unsigned(columns), unsigned(rows), length);
        return kFailed;
      }
      CAENorrow* ae = AE(imageFlow, ch);
      return ae != nullptr ? Result(ae->TileWeightsSet(ch, columns, rows, b + 24, true)) : kFailed;
    }
    default: break;
  }
  CToneCurve* tc = ToneCurve(imageFlow, ch);
  if (tc == nullptr) {
    LUMO_ERR("[%s] CH = 0x%x CMD = %#04x: no tone-curve filter\n", name, cmd->hdrCh.channel, id);
    return kFailed;
  }
  switch (id) {
    case CISP_CMD_CH_HISTOGRAM_ENABLE: return Result(tc->HistogramOutputEnable(b[kArg] != 0));
    case CISP_CMD_NORROW_CH_TONE_CURVE_UPDATE_SUSPEND:
    case CISP_CMD_NORROW_CH_TONE_CURVE_UPDATE_RESUME: {
      // The tone curve locked (the lock byte, and the local tone mapping's
      // RGB tone curve holding it): nothing to do.
      if (record->toneCurveLockByte && record->ltmToneCurveFlag) return 0;
      bool const suspend = id == CISP_CMD_NORROW_CH_TONE_CURVE_UPDATE_SUSPEND;
      int const rc = suspend ? tc->UpdateSuspend(true) : tc->UpdateResume(true);
      if (rc == 0) record->toneCurveSuspended = suspend ? 1 : 0;
      return Result(rc);
    }
    case CISP_CMD_NORROW_CH_TONE_CURVE_PARAM_SET: {
      i16 p[TONE_CURVE_PARAM_COUNT];
      memcpy(p, b + kArg, sizeof p);
      return Result(tc->CurveParamSet(p));
    }
    case CISP_CMD_NORROW_CH_TONE_CURVE_PARAM_GET: {
      i16 p[TONE_CURVE_PARAM_COUNT] = {};
      int const rc = tc->CurveParamGet(p);
      memcpy(b + kArg, p, sizeof p);
      return Result(rc);
    }
    case CISP_CMD_NORROW_CH_HDRRATIO_CLIPSCORE_IIRSTRENGTH_SET:
      return Result(tc->PropertyWrite(0xA41, UnalignedLoad<u32>(b + kArg), -1));
    case CISP_CMD_NORROW_CH_HDRRATIO_HIGHLIGHTCLIP_DETECTION_SENSITIVITY_SET:
      return Result(tc->PropertyWrite(0xA42, UnalignedLoad<u32>(b + kArg), -1));
    case CISP_CMD_NORROW_CH_HDRRATIO_MANUAL_SET:
      return Result(tc->PropertyWrite(0xA51, UnalignedLoad<u32>(b + kArg), -1));
    default: return kFailed;
  }
}

// The bracket frames' tuning: up to 21 entries of 52 bytes from +16 and the
// pre-bracketing buffer pool type at +1108, to the frame history and to
// processing control.
u32 CDSControllerBase::BracketingTuningCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32, u32*) {
  u8* const b = reinterpret_cast<u8*>(cmd);
  unsigned long const ch = (unsigned long)record->channel;
  sCIspBracketingTuningInfo info;
  memset(&info, 0, sizeof info);
  info.count = b[12];
  if (info.count > 21) {
    LUMO_ERR("[%s] CH = %lu: %u bracket tuning entries refused (at most 21)\n", Name(), ch, unsigned(info.count));
    return kFailed;
  }
  info.present = 1;
  memcpy(info.entry, b + 16, sizeof info.entry);
  CLogger::Print("PreBracketing buffer pool type %u bracketCount %u\n", unsigned(UnalignedLoad<u32>(b + 1108)),
                 unsigned(info.count));
  // Each entry's fields as the entry names them: the two knobs (sharpness,
  // local contrast), the raw filter, the high-range and tone switches, the
  // focus-pixel switches, the multi-band mode and its ten strengths, the
  // metadata word and the tone flag.
  for (u32 i = 0; i < info.count; ++i) {
    sCIspBracketingTuningEntry const& e = info.entry[i];
    u8 const* n = e.nrStrength;
    CLogger::Print("tuning sh %d rnf %d lce %d hr %d t %d pdc %d fpc %d mbnr %d %d %d %d %d %d %d %d %d %d %d %d %d "
                   "bl %d ltm %d %d\n",
                   e.knob[0], e.rnfStrength, e.knob[1], e.hrEnable, e.toneType, e.pdcRawEn, e.fpcDataEn, e.mbnrMode,
                   n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], n[9], 0, 0, (int)e.metaWord, e.toneFlag, 0);
  }
  CFramevaultVodo* fv = imageFlow != nullptr ? imageFlow->FramevaultGet() : nullptr;
  if (fv == nullptr || processingControl == nullptr) {
    LUMO_ERR("[%s] CH = %lu: no frame history or processing control for the bracket tuning\n", Name(), ch);
    return kFailed;
  }
  int const rc = fv->BracketingTuningSet(ch, &info);
  return Result(rc | processingControl->BracketingTuningSet(ch, &info));
}

u32 CDSControllerBase::NoiseStrengthCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32, u32*) {
  u8* const b = reinterpret_cast<u8*>(cmd);
  u32 const id = cmd->hdrCh.cmdID;
  unsigned long const ch = (unsigned long)record->channel;
  if (processingControl == nullptr) {
    LUMO_ERR("[%s] CH = %lu cmd %#x: no processing control", Name(), ch, id);
    return kFailed;
  }
  u32 const useCase = UnalignedLoad<u32>(b + kArg);
  switch (id) {
    case CISP_CMD_CH_RNF_STRENGTH_SET: return Result(processingControl->RNFStrengthSet(ch, b[16], useCase));
    case CISP_CMD_CH_RNF_STRENGTH_GET: return Result(processingControl->RNFStrengthGet(ch, b + 16, useCase));
    case CISP_CMD_CH_MBNR_CONFIG: {
      // Levels 0-4: a byte pair each from +16, an enable each from +26.
      for (u8 level = 0; level < 5; ++level)
        if (b[26 + level] != 0) {
          int const rc = processingControl->MBNRConfig(ch, b[16 + 2 * level], b[17 + 2 * level], level, useCase);
          if (rc != 0) return kFailed;
        }
      return 0;
    }
    case CISP_CMD_CH_MBNR_ENABLE: {
      // Use case 0 is the preview, which has no multi-level filter: mode 1
      // falls back to 0 and the host reads the mode used back.
      u32 mode = UnalignedLoad<u32>(b + 16);
      bool const chroma = b[20] != 0;
      CLogger::Print("ch=%ld,mbnrMode=%d,useCase=%d,enChrom=%d\n", (long)ch, (int)mode, (int)useCase, (int)chroma);
      if (mode == 1 && useCase == 0) {
        LUMO_ERR("Multi-Level MBNR is not supported for preview!");
        mode = 0;
        UnalignedStore<u32>(b + 16, mode);
      } else if (mode == 1) {
        CImageFlowVuno* flow = static_cast<CImageFlowVuno*>(imageFlow);
        int const rc = flow != nullptr ? flow->RequestMBNRBuffers(ch, record->processingSize[0], record->processingSize[1]) : -1;
        if (rc != 0) return Result(rc);
      }
      return Result(processingControl->MBNREnable(ch, mode, chroma, useCase));
    }
    case CISP_CMD_CH_MBNR_CONFIG_GET: {
      // The three use cases' records at +12, +28 and +44.
      for (u32 u = 0; u < 3; ++u) {
        u8 rec[16];
        if (processingControl->MBNRConfigGet(ch, u, rec) != 0) return kFailed;
        memcpy(b + 12 + 16 * u, rec, sizeof rec);
      }
      return 0;
    }
    default: return kFailed;
  }
}

const CDSControllerBase::sChannelCmd CDSControllerBase::channelCmdsTone[] = {
    {CISP_CMD_CH_RNF_STRENGTH_SET, 17, &CDSControllerBase::NoiseStrengthCommand},
    {CISP_CMD_CH_RNF_STRENGTH_GET, 17, &CDSControllerBase::NoiseStrengthCommand},
    {CISP_CMD_CH_MBNR_CONFIG, 31, &CDSControllerBase::NoiseStrengthCommand},
    {CISP_CMD_CH_MBNR_CONFIG_GET, 60, &CDSControllerBase::NoiseStrengthCommand},
    {CISP_CMD_CH_MBNR_ENABLE, 21, &CDSControllerBase::NoiseStrengthCommand},
    {CISP_CMD_CH_BRACKETING_TUNING_SET, 1112, &CDSControllerBase::BracketingTuningCommand},
    {CISP_CMD_CH_HISTOGRAM_ENABLE, 13, &CDSControllerBase::ToneCommand},
    {CISP_CMD_CH_SQRT_TONECURVE_ENABLE, 13, &CDSControllerBase::ToneCommand},
    {CISP_CMD_CH_TONE_CURVE_CUSTOM_BRACKETING_SET, 24, &CDSControllerBase::ToneCommand},
    {CISP_CMD_NORROW_CH_TONE_CURVE_ADAPTATION_START, 12, &CDSControllerBase::ToneCommand},
    {CISP_CMD_NORROW_CH_TONE_CURVE_ADAPTATION_STOP, 12, &CDSControllerBase::ToneCommand},
    {CISP_CMD_NORROW_CH_TONE_CURVE_PARAM_SET, 22, &CDSControllerBase::ToneCommand},
    {CISP_CMD_NORROW_CH_TONE_CURVE_UPDATE_SUSPEND, 12, &CDSControllerBase::ToneCommand},
    {CISP_CMD_NORROW_CH_TONE_CURVE_UPDATE_RESUME, 12, &CDSControllerBase::ToneCommand},
    {CISP_CMD_NORROW_CH_TONE_CURVE_PARAM_GET, 22, &CDSControllerBase::ToneCommand},
    {CISP_CMD_NORROW_CH_HDRRATIO_CLIPSCORE_IIRSTRENGTH_SET, 16, &CDSControllerBase::ToneCommand},
    {CISP_CMD_NORROW_CH_HDRRATIO_HIGHLIGHTCLIP_DETECTION_SENSITIVITY_SET, 16, &CDSControllerBase::ToneCommand},
    {CISP_CMD_NORROW_CH_HDRRATIO_MANUAL_SET, 16, &CDSControllerBase::ToneCommand},
    {CISP_CMD_NORROW_CH_TILE_WEIGHT_SET, 24, &CDSControllerBase::ToneCommand},
};
const u32 CDSControllerBase::channelCmdsToneCount = sizeof channelCmdsTone / sizeof channelCmdsTone[0];
