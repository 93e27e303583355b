// The 3A filters' starting values and limits at channel set-up and
// configuration select: exposure bounds per context, frame-rate limits,
// default convergence, lens shading, tone curve, AWB calibration, focus; the
// host's 3A on/off switches and its focus requests.
#include <string.h>

#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CDSControllerBaseFilters.h"
#include "common/controller/target/CDSControllerBaseLimits.h"
#include "common/controller/target/CIspPlatform.h"
#include "bases/CSensorTuningParam.h"
#include "common/framework/CRPCClient.h"
#include "common/misc/IspUtilities.h"
#include "filters/AE/CAENorrow.h"
#include "filters/AF/CAFNorrow.h"
#include "filters/AWB/CAWBNorrow.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/FD/CFaceDetection.h"
#include "filters/IC/CICBase.h"
#include "filters/LSC/CLSC2.h"
#include "filters/LTM/CLTMVodo.h"
#include "filters/ToneCurve/CToneCurve.h"
#include "lumo/CLogger.h"
#include "lumo/CTimeProfiler.h"
#include "lumo/rtxc/CEnvironment.h"
#include "rtxcapi.h"
#include "service/CCameraServices.h"

using namespace dscfilters;

namespace dscfilters {

// Gives null until the tuning service exists, so the callers here test the result and otherwise
// keep built-in values, pass null or fail.
CSensorTuningParam* Tuning(unsigned long channel) {
  return CTuningParamService::instance != nullptr ? CTuningParamService::instance->TuningParamsByChannel((u32)channel)
                                                   : nullptr;
}

CAlgoControl* AlgoControlOf(CImageFlow* flow) { return flow != nullptr ? flow->AlgoControlGet() : nullptr; }

// One rate feeds two settings: the filter's detection frequency and the control's process
// frequency. Both are written or neither is, because a missing descriptor, filter or control ends
// the call before the first write.
void FaceDetectionFrequencySet(CImageFlow* flow, CAlgoControlBEFDProc* control, unsigned long ch, u16 rate) {
  auto const* d = Descr(flow, ch);
  if (d == nullptr || d->hFDProc == nullptr || control == nullptr) return;
  d->hFDProc->SetDetectionFreq(dsclimits::FaceDetectionFrequency(rate), true);
  control->SetProcessFreq(ch, dsclimits::FaceDetectionProcessFrequency(rate));
}

// The event goes to the local profiler as a name and to the host as a number. An event without a
// name is profiled as UNKNOWN_EVENT, so only the host trace still tells such events apart. Either
// receiver may be absent without affecting the other.
void MarkEvent(unsigned int event) {
  if (CTimeProfiler::instance != nullptr) {
    char const* name = GetString_eKTraceEventLog(event);
    CTimeProfiler::instance->Profiling(name != nullptr ? name : "UNKNOWN_EVENT");
  }
  if (CRPCClient::instance != nullptr) CRPCClient::instance->TracePost2Host(8, 8, event, (u32)KS_inqtask(), 0, 0);
}

}  // namespace dscfilters

namespace {

// The colour calibration of the camera module as the hardware information
// carries it: the relative gains in the sensor description halves, the
// absolute calibration (present byte, four values, dual mode and the second
// to fourth pairs) in the record's last 22 reserved bytes.
struct sModuleColorCal {
  u16 relative[4];
  u8 absPresent;
  u16 abs[4];
  // Selects the pairs in use. At 0 there are none; at any other value pair2 replaces the high pair
  // of abs, and at 2 pair3 also replaces the low pair.
  u8 dualMode;
  u16 pair2[2], pair3[2], pair4[2];
};

sModuleColorCal ModuleColorCal(sCICHwInfo const& hw) {
  sModuleColorCal m{};
  memcpy(m.relative, hw.sensorDescHalf2, sizeof hw.sensorDescHalf2);
  m.relative[3] = hw.sensorDescHalf3;
  // The layout is packed: one byte, eight bytes, one byte, then three times four, 22 in all. The
  // 16-bit values from p + 1 and those from p + 10 cannot both be on even addresses, so they are
  // copied bytewise and not read through a u16 pointer.
  u8 const* p = hw.reserved3;
  m.absPresent = p[0];
  memcpy(m.abs, p + 1, 8);
  m.dualMode = p[9];
  memcpy(m.pair2, p + 10, 4);
  memcpy(m.pair3, p + 14, 4);
  memcpy(m.pair4, p + 18, 4);
  return m;
}

int HwInfo(CImageFlow* flow, unsigned long ch, sCICHwInfo* hw) {
  // Cleared first because some callers ignore the result. Without an IC filter they then see a
  // record with no absolute calibration and no dual mode instead of stack contents.
  memset(hw, 0, sizeof *hw);
  CICBase* ic = IC(flow, ch);
  return ic != nullptr ? ic->HwInfoGet(ch, hw, false) : -1;
}

}  // namespace

// ---- exposure limits ----

u32 CDSControllerBase::GetAEMaxGain(sDSCChannelInfo* record, u32 configuration) {
  // This cap stands when the channel has no tuning or when MaxGainCap leaves the value alone.
  u16 gain = 4096;
  if (CSensorTuningParam* t = Tuning(record->channel)) t->MaxGainCap((u16)configuration, &gain);
  return gain;
}

// The two exposure arguments are frame lengths in lines, the shortest and the longest the AE may
// use. They land in the virtual frame heights, while minEIT is in sensor clocks. The gain argument
// sets only maxHighAGC; maxAGC is the same for every context.
static void EITFill(sEITParams* p, u32 cfg, sCICConfigurationGet const& info, u32 minExposure, u32 maxExposure,
                    u32 maxGain) {
  // Fields that are not assigned below must reach the AE as zero. AEConfigure reuses one structure
  // for all contexts, so without this a value could leak from one context into the next.
  memset(p, 0, sizeof *p);
  p->configuration = cfg;
  p->virtFrmWidth = info.lineLength;
  p->virtFrmHeight = minExposure;
  p->maxVirtFrmHeight = maxExposure;
  // The least exposure of the configuration (sensor clocks): the AE never
  // asks for less than the sensor can integrate.
  p->minEIT = info.minExposure;
  p->virtFrmOffsetX = 4;
  p->virtFrmOffsetY = 3;
  p->maxAGC = 0x800;
  p->maxHighAGC = maxGain;
  p->sensorClockHz = info.pixelClock;
  p->binningFactor = 256;
  p->maxFrameRate = info.nativeFrameRate;
  p->minFrameRate = info.minFrameRate;
  p->words60[0] = info.descriptorWord0;
  p->words60[1] = info.descriptorWord1;
  p->flags48[0] = info.hdr;
  p->flags48[1] = info.nonQuad;
  p->word56 = (u16)info.width;
}

// Sets context 0 first, from the configuration passed in, then the exposure tables, then contexts
// 1 to 4, and last the context switching. Filter errors are gathered in rc and do not stop the
// later steps.
int CDSControllerBase::AEConfigure(sDSCChannelInfo* record, u32 cfg, sCICConfigurationGet const* info) {
  unsigned long ch = record->channel;
  CAENorrow* ae = AE(imageFlow, ch);
  int rc = 0;
  record->aeMaximumGain = GetAEMaxGain(record, record->currentConfiguration);
  u32 t = info->frameLength;
  sEITParams p;
  // The host's requested rate outlives a configuration select: its frame
  // length is the AE's shortest frame in the new mode too.
  u32 const held = RequestedFrameTime(record, *info);
  // With a frame length of 3000 lines and no request, the limits are 3000 and 6000. A request
  // worth 4000 lines gives 4000 and 6000, and one worth 7000 gives 7000 for both, so the longest
  // is never below the shortest.
  u32 const shortest = held > t ? held : t;
  EITFill(&p, cfg, *info, shortest, shortest > 2 * t ? shortest : 2 * t, record->aeMaximumGain);
  // The record keeps the limits without the host's request. AERequestedFrameRateSet starts again
  // from these, which is how a later, faster request can shorten the frames again.
  record->shortestFrameTime = t;
  record->longestFrameTime = 2 * t;
  if (ae != nullptr) {
    rc |= ae->EITBoundariesSet(ch, 0, &p, true);
    rc |= ae->EITBoundariesUpdate(ch, 0, true);
  }
  u32 bootArg5 = 0;
  // A boot argument that could not be read counts as 0.
  if (CEnvironment::instance != nullptr && CEnvironment::instance->BootArg(5, &bootArg5) != 0) bootArg5 = 0;
  if (ae != nullptr)
    for (u32 type = 0; type <= 14; ++type) {
      // Only type 4 can take a table from the record. The other types, and type 4 without a table,
      // are set with a count of 0 and no entries.
      if (type == 4 && record->aeExposureTablePresent) {
        sCAEExpGainEntry entries[16];
        // The count is cut to the size of the local array, so entries past the sixteenth are
        // dropped.
        u16 n = record->aeExposureTableCount > 16 ? 16 : record->aeExposureTableCount;
        for (u16 i = 0; i < n; ++i) {
          entries[i].exposure = record->aeExposureTable[i].exposure;
          entries[i].gain = record->aeExposureTable[i].gain;
        }
        rc |= ae->ExpGainTableSet(ch, type, n, entries, 0, true);
      } else {
        rc |= ae->ExpGainTableSet(ch, type, 0, nullptr, 0, true);
      }
    }
  if (info->nativeFrameRate > 0x7800 && ae != nullptr) rc |= ae->PropertyWrite(ch, 0x108, 14, -1);
  record->contextSwitchMode = (record->sensorModel == 0x164 && record->aeFrameLengthWord != 0xFFFF &&
                               bootArg5 == 0 && record->currentConfiguration == 0)
                                  ? 1
                                  : 0;
  CICBase* ic = IC(imageFlow, ch);
  // The value 0xFFFF means that contexts 1 to 4 are not set up at all, and context switching is
  // then turned off in both the filter and the record.
  if (record->aeFrameLengthWord != 0xFFFF) {
    // A running maximum over the loop: a context's gain limit includes the caps of the contexts
    // before it, so the order of the contexts matters.
    u32 maximum = record->aeMaximumGain;
    for (u32 c = 1; c <= 4; ++c) {
      // Cleared in each round, so without an IC filter the cap comes out as 0 and neither the
      // maximum gain nor the largest sizes are raised by old data.
      sCICConfigurationGet ci{};
      if (ic != nullptr) rc |= ic->ConfigurationGet(ch, cfg, c, &ci);
      // The product is formed in 64 bits so that it cannot wrap before the clamp. With a maximum
      // gain of 4096, a descriptor word of 128 gives 4096 * 2 = 8192, and one of 320 gives 4096 *
      // 5 = 20480, which is cut to 16384.
      u64 cap = (u64)record->aeMaximumGain * (ci.descriptorWord1 >> 6);
      record->gainCap = cap > 16384 ? 16384 : (u32)cap;
      if (record->gainCap > maximum) maximum = record->gainCap;
      // The largest sizes grow over the contexts and over repeated calls; nothing in this function
      // lowers them.
      if (ci.width > record->largestWidth) record->largestWidth = ci.width;
      if (ci.height > record->largestHeight) record->largestHeight = ci.height;
      u32 tc = ci.frameLength;
      // Context 2 may stretch its own frame length to double, context 3 is held to exactly its
      // own, and contexts 1 and 4 use the frame length of context 0. With t = 3000 and tc = 1500
      // the ranges are 1500 to 3000, 1500 to 1500, and 3000 to 6000. Contexts 2 and 3 also get
      // twice the gain.
      if (c == 2) EITFill(&p, cfg, ci, tc, 2 * tc, 2 * maximum);
      else if (c == 3) EITFill(&p, cfg, ci, tc, tc, 2 * maximum);
      else EITFill(&p, cfg, ci, t, 2 * t, maximum);
      if (ae != nullptr) rc |= ae->EITBoundariesSet(ch, c, &p, true);
    }
    if (ae != nullptr) rc |= ae->ContextSwitchConfig(ch, record->contextSwitchMode, true);
  } else {
    if (ae != nullptr) rc |= ae->ContextSwitchConfig(ch, 0, true);
    record->contextSwitchMode = 0;
  }
  if (record->sensorModel != 0x149 && ae != nullptr) rc |= ae->ContextSwitchConfig(ch, 0, true);
  return rc;
}

// A maximum rate sets the shortest frame and a minimum rate the longest. Only that one limit is
// stored; the other is moved just for this call to the AE if the two would cross. The record is
// updated even when the AE is missing and the result is -1.
int CDSControllerBase::AEMinMaxFrameRateSet(sDSCChannelInfo* record, u16 rate, bool maximum) {
  unsigned long ch = record->channel;
  sCICConfigurationGet const& info = record->configurationInformation;
  CAENorrow* ae = AE(imageFlow, ch);
  // Read for the current frame width, which is handed back unchanged below because
  // VirtualFrameSizeSet takes width and heights together.
  sAEControlParam control{};
  int rc = ae != nullptr ? ae->ControlParamGet(ch, &control) : -1;
  u32 l = dsclimits::LineRate(info.pixelClock, info.lineLength, record->sensorModel, record->currentConfiguration);
  u32 t = dsclimits::FrameTimeForRate(l, rate, info.nativeFrameRate, info.minFrameRate);
  // This sensor model ignores the requested rate and stays at the frame length of its
  // configuration.
  if (record->sensorModel == 0x1190) t = info.frameLength;
  u32 shortest, longest;
  if (maximum) {
    record->shortestFrameTime = t;
    shortest = t;
    // If the record holds 6000 as longest and the new shortest is 7000, the AE gets 7000 for both
    // while the record still says 6000. A later, higher maximum rate therefore finds the old
    // longest frame again.
    longest = t > record->longestFrameTime ? t : record->longestFrameTime;
  } else {
    record->longestFrameTime = t;
    shortest = record->shortestFrameTime < t ? record->shortestFrameTime : t;
    longest = t;
  }
  // Capture holds the frames to the requested rate's length whatever the
  // AE writes, so the AE may expose through all of it.
  u32 const held = RequestedFrameTime(record, info);
  if (shortest < held) shortest = held;
  if (longest < shortest) longest = shortest;
  if (ae != nullptr) rc |= ae->VirtualFrameSizeSet(ch, control.virtFrmWidth, shortest, longest, info.sensorValue, true);
  return rc;
}

// The frame length (lines) of the requested rate in a configuration, within
// its rates as the AE's own limits are; 0 without a request.
u32 CDSControllerBase::RequestedFrameTime(sDSCChannelInfo const* record, sCICConfigurationGet const& info) const {
  // The callers take the larger of this and their own shortest frame, so 0 has no effect on the
  // limits.
  if (record->requestedFrameRate == 0) return 0;
  u32 l = dsclimits::LineRate(info.pixelClock, info.lineLength, record->sensorModel, record->currentConfiguration);
  return dsclimits::FrameTimeForRate(l, record->requestedFrameRate, info.nativeFrameRate, info.minFrameRate);
}

// The AE's frame limits again with the new request: its shortest frame at
// least the request's, its longest at least that (a faster request gives
// the AE its own limits back).
int CDSControllerBase::AERequestedFrameRateSet(sDSCChannelInfo* record, u16 rate) {
  // Stored before the AE is looked up, so a request made without an AE filter is not lost:
  // AEConfigure applies it when it next runs.
  record->requestedFrameRate = rate;
  unsigned long ch = record->channel;
  CAENorrow* ae = AE(imageFlow, ch);
  if (ae == nullptr) return 0;
  sAEControlParam control{};
  int rc = ae->ControlParamGet(ch, &control);
  sCICConfigurationGet const& info = record->configurationInformation;
  // Local copies, so that the request never enters the stored limits. With 3000 and 6000 on
  // record, a request worth 7000 lines sends 7000 for both, and a following one worth 3000 sends
  // 3000 and 6000 again.
  u32 shortest = record->shortestFrameTime, longest = record->longestFrameTime;
  u32 const held = RequestedFrameTime(record, info);
  if (shortest < held) shortest = held;
  if (longest < shortest) longest = shortest;
  return rc | ae->VirtualFrameSizeSet(ch, control.virtFrmWidth, shortest, longest, info.sensorValue, true);
}

// Reads the limits from the AE and not from the record, so the effect of the host's request is
// included. The shortest frame gives the maximum rate, the longest the minimum. A result of 0
// means there is no AE or it did not answer.
u32 CDSControllerBase::AEMinMaxFrameRateGet(sDSCChannelInfo* record, bool maximum) {
  unsigned long ch = record->channel;
  sAEControlParam control{};
  CAENorrow* ae = AE(imageFlow, ch);
  if (ae == nullptr || ae->ControlParamGet(ch, &control) != 0) return 0;
  sCICConfigurationGet const& info = record->configurationInformation;
  return dsclimits::FrameRateForTime(info.frameLength, record->frameRate[0],
                                     maximum ? control.virtFrmHeight : control.maxVirtFrmHeight);
}

// ---- 3A on and off ----

int CDSControllerBase::AEEnable(unsigned long ch, bool on) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr) return -1;
  // The wanted state is kept even without an AE filter; AFOneShot reads it. What the filter
  // returns on start or stop is not passed on.
  r->aeRunning = on;
  if (CAENorrow* ae = AE(imageFlow, ch)) {
    if (on) ae->ChannelStart(ch);
    else ae->ChannelStop(ch, -1);
  }
  return 0;
}

int CDSControllerBase::AWBEnable(unsigned long ch, bool on) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr) return -1;
  // Recorded before the filter is looked up. A missing filter still counts as success, whereas a
  // filter that is present decides the result.
  r->awbRunning = on;
  CAWBNorrow* awb = AWB(imageFlow, ch);
  if (awb == nullptr) return 0;
  return on ? awb->ChannelStart(ch) : awb->ChannelStop(ch, -1);
}

int CDSControllerBase::ToneCurveEnable(unsigned long ch, bool on) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr) return -1;
  // LTMRGBToneCurveEnable reads this state to decide whether there is a running curve to hand
  // over, so it is stored even if the filter call below fails.
  r->toneCurveRunning = on;
  // The flag names the one filter that applies the curve: the tone curve filter when it is clear,
  // the LTM when it is set. The other one is left untouched.
  if (!r->ltmToneCurveFlag) {
    CToneCurve* tc = ToneCurve(imageFlow, ch);
    if (tc == nullptr) return -1;
    return on ? tc->UpdateResume(true) : tc->UpdateSuspend(true);
  }
  CLTMVodo* ltm = LTM(imageFlow, ch);
  if (ltm == nullptr) return -1;
  return on ? ltm->StartRGBToneCurve() : ltm->StopRGBToneCurve();
}

// Moves the curve between the tone curve filter and the LTM. The LTM and the algorithm control are
// told of the change in every case, but the curve itself is handed over only if it was active.
int CDSControllerBase::LTMRGBToneCurveEnable(unsigned long ch, bool on) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  CLTMVodo* ltm = LTM(imageFlow, ch);
  if (r == nullptr || ltm == nullptr) return -1;
  CToneCurve* tc = ToneCurve(imageFlow, ch);
  int rc = ltm->EnableRGBToneCurve(on);
  if (CAlgoControl* ac = AlgoControlOf(imageFlow))
    rc |= ac->LTMRGBToneCurveEnable(ch, on);
  // A curve that the host switched off or that is suspended must not be woken by the change of
  // filter.
  bool curveActive = r->toneCurveRunning && !r->toneCurveSuspended && tc != nullptr;
  if (on) {
    if (curveActive) {
      // The tone curve filter is suspended before the LTM starts, so that the two are not both
      // asked to apply the curve.
      rc |= tc->UpdateSuspend(true);
      rc |= ltm->StartRGBToneCurve();
    }
  } else {
    if (curveActive) rc |= tc->UpdateResume(true);
    // The LTM is stopped whether or not the curve was active, while the tone curve filter resumes
    // only in the active case.
    rc |= ltm->StopRGBToneCurve();
  }
  return rc;
}

// ---- focus ----

int CDSControllerBase::AFEnable(unsigned long, bool) { return 0; }

int CDSControllerBase::AFOneShot(unsigned long ch) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr) return -1;
  int rc = 0;
  // A stopped AE is reported as 1 whatever aeSuspended holds; only a running AE passes its real
  // flag. This goes to the IC filter before the focus run begins, and it has already happened when
  // a missing AF filter makes the call return -1.
  if (CICBase* ic = IC(imageFlow, ch)) rc |= ic->HighFPSAFRestoreAEEnable(ch, r->aeRunning ? r->aeSuspended : 1);
  CAFNorrow* af = AF(imageFlow, ch);
  return af != nullptr ? rc | af->OneShot(ch, true) : -1;
}

// This and the focus calls after it hand the request straight to the channel's AF filter and
// return its result. Without that filter they fail with -1, unlike the AWB switch, which then
// reports success.
int CDSControllerBase::AFPeakTrackingEnable(unsigned long ch, bool on) {
  CAFNorrow* af = AF(imageFlow, ch);
  return af != nullptr ? af->PeakTrackingEnable(ch, on, true) : -1;
}
int CDSControllerBase::AFPeakTrackingStart(unsigned long ch, u32 a, u32 b) {
  CAFNorrow* af = AF(imageFlow, ch);
  return af != nullptr ? af->PeakTrackingStart(ch, a, b, true) : -1;
}
int CDSControllerBase::AFFocusModeSet(unsigned long ch, u32 mode) {
  CAFNorrow* af = AF(imageFlow, ch);
  return af != nullptr ? af->FocusModeSet(ch, mode, true) : -1;
}
int CDSControllerBase::AFFocusModeGet(unsigned long ch, u32* mode) {
  CAFNorrow* af = AF(imageFlow, ch);
  return af != nullptr ? af->FocusModeGet(ch, mode, true) : -1;
}
int CDSControllerBase::AFMatrixModeConfigSet(unsigned long ch, void const* cfg) {
  CAFNorrow* af = AF(imageFlow, ch);
  return af != nullptr ? af->MatrixModeConfigSet(ch, cfg, true) : -1;
}
int CDSControllerBase::AFMatrixModeConfigGet(unsigned long ch, void* cfg) {
  CAFNorrow* af = AF(imageFlow, ch);
  return af != nullptr ? af->MatrixModeConfigGet(ch, cfg, true) : -1;
}
int CDSControllerBase::AFMatrixModeDebugGet(unsigned long ch, void* dbg) {
  CAFNorrow* af = AF(imageFlow, ch);
  return af != nullptr ? af->MatrixModeDebugGet(ch, dbg, true) : -1;
}
int CDSControllerBase::AFOverrideFocusPos(unsigned long ch, u32 position) {
  CAFNorrow* af = AF(imageFlow, ch);
  return af != nullptr ? af->FocusPosOverride(ch, position, true) : -1;
}

// ---- defaults ----

int CDSControllerBase::DefaultSetupAE(unsigned long ch) {
  CAENorrow* ae = AE(imageFlow, ch);
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (ae == nullptr || r == nullptr) return -1;
  int rc = ae->StabilityToUnstableSet(ch, 8, true);
  rc |= ae->EVMinusMinMaxSet(ch, 2083, 7692, true);
  rc |= ae->ConvergenceSpeedSet(ch, 128, 128, true);
  // Tuning comes on top of the fixed values. A table that is absent is skipped, and the filter
  // keeps what it has.
  if (CSensorTuningParam* t = Tuning(ch)) {
    if (void const* lux = t->LuxCalcParams()) rc |= ae->LuxCalcParamsSet(ch, lux, true);
    if (void const* flicker = t->FlickerParameters()) rc |= ae->FlickerDetectionTuningParamsConfigure(ch, flicker);
  }
  if (r->sensorModel == 0x149) rc |= ae->ContextSwitchTransitionPointSet(ch, 50);
  return rc;
}

// Lens shading is optional here: a missing filter is no error, and the results of the single
// settings are not collected, so the function returns 0 in every case.
int CDSControllerBase::DefaultSetupLSC(unsigned long ch) {
  CLSC2* lsc = LSC(imageFlow, ch);
  if (lsc == nullptr) return 0;
  lsc->LensShadingEnableSet(true, true);
  if (CSensorTuningParam* t = Tuning(ch))
    if (void const* table = t->LSCModulationTable())
      lsc->LensShadingModulationTableSet(table, t->LSCLuxModulationTable(), true);
  lsc->ALSCOperationModeSet(0, true);
  lsc->ALSCCTFilterSet(1, true);
  lsc->ALSCCTThresholdSet(50, true);
  lsc->ALSCCTConvSpeedSet(64, 256, true);
  lsc->ALSEnableSet(false, 1, true);
  return 0;
}

int CDSControllerBase::DefaultSetupAWB(unsigned long ch) {
  CAWBNorrow* awb = AWB(imageFlow, ch);
  if (awb == nullptr) return 0;
  sCICHwInfo hw;
  HwInfo(imageFlow, ch, &hw);
  sModuleColorCal m = ModuleColorCal(hw);
  u16 gains[4];
  // 16384 is a bias of 1.0. With an absolute calibration in the module the relative gains are left
  // out, because ConfigABSColorCal supplies the biases from the absolute values and the two must
  // not be mixed.
  for (int i = 0; i < 4; ++i) gains[i] = m.absPresent ? 16384 : m.relative[i];
  int rc = awb->SensorCalBiasSet(ch, gains);
  // The gains of this channel's module go to every channel that the AWB counts as a member, not
  // just to ch.
  for (unsigned long j = 0; j < channelCount; ++j)
    if (awb->ChannelInMF(j)) rc |= awb->SensorCalBiasChannelSet(j, gains);
  if (CSensorTuningParam* t = Tuning(ch))
    if (auto const* p = static_cast<sAWBParameters const*>(t->AWBParameters())) {
      // The call takes the thresholds in a different order from the one in which they are stored:
      // index 2 first, then 0 and 1. Index 2 is also the first threshold of the next call, so
      // changing it moves both.
      rc |= awb->CCMDesatThresholdSet(ch, p->desatThreshold[2], p->desatThreshold[0], p->desatThreshold[1]);
      rc |= awb->PFMixThresholdSet(ch, p->desatThreshold[2], p->mixThreshold);
      rc |= awb->FDAWBEnableSet(ch, p->fdAWB != 0);
      rc |= awb->SpatialCCMEnableSet(ch, p->spatialCCM != 0);
      rc |= awb->FlickerAWBEnableSet(ch, p->flickerAWB != 0);
      rc |= awb->UnlockWPEnableSet(ch, p->unlockedWhitePoint != 0);
      // A curve longer than its eight nodes is refused, not read past.
      if (sAWBBlendTable const* b = p->lowLightBlending) {
        if (b->count <= 8)
          rc |= awb->LowLightWPBlendingSet(ch, b->count, b->keys, b->values);
        else
          Print("ERROR: AWB low-light blending table of %u nodes\n", (unsigned)b->count);
      }
      if (sAWBBlendTable const* b = p->ccmStrength) {
        if (b->count <= 8)
          rc |= awb->CCMStrengthTuningTableSet(ch, b->count, b->keys, b->values);
        else
          Print("ERROR: AWB CCM strength table of %u nodes\n", (unsigned)b->count);
      }
      rc |= awb->CCMDesatForSkinEnableSet(ch, p->skinDesaturation != 0, p->skinLevel);
    }
  // From here on the settings do not depend on tuning and are made for every channel with an AWB
  // filter.
  rc |= awb->PreflashRunCntSet(ch, 1, 1, true);
  static const u16 flashGains[3] = {6816, 4096, 6464};
  rc |= awb->GainsUnderFlashSet(ch, flashGains, true);
  return rc;
}

int CDSControllerBase::DefaultSetupAF(unsigned long ch) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr) return -1;
  int rc = 0;
  CAFNorrow* af = AF(imageFlow, ch);
  CSensorTuningParam* t = Tuning(ch);
  // The table is set even without tuning, in which case the filter is given a null pointer.
  if (af != nullptr) rc |= af->FocusPeakTrackingSpeedTableSet(ch, t != nullptr ? t->PeakTrackingSpeedTable() : nullptr);
  if (r->autoFocusWindow != nullptr) {
    static const u16 window[4] = {50, 50, 900, 900};
    memcpy(r->autoFocusWindow, window, sizeof window);
    // Raised only after all four window values are in place. Without a window in the record the
    // flag is not touched either.
    if (r->autoFocusWindowSet != nullptr) *r->autoFocusWindowSet = 1;
  }
  return rc;
}

int CDSControllerBase::DefaultSetupToneCurve(unsigned long ch) {
  CToneCurve* tc = ToneCurve(imageFlow, ch);
  CSensorTuningParam* t = Tuning(ch);
  // Unlike lens shading and AWB, the tone curve setup fails when the filter or the tuning is
  // missing.
  if (tc == nullptr || t == nullptr) return -1;
  int rc = 0;
  auto const* table = static_cast<sToneCurveLuxAdapationTable const*>(t->ToneCurveLuxAdapationTable());
  auto const* bias = static_cast<sToneCurveLuxAdapationTableBias const*>(t->ToneCurveLuxAdaptationTableBias());
  // Table and bias are used as a pair under the same index, so both must be there and each needs
  // TONE_CURVE_PARAM_COUNT entries.
  if (table != nullptr && bias != nullptr)
    for (u32 k = 0; k < TONE_CURVE_PARAM_COUNT; ++k)
      rc |= tc->LuxAdaptationTableSet((eToneCurveParam)k, &table[k], &bias[k]);
  u16 a = 0, b = 0;
  // Zero is success. Otherwise nothing is written, so the initial zeros of a and b never become
  // limits.
  if (t->ExposureLimit((u16)0, &a, &b) == 0) {
    rc |= tc->PropertyWrite(0xA21, a, -1);
    rc |= tc->PropertyWrite(0xA22, b, -1);
  }
  return rc;
}

// ---- colour calibration ----

bool CDSControllerBase::GetAbsColorCalBias(sDSCChannelInfo* record, sCICHwInfo const* hw, u16* lowRG, u16* lowBG,
                                           u16* highRG, u16* highBG) {
  sModuleColorCal m = ModuleColorCal(*hw);
  u16 v[4];
  bool valid;
  // An enabled override takes the place of the module's values and counts as valid even if the
  // module carries no absolute calibration.
  if (record->colourCalibration.overrideEnable) {
    memcpy(v, record->colourCalibration.overrideGains, sizeof v);
    valid = true;
  } else {
    memcpy(v, m.abs, sizeof v);
    valid = m.absPresent != 0;
  }
  // Applied after the override, so the module's pairs win over it. In mode 1 only the high pair is
  // replaced and the low one keeps its source; in mode 2 all four values come from pair3 and
  // pair2.
  if (m.dualMode != 0) {
    v[2] = m.pair2[0];
    v[3] = m.pair2[1];
    if (m.dualMode == 2) {
      v[0] = m.pair3[0];
      v[1] = m.pair3[1];
    }
  }
  // The dual pairs alone do not make the calibration valid. On this return the four outputs are
  // left unwritten, and the caller must not read them.
  if (!valid) return false;
  static char const* const warnings[4] = {
      "WARNING: lowCCTrgBias defaulted to 1.0\n", "WARNING: lowCCTbgBias defaulted to 1.0\n",
      "WARNING: hiCCTrgBias defaulted to 1.0\n", "WARNING: hiCCTbgBias defaulted to 1.0\n"};
  u16 b[4];
  for (int i = 0; i < 4; ++i) {
    // Without ideal values there is nothing to compare with, so the bias is 1.0 and no warning is
    // printed.
    if (!record->colourCalibration.idealPresent) {
      b[i] = 16384;
      continue;
    }
    bool defaulted;
    b[i] = dsclimits::ColorCalBias(v[i], record->colourCalibration.ideal[i], &defaulted);
    if (defaulted) Print("%s", warnings[i]);
  }
  if (record->colourCalibration.overrideEnable) {
    u16 const* o = record->colourCalibration.overrideGains;
    u16 const* id = record->colourCalibration.ideal;
    Print("WARNING: Overriding absolute color cal from NVM\n");
    Print("abs nvm:   %04x  %04x  %04x  %04x  %04x\n", m.abs[0], m.abs[1], m.abs[2], m.abs[3], m.absPresent);
    Print("abs over:  %04x  %04x  %04x  %04x  %04x\n", o[0], o[1], o[2], o[3], record->colourCalibration.overrideEnable);
    Print("ideal:     %04x  %04x  %04x  %04x  %04x\n", id[0], id[1], id[2], id[3],
          record->colourCalibration.idealPresent);
    Print("biases:    %04x  %04x  %04x  %04x\n", b[0], b[1], b[2], b[3]);
  }
  *lowRG = b[0];
  *lowBG = b[1];
  *highRG = b[2];
  *highBG = b[3];
  return true;
}

int CDSControllerBase::ConfigABSColorCal(sDSCChannelInfo* record) {
  CAWBNorrow* awb = AWB(imageFlow, record->channel);
  if (awb == nullptr) return 0;
  int rc = 0;
  for (unsigned long j = 0; j < channelCount; ++j) {
    sDSCChannelInfo* rj = &channelInfo[j];
    // A member that is not set up yet, or has no IC filter to read its module from, is passed over
    // and keeps the bias it had.
    if (!awb->ChannelInMF(j) || IC(imageFlow, j) == nullptr || !rj->setUpFlag) continue;
    sCICHwInfo hw;
    HwInfo(imageFlow, j, &hw);
    u16 b[4];
    if (!GetAbsColorCalBias(rj, &hw, &b[0], &b[1], &b[2], &b[3])) continue;
    // Only the channel being configured also gets the general bias; the others get just their
    // per-channel one. All calls go to the AWB filter of the configured channel.
    if (j == record->channel) rc |= awb->SensorCalBiasSet(j, b);
    rc |= awb->SensorCalBiasChannelSet(j, b);
  }
  return rc;
}

bool CDSControllerBase::GetIdealColorCalData(sDSCChannelInfo* record) {
  CAWBNorrow* awb = AWB(imageFlow, record->channel);
  bool present = false;
  if (awb == nullptr) return false;
  for (unsigned long j = 0; j < channelCount; ++j) {
    if (!awb->ChannelInMF(j)) continue;
    sDSCChannelInfo* rj = &channelInfo[j];
    static const u16 zeros[4] = {0, 0, 0, 0};
    present = rj->colourCalibration.idealPresent != 0;
    // Zeros are sent when there are no ideal values, so that earlier ones do not stay in the
    // filter.
    awb->SensorCalIdealChannelSet(j, present ? rj->colourCalibration.ideal : zeros);
  }
  return present;
}

int CDSControllerBase::ConfigDualColorReCalData(sDSCChannelInfo* record) {
  CAWBNorrow* awb = AWB(imageFlow, record->channel);
  if (awb == nullptr) return 0;
  int rc = 0;
  for (unsigned long j = 0; j < channelCount; ++j) {
    if (!awb->ChannelInMF(j) || !channelInfo[j].setUpFlag) continue;
    sCICHwInfo hw;
    HwInfo(imageFlow, j, &hw);
    sModuleColorCal m = ModuleColorCal(hw);
    // A module without dual calibration has no second pair to offer and is skipped.
    if (m.dualMode == 0) continue;
    u16 first[2] = {m.abs[0], m.abs[1]};
    // The first pair is chosen as in GetAbsColorCalBias: pair3 in mode 2, otherwise the first two
    // absolute values. It is read straight from the module, so the override has no influence here.
    rc |= awb->MultiSensorColorCalAbsSet(j, m.dualMode == 2 ? m.pair3 : first, m.pair4);
  }
  return rc;
}

// The control-loop steps are best effort: a filter that refuses one (or is not
// built yet) is logged and the channel's reset goes on; only a missing
// channel record fails the operation.
int CDSControllerBase::ControlLoopInit(unsigned long ch) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr) return -1;
  if (CAENorrow* ae = AE(imageFlow, ch)) {
    if (ae->MaxDGSet(ch, 256) != 0) LUMO_ERR("[%s] CH = 0x%lx ControlLoopInit: MaxDGSet failed\n", name, ch);
  }
  sCICHwInfo hw;
  // The sensor clock is passed on only when the hardware information was read and reports a
  // sensor.
  if (HwInfo(imageFlow, ch, &hw) == 0 && hw.sensorPresent) {
    sCICInfo info{};
    CICBase* ic = IC(imageFlow, ch);
    if (ic == nullptr || ic->InfoGet(ch, &info) != 0) {
      LUMO_ERR("[%s] CH = 0x%lx ControlLoopInit: sensor information not available\n", name, ch);
    } else if (CAWBNorrow* awb = AWB(imageFlow, ch)) {
      if (awb->SensorClockFreqSet(ch, info.pixelClock) != 0)
        LUMO_ERR("[%s] CH = 0x%lx ControlLoopInit: SensorClockFreqSet failed\n", name, ch);
    }
  }
  if (ConfigABSColorCal(r) != 0) LUMO_ERR("[%s] CH = 0x%lx ControlLoopInit: absolute colour calibration failed\n", name, ch);
  if (ConfigDualColorReCalData(r) != 0)
    LUMO_ERR("[%s] CH = 0x%lx ControlLoopInit: dual colour calibration failed\n", name, ch);
  // The biases above were computed from the ideal values in the record, not from the filter's
  // copy, so they do not depend on this step.
  GetIdealColorCalData(r);
  return 0;
}

// ---- frame rates and duty cycles ----

int CDSControllerBase::SetPreviewFrameRate(u16 rate) {
  // Kept even when nothing is configured below, because PipelineDutyCyclControlInit reads it
  // later.
  previewFrameRate = rate;
  CPipelineDecimationService* d = CPipelineDecimationService::instance;
  // The rate is in 1/256 frames per second: 7680 is 30. Anything below 256 becomes 0 and leaves
  // here, which also keeps the division below from dividing by zero.
  u32 fps = rate / 256;
  if (d == nullptr || fps == 0) return 0;
  float current = d->CurrentRateGet();
  if (current <= (float)fps) return 0;
  s32 index = -1, set = -1;
  // The factor is rounded down. From 60 to 30 it is 2, but from 50 to 30 it is 1, so the preview
  // may run faster than requested. It is at least 1, since the current rate is above the target.
  return d->AddOrModifyOneConfig(17, 0, 1, (u32)(current / (float)fps), &index, &set) == -1 ? -1 : 0;
}

// The configurations are a flat array of triples, so it must hold 3 * count words. A failed entry
// is logged and makes the result -1, but the remaining ones are still tried.
int CDSControllerBase::PipelineDutyCyclControlInit(unsigned long ch, u32 const* configs, u32 count, s32 mode) {
  CPipelineDecimationService* d = CPipelineDecimationService::instance;
  if (d == nullptr) return -1;
  int rc = 0;
  for (u32 i = 0; i < count; ++i) {
    s32 index = -1, m = mode;
    if (d->AddOrModifyOneConfig((u16)configs[3 * i], (u32)ch, configs[3 * i + 1], configs[3 * i + 2], &index, &m) ==
        -1) {
      LUMO_ERR("Duty cycle control configuration failed!\n");
      rc = -1;
    }
    // The service may change the mode through its last argument. The value it leaves is used for
    // the next entry and, after the loop, for the preview factor.
    mode = m;
  }
  // The preview entry, number 17 as in SetPreviewFrameRate, is needed only if the rate differs
  // from the default and a mode is known.
  if (previewFrameRate == previewFrameRateDefault || mode == 0) return rc;
  s32 index = -1, m = mode;
  if (d->AddOrModifyOneConfig(17, (u32)ch, 1, dsclimits::DutyCycleFactor(mode, previewFrameRate), &index, &m) == -1) {
    LUMO_ERR("Duty cycle control configuration failed!\n");
    rc = -1;
  }
  return rc;
}

// The channel's own number is written as the value; the second argument is ignored.
int CDSControllerBase::SetStatsMaster(unsigned long ch, unsigned int) {
  CICBase* ic = IC(imageFlow, ch);
  return ic != nullptr ? ic->PropertyWrite(ch, 0x545, (u32)ch) : -1;
}

// The result is that of WindowInvalid, so true means the rectangle is to be refused.
bool CDSControllerBase::WindowParamsValidate(u16 const rect[4]) {
  return dsclimits::WindowInvalid(rect[0], rect[1], rect[2], rect[3]);
}
