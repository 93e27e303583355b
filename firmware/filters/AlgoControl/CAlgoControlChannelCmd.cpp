// The processing controller's channel-control commands and the raw, tone
// and back-end commands no other file serves: their proxies, which post the
// command to the controller's task and wait for it, and their handlers,
// which run there. The routing table (CAlgoControlCmd.cpp) checks each
// command's block size and index argument before a handler runs; a handler
// refuses what only it can judge (a missing table, a size past a buffer).
#include <string.h>

#include "IspEngine/driver/Vuno/CISPBESScalerDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "drivers/Distortion/CDistDrv.h"
#include "drivers/VIS/CVisCtrlDrv.h"
#include "filters/AlgoControl/AlgoCmdArgs.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/dpc/CLuxAdaptiveController.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

namespace {

using namespace algocmd;

// The property switch bytes, in sAlgoCmdSettings::propSwitch order.
constexpr u32 kSwitchProps[8] = {5122, 5123, 5124, 5132, 5134, 5135, 5140, 5155};
int SwitchIndex(u32 property) {
  for (int i = 0; i < 8; ++i)
    if (kSwitchProps[i] == property) return i;
  return -1;
}

u32 HalveUp(u32 v) { return (v + 1) / 2; }

}  // namespace

// ---- proxies ----

int CAlgoControl::PropertyWrite(unsigned long ch, u32 property, u32 value) {
  Fields f;
  f.At<u32>(0, property).At<u32>(4, value);
  return SendChecked(kCmdPropertyWrite, ch, f.b, 8, nullptr, 0);
}
int CAlgoControl::PropertyRead(unsigned long ch, u32 property, u32* value) {
  Fields f;
  f.At<u32>(0, property);
  u32 out[2] = {};
  int const rc = SendChecked(kCmdPropertyRead, ch, f.b, 8, out, 8);
  if (rc == 0 && value != nullptr) *value = out[1];
  return rc;
}
int CAlgoControl::DownstreamInitCmd(unsigned long ch, CObject* videoFlow, CObject* stillFlow,
                                    CIspEngineClientVuno* client) {
  Fields f;
  f.At<u64>(0, Address(videoFlow)).At<u64>(8, Address(stillFlow)).At<u64>(16, Address(client));
  return SendChecked(kCmdDownstreamInit, ch, f.b, 24, nullptr, 0);
}
int CAlgoControl::ComponentRegionSet(unsigned long ch, int component, sBTRect const* region, bool deferred) {
  if (region == nullptr) return -1;
  Fields f;
  f.At<i32>(0, component).At<sBTRect>(4, *region);
  return SendChecked(kCmdComponentRegionSet, ch, f.b, 20, nullptr, 0, deferred);
}
int CAlgoControl::ReProcessingGo(unsigned long ch) { return SendChecked(kCmdReProcessingGo, ch, nullptr, 0, nullptr, 0); }
int CAlgoControl::FDSuspend(bool on) {
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  c.header = lumoMsgHeader(LUMO_MSG_CMD, mCmdSequence++, 4 + kArgs);
  c.id = i32(kCmdFDSuspend);
  c.args[1] = on ? 1 : 0;
  int const rc = Cmd(&c, -1);
  return rc != 0 || c.args[9] ? -1 : 0;
}
int CAlgoControl::VisionResEnable(unsigned long ch, bool on, u32 output) {
  Fields f;
  f.At<u8>(0, on).At<u32>(4, output);
  return SendChecked(kCmdVisionResEnable, ch, f.b, 8, nullptr, 0);
}
int CAlgoControl::VisionResCropSet(unsigned long ch, sBTRect const& rect, u32 output) {
  Fields f;
  f.At<sBTRect>(0, rect).At<u32>(16, output);
  return SendChecked(kCmdVisionResCropSet, ch, f.b, 20, nullptr, 0);
}
int CAlgoControl::VisionResSizeSet(unsigned long ch, u16 width, u16 height, u32 output) {
  Fields f;
  f.At<u16>(0, width).At<u16>(2, height).At<u32>(4, output);
  return SendChecked(kCmdVisionResSizeSet, ch, f.b, 8, nullptr, 0);
}
int CAlgoControl::GDEEnable(unsigned long ch, bool video, bool still) {
  u8 const f[2] = {u8(video), u8(still)};
  return SendChecked(kCmdGDEEnable, ch, f, 2, nullptr, 0);
}
int CAlgoControl::MSControlEnable(u32 mask) {
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  c.header = lumoMsgHeader(LUMO_MSG_CMD, mCmdSequence++, 4 + kArgs);
  c.id = i32(kCmdMSControlEnable);
  memcpy(c.args + 4, &mask, 4);
  int const rc = Cmd(&c, -1);
  return rc != 0 || c.args[9] ? -1 : 0;
}
int CAlgoControl::SlaveCameraProcessingConfig(unsigned long ch, u32 mode) {
  return SendChecked(kCmdSlaveCameraProcessingConfig, ch, &mode, 4, nullptr, 0);
}
int CAlgoControl::CameraProcessingConfig(unsigned long ch, u32 mode) {
  return SendChecked(kCmdCameraProcessingConfig, ch, &mode, 4, nullptr, 0);
}
int CAlgoControl::LTMMetaDataConfig(unsigned long ch, bool on) {
  u8 const f = on;
  return SendChecked(kCmdLTMMetaDataConfig, ch, &f, 1, nullptr, 0);
}
int CAlgoControl::CTFStop(unsigned long ch) { return SendChecked(kCmdCTFStop, ch, nullptr, 0, nullptr, 0); }
int CAlgoControl::FocusPixelEnable(unsigned long ch, bool const on[7]) {
  if (on == nullptr) return -1;
  u8 f[7];
  for (int i = 0; i < 7; ++i) f[i] = on[i];
  return SendChecked(kCmdFocusPixelEnable, ch, f, 7, nullptr, 0);
}
int CAlgoControl::RawPDPEnable(unsigned long ch, u8 on) { return SendChecked(kCmdRawPDPEnable, ch, &on, 1, nullptr, 0); }
int CAlgoControl::KeyPointConfigSet(unsigned long ch, u16 a, u16 b, u16 c, u16 d) {
  u16 const f[4] = {a, b, c, d};
  return SendChecked(kCmdKeyPointConfigSet, ch, f, 8, nullptr, 0);
}
int CAlgoControl::KeyPointEnableSet(unsigned long ch, bool on) {
  u8 const f = on;
  return SendChecked(kCmdKeyPointEnableSet, ch, &f, 1, nullptr, 0);
}
int CAlgoControl::KeyPointConfigGet(unsigned long ch, u16* a, u16* b, u16* c, u16* d) {
  u16 f[4] = {};
  int const rc = SendChecked(kCmdKeyPointConfigGet, ch, f, 8, f, 8);
  if (a) *a = f[0];
  if (b) *b = f[1];
  if (c) *c = f[2];
  if (d) *d = f[3];
  return rc;
}
int CAlgoControl::KeyPointEnableGet(unsigned long ch, u8* on) {
  u8 f = 0;
  int const rc = SendChecked(kCmdKeyPointEnableGet, ch, &f, 1, &f, 1);
  if (on) *on = f;
  return rc;
}
int CAlgoControl::SetMetaDataRequired(unsigned long ch, u32 section, bool required, u32 useCase) {
  Fields f;
  f.At<u32>(0, section).At<u8>(4, required).At<u32>(8, useCase);
  return SendChecked(kCmdSetMetaDataRequired, ch, f.b, 12, nullptr, 0);
}
int CAlgoControl::WaitOutputStreamChangeReady(unsigned long ch) {
  return SendChecked(kCmdWaitOutputStreamChangeReady, ch, nullptr, 0, nullptr, 0);
}
int CAlgoControl::ManualControlEnable(unsigned long ch, u32 type, u32 mode) {
  u32 const f[2] = {type, mode};
  return SendChecked(kCmdManualControlEnable, ch, f, 8, nullptr, 0);
}
int CAlgoControl::ManualControlConfigWB(unsigned long ch, u16 const gains[3], bool second) {
  Fields f;
  f.At<u64>(0, Address(gains)).At<u8>(8, second);
  return SendChecked(kCmdManualControlConfigWB, ch, f.b, 9, nullptr, 0);
}
int CAlgoControl::ManualControlConfigCCM(unsigned long ch, i16 const matrix[9]) {
  u64 const p = Address(matrix);
  return SendChecked(kCmdManualControlConfigCCM, ch, &p, 8, nullptr, 0);
}
int CAlgoControl::ManualControlConfigGTC(unsigned long ch, u16 const curve[257]) {
  u64 const p = Address(curve);
  return SendChecked(kCmdManualControlConfigGTC, ch, &p, 8, nullptr, 0);
}
int CAlgoControl::ManualControlConfigLTM(unsigned long ch, bool enable, u16 count, u8 const* data) {
  Fields f;
  f.At<u8>(0, enable).At<u16>(2, count).At<u64>(8, Address(data));
  return SendChecked(kCmdManualControlConfigLTM, ch, f.b, 16, nullptr, 0);
}
int CAlgoControl::ManualControlConfigLTMGTC(unsigned long ch, u16 const curve[257]) {
  u64 const p = Address(curve);
  return SendChecked(kCmdManualControlConfigLTMGTC, ch, &p, 8, nullptr, 0);
}
int CAlgoControl::BracketingTuningSet(unsigned long ch, sCIspBracketingTuningInfo const* info) {
  u64 const p = Address(info);
  return SendChecked(kCmdBracketingTuningSet, ch, &p, 8, nullptr, 0);
}
int CAlgoControl::BracketingTuningGet(unsigned long ch, sCIspBracketingTuningInfo* info) {
  u64 const p = Address(info);
  return SendChecked(kCmdBracketingTuningGet, ch, &p, 8, nullptr, 0);
}
int CAlgoControl::SpareWordSet(unsigned long ch, u32 word) { return SendChecked(kCmdSpareWordSet, ch, &word, 4, nullptr, 0); }
int CAlgoControl::Reset(unsigned long ch) { return SendChecked(kCmdReset, ch, nullptr, 0, nullptr, 0); }
int CAlgoControl::VIOEnable(unsigned long ch, bool on) {
  u8 const f = on;
  return SendChecked(kCmdVIOEnable, ch, &f, 1, nullptr, 0);
}

int CAlgoControl::DefectivePixelTableConfig(unsigned long ch, void const* table, u32 size, u32 captureType,
                                            u32 param) {
  Fields f;
  f.At<u64>(0, Address(table)).At<u32>(8, size).At<u32>(12, captureType).At<u32>(16, param);
  return SendChecked(kCmdDefectivePixelTableConfig, ch, f.b, 20, nullptr, 0);
}
int CAlgoControl::RNFOptCenterSet(unsigned long ch, u16 x, u16 y) {
  u16 const f[2] = {x, y};
  return SendChecked(kCmdRNFOptCenterSet, ch, f, 4, nullptr, 0);
}
int CAlgoControl::RNFKnobGainAdaptationEnable(unsigned long ch, bool on) {
  u8 const f = on;
  return SendChecked(kCmdRNFKnobGainAdaptationEnable, ch, &f, 1, nullptr, 0);
}
int CAlgoControl::RNFKnobGainAdaptationTableGet(unsigned long ch, u16* count, u16 gains[8], u8 knobs[8]) {
  u8 f[26] = {};
  int const rc = SendChecked(kCmdRNFKnobGainAdaptationTableGet, ch, f, sizeof f, f, sizeof f);
  if (count) memcpy(count, f, 2);
  if (gains) memcpy(gains, f + 2, 16);
  if (knobs) memcpy(knobs, f + 18, 8);
  return rc;
}
int CAlgoControl::DualRsclEnable(unsigned long ch, bool first, bool second) {
  u8 const f[2] = {u8(first), u8(second)};
  return SendChecked(kCmdDualRsclEnable, ch, f, 2, nullptr, 0);
}
int CAlgoControl::PDCRawEnable(unsigned long ch, bool first, bool second) {
  u8 const f[2] = {u8(first), u8(second)};
  return SendChecked(kCmdPDCRawEnable, ch, f, 2, nullptr, 0);
}
int CAlgoControl::FPCDataEnable(unsigned long ch, bool first, bool second) {
  u8 const f[2] = {u8(first), u8(second)};
  return SendChecked(kCmdFPCDataEnable, ch, f, 2, nullptr, 0);
}

int CAlgoControl::TFConfig(unsigned long ch, u16 first, u16 second, bool flag, bool deferred) {
  Fields f;
  f.At<u16>(0, first).At<u16>(2, second).At<u8>(4, flag);
  return SendChecked(kCmdTFConfig, ch, f.b, 5, nullptr, 0, deferred);
}
int CAlgoControl::BufConfig(unsigned long ch, u32 pixelFormat, bool flag) {
  Fields f;
  f.At<u32>(36, pixelFormat).At<u8>(40, flag);
  return SendChecked(kCmdBufConfig, ch, f.b, 41, nullptr, 0);
}
int CAlgoControl::TFEnable(unsigned long ch, bool on, bool deferred) {
  u8 const f = on;
  return SendChecked(kCmdTFEnable, ch, &f, 1, nullptr, 0, deferred);
}
int CAlgoControl::TFTNRAverageEnable(unsigned long ch, u32 on, u32 mode) {
  u32 const f[2] = {on, mode};
  return SendChecked(kCmdTFTNRAverageEnable, ch, f, 8, nullptr, 0);
}
int CAlgoControl::TFTNRAverageFrameCountSet(unsigned long ch, u32 frames) {
  return SendChecked(kCmdTFTNRAverageFrameCountSet, ch, &frames, 4, nullptr, 0);
}
int CAlgoControl::CNFKnobSet(unsigned long ch, u8 knob) { return SendChecked(kCmdCNFKnobSet, ch, &knob, 1, nullptr, 0); }
int CAlgoControl::CNFKnobGet(unsigned long ch, u8* knob) {
  u8 f = 0;
  int const rc = SendChecked(kCmdCNFKnobGet, ch, &f, 1, &f, 1);
  if (knob) *knob = f;
  return rc;
}
int CAlgoControl::LuxAdaptationSuspend(unsigned long ch, u32 table) {
  return SendChecked(kCmdLuxAdaptationSuspend, ch, &table, 4, nullptr, 0);
}
int CAlgoControl::LuxAdaptationResume(unsigned long ch, u32 table) {
  return SendChecked(kCmdLuxAdaptationResume, ch, &table, 4, nullptr, 0);
}
int CAlgoControl::LuxAdaptationTableSet(unsigned long ch, u32 table, sLATable const* t, sLATableBias const* bias) {
  if (t == nullptr || bias == nullptr) return -1;
  Fields f;
  f.At<u32>(0, table).At<sLATable>(4, *t).At<sLATableBias>(30, *bias);
  return SendChecked(kCmdLuxAdaptationTableSet, ch, f.b, 38, nullptr, 0);
}
int CAlgoControl::LuxAdaptationTableGet(unsigned long ch, u32 table, sLATable* t, sLATableBias* bias) {
  Fields f;
  f.At<u32>(0, table).At<u64>(8, Address(t)).At<u64>(16, Address(bias));
  return SendChecked(kCmdLuxAdaptationTableGet, ch, f.b, 24, nullptr, 0);
}
int CAlgoControl::LuxAdaptationInputModeSet(unsigned long ch, u32 scale) {
  return SendChecked(kCmdLuxAdaptationInputModeSet, ch, &scale, 4, nullptr, 0);
}
int CAlgoControl::LuxAdaptationInputModeGet(unsigned long ch, u32* scale) {
  u32 f = 0;
  int const rc = SendChecked(kCmdLuxAdaptationInputModeGet, ch, &f, 4, &f, 4);
  if (scale) *scale = f;
  return rc;
}
int CAlgoControl::LuxAdaptationOpModeSet(unsigned long ch, u32 table, u32 mode) {
  u32 const f[2] = {table, mode};
  return SendChecked(kCmdLuxAdaptationOpModeSet, ch, f, 8, nullptr, 0);
}
int CAlgoControl::SubBlockLock(unsigned long ch, int subBlock, bool lock, bool deferred) {
  Fields f;
  f.At<i32>(0, subBlock).At<u8>(4, lock);
  return SendChecked(kCmdSubBlockLock, ch, f.b, 5, nullptr, 0, deferred);
}
int CAlgoControl::ThumbnailConfigSet(unsigned long ch, u32 index, u32 enable, u32 generator, u32 input,
                                     bool deferred) {
  u32 const f[4] = {index, enable, generator, input};
  return SendChecked(kCmdThumbnailConfigSet, ch, f, 16, nullptr, 0, deferred);
}
int CAlgoControl::LTMGridConfig(unsigned long ch, i32 a, i32 b, u16 c, u16 d, bool deferred) {
  Fields f;
  f.At<i32>(0, a).At<i32>(4, b).At<u16>(8, c).At<u16>(10, d);
  return SendChecked(kCmdLTMGridConfig, ch, f.b, 12, nullptr, 0, deferred);
}
int CAlgoControl::LTMRGBToneCurveEnable(unsigned long ch, bool on) {
  u8 const f = on;
  return SendChecked(kCmdLTMRGBToneCurveEnable, ch, &f, 1, nullptr, 0);
}
int CAlgoControl::LTMCompGainConfig(unsigned long ch, u16 a, u16 b, bool deferred) {
  u16 const f[2] = {a, b};
  return SendChecked(kCmdLTMCompGainConfig, ch, f, 4, nullptr, 0, deferred);
}
int CAlgoControl::LTMProcModeSet(unsigned long ch, u32 mode) {
  return SendChecked(kCmdLTMProcModeSet, ch, &mode, 4, nullptr, 0);
}
int CAlgoControl::HITHBufferSizeGet(unsigned long ch, u32* bytes) {
  u32 f = 0;
  int const rc = SendChecked(kCmdHITHBufferSizeGet, ch, &f, 4, &f, 4);
  if (bytes) *bytes = f;
  return rc;
}
int CAlgoControl::StripProcessingFrameCntGet(unsigned long ch, u32* count) {
  u32 f = 0;
  int const rc = SendChecked(kCmdStripProcessingFrameCntGet, ch, &f, 4, &f, 4);
  if (count) *count = f;
  return rc;
}
int CAlgoControl::CTFParamSet(unsigned long ch, u32 const words[16]) {
  if (words == nullptr) return -1;
  return SendChecked(kCmdCTFParamSet, ch, words, 64, nullptr, 0);
}
int CAlgoControl::SqrtToneCurveEnable(unsigned long ch, bool on) {
  u8 const f = on;
  return SendChecked(kCmdSqrtToneCurveEnable, ch, &f, 1, nullptr, 0);
}
int CAlgoControl::LCEKnobSet(unsigned long ch, u8 knob, u32 useCase) {
  Fields f;
  f.At<u8>(0, knob).At<u32>(4, useCase);
  return SendChecked(kCmdLCEKnobSet, ch, f.b, 8, nullptr, 0);
}
int CAlgoControl::LCEKnobGet(unsigned long ch, u8* knob, u32 useCase) {
  Fields f;
  f.At<u32>(4, useCase);
  int const rc = SendChecked(kCmdLCEKnobGet, ch, f.b, 8, f.b, 1);
  if (knob) *knob = f.b[0];
  return rc;
}

int CAlgoControl::ScalerSharpnessKnobSet(unsigned long ch, u8 knob) {
  return SendChecked(kCmdScalerSharpnessKnobSet, ch, &knob, 1, nullptr, 0);
}
int CAlgoControl::ScalerSharpnessKnobGet(unsigned long ch, u8* knob) {
  u8 f = 0;
  int const rc = SendChecked(kCmdScalerSharpnessKnobGet, ch, &f, 1, &f, 1);
  if (knob) *knob = f;
  return rc;
}
int CAlgoControl::InterleaveSet(u32 value, u32 ch) {
  u8 const f = value != 0;
  return SendChecked(kCmdInterleaveSet, ch, &f, 1, nullptr, 0);
}
int CAlgoControl::AuxSclPyrConfig(unsigned long ch, bool on, bool secondStep, u32 levels) {
  Fields f;
  f.At<u8>(0, on).At<u8>(1, secondStep).At<u32>(4, levels);
  return SendChecked(kCmdAuxSclPyrConfig, ch, f.b, 8, nullptr, 0);
}
int CAlgoControl::TileGDCEnable(unsigned long ch, bool on, bool second, bool third, bool fourth) {
  u8 const f[4] = {u8(on), u8(second), u8(third), u8(fourth)};
  return SendChecked(kCmdTileGDCEnable, ch, f, 4, nullptr, 0);
}
int CAlgoControl::TileGDCStrengthSet(unsigned long ch, float first, float second) {
  float const f[2] = {first, second};
  return SendChecked(kCmdTileGDCStrengthSet, ch, f, 8, nullptr, 0);
}
int CAlgoControl::MaxGDCStrengthGet(unsigned long ch, float* strength) {
  float f = 0;
  int const rc = SendChecked(kCmdMaxGDCStrengthGet, ch, &f, 4, &f, 4);
  if (strength) *strength = f;
  return rc;
}
int CAlgoControl::AuxSclCascadeEnable(unsigned long ch, bool on) {
  u8 const f = on;
  return SendChecked(kCmdAuxSclCascadeEnable, ch, &f, 1, nullptr, 0);
}
int CAlgoControl::YUVReplayEnable(unsigned long ch, bool on) {
  u8 const f = on;
  return SendChecked(kCmdYUVReplayEnable, ch, &f, 1, nullptr, 0);
}

// ---- deferred acknowledgements ----

void CAlgoControl::DeferredRelease(unsigned long c, u32 kind) {
  if (c >= mChannels || kind > 1) return;
  sCIOObjectCmd*& held = mpChDescr[c].ctl.deferred[kind];
  if (held == nullptr) return;
  sCIOObjectCmd* const cmd = held;
  held = nullptr;
  CmdRelease(cmd);
}

// ---- channel control ----

int CAlgoControl::CmdChannelControl(unsigned long id, unsigned long c, void* args) {
  sAlgoControlChDescr& d = mpChDescr[c];
  sAlgoCmdSettings& s = d.ctl;
  switch (id) {
    case kCmdDownstreamInit:
      return DownstreamInit(c, Pointer<CObject>(args, 0), Pointer<CObject>(args, 8),
                            Pointer<CIspEngineClientVuno>(args, 16));
    case kCmdPropertyWrite: {
      u32 const p = Arg<u32>(args, 0), v = Arg<u32>(args, 4);
      int const sw = SwitchIndex(p);
      if (sw >= 0) {
        s.propSwitch[sw] = sw == 6 ? u8(v) : u8(v != 0);
        break;
      }
      switch (p) {
        case 5120: d.gdeEnPreview = d.gdeEnStill = v != 0; break;
        case 5121: d.dpmEn = v != 0; break;
        case 5131: d.sqrtToneCurveEn = v != 0; break;
        case 5133: s.ltmMetaEn = v != 0; break;
        case 5136: s.rawResizeEn = v != 0; break;
        case 5139: s.keyEn = v != 0; break;
        case kPropStepGate:
          if (d.stepGate == 0) {
            d.stepGate = 1, d.stepCredit = u8(v);
          } else if (d.msInfo.msMode == 0) {
            LUMO_ERR("Not in multi-step processing mode!");
          } else if (ChState(c) == int(kAlgoChHold)) {
            d.stepCredit = 0;
          } else if (ChState(c) == int(kAlgoChIdle)) {
            Post(c, kAlgoEvStartOfStep);
            d.stepCredit = u8(v - 1);
          }
          break;
        case kPropStepGateClear: d.stepGate = d.stepCredit = 0; break;
        case 5143: mControllerSwitch = v != 0; break;
        case kPropDebugTrace:
          if (v == 101) {
            CLogger::Print(
                "debugging tracing control property value for different use cases:\n  0x10: stillCap\n"
                "  0x11: multiPass\n  0x12: cmd\n  0x13: io\n  0x14: gdc\n  0x15: depth\n  0x16: awbreflow\n"
                "  0x17: negStats\n  0x18: hdrScore\n");
          } else if (v & 0xF0) {
            mDebugMask |= 1u << (v & 15);
          } else {
            mDebugMask &= ~(1u << (v & 15));
          }
          break;
        // The fixed crop window of the first or the second lens, when the
        // controller has its distortion driver (all ones keeps a half).
        case 5125:
          if (distortionDriver != nullptr) distortionDriver->DbgFixedCropWindow(v, 0xFFFFFFFFu);
          break;
        case 5126:
          if (distortionDriver != nullptr) distortionDriver->DbgFixedCropWindow(0xFFFFFFFFu, v);
          break;
        case 2050:
          s.prop2050 = v;
          if (d.visCtrl != nullptr) d.visCtrl->EnableSet(v);
          break;
        case 2059:
          s.prop2059 = v;
          if (d.drivers[kDrvBESProc] != nullptr)
            static_cast<CISPBESScalerDrvVuno*>(d.drivers[kDrvBESProc])->WarpTestModeSet(v);
          break;
        default: break;  // the rest: nothing
      }
      break;
    }
    case kCmdPropertyRead: {
      u32 const p = Arg<u32>(args, 0);
      int const sw = SwitchIndex(p);
      u32 v = 0;
      if (sw >= 0 && sw != 6 && sw != 7)
        v = s.propSwitch[sw];
      else if (p == 5120)
        v = d.gdeEnPreview;
      else if (p == 5121)
        v = d.dpmEn;
      else if (p == 5133)
        v = s.ltmMetaEn;
      else if (p == 5136)
        v = s.rawResizeEn;
      else if (p == 5139)
        v = s.keyEn;
      else if (p == 2050)
        v = s.prop2050;
      else if (p == 2059)
        v = s.prop2059;
      Reply<u32>(args, 4, v);  // a property with no read-back reads 0
      break;
    }
    case kCmdComponentRegionSet:
    case kCmdComponentRegionSetToo: {
      sBTRect r;
      memcpy(&r, static_cast<u8 const*>(args) + kArgs + 4, sizeof r);
      return SetComponentRegion(c, Arg<i32>(args, 0), &r);
    }
    case kCmdReProcessingGo:
      // Only a channel holding a frame for re-processing can be released;
      // otherwise the sender would wait for good.
      if (ChState(c) != int(kAlgoChHold) || s.deferred[0] != nullptr) {
        LUMO_ERR("ch=%lu: no frame waits for re-processing", c);
        return -1;
      }
      Post(c, kAlgoEvRelease);
      if (CurrentCmd() != nullptr && CurrentCmd()->sendingTask) s.deferred[0] = CurrentCmd();
      CmdDeferringRequest();
      return 0;
    case kCmdFDSuspend: mFdSuspended = static_cast<u8 const*>(args)[1] != 0; return 0;
    case kCmdMSControlEnable: {
      u32 mask = UnalignedLoadAt<u32>(args, 4);
      if (mask != 0) {
        mSyncConfig.expectMask = mask, mSyncConfig.enable = 1;
      } else {
        mSyncConfig.enable = mSyncConfig.master = 0, mSyncConfig.expectMask = 0;
        mSyncConfig.doneMask = 0;  // the statistics master channel stays
      }
      mMsControlMask = mask;
      mSyncConfig.participants = 0;
      for (unsigned long ch = 0; ch < mChannels; ++ch, mask >>= 1) {
        sAlgoControlChDescr& e = mpChDescr[ch];
        e.msEnabled = mask & 1;
        mSyncConfig.participants = u8(mSyncConfig.participants + (mask & 1));
        if (e.inQueue != nullptr && e.inQueue->Count() != 0)
          LUMO_WARN(0, "there are frames pending in the preview input queue, ch=%ld", long(ch));
        if (e.stillQueue != nullptr && e.stillQueue->Count() != 0)
          LUMO_WARN(0, "there are frames pending in the still input queue,ch=%ld", long(ch));
      }
      mLastStarted[0] = mLastStarted[1] = 0xFF;
      return 0;
    }
    case kCmdVisionResEnable: s.visResEnable[Arg<u32>(args, 4)] = Arg<u8>(args, 0) != 0; break;
    case kCmdVisionResCropSet:
      memcpy(&s.visResCrop[Arg<u32>(args, 16)], static_cast<u8 const*>(args) + kArgs, sizeof(sBTRect));
      break;
    case kCmdVisionResSizeSet: {
      u32 const o = Arg<u32>(args, 4);
      s.visResWidth[o] = Arg<u16>(args, 0), s.visResHeight[o] = Arg<u16>(args, 2);
      s.visResSizeChanged = 1;
      break;
    }
    case kCmdGDEEnable:
      d.gdeEnPreview = Arg<u8>(args, 0) != 0, d.gdeEnStill = Arg<u8>(args, 1) != 0;
      d.orderSync = d.gdeEnPreview;
      break;
    case kCmdSlaveCameraProcessingConfig: d.slaveCamProcMode = Arg<u32>(args, 0); break;
    case kCmdCameraProcessingConfig: d.camProcMode = Arg<u32>(args, 0); break;
    case kCmdLTMMetaDataConfig: s.ltmMetaEn = Arg<u8>(args, 0) != 0; break;
    case kCmdCTFStop:
      if (!s.ctfStopped || s.ctfStopPending) {
        if (d.videoFlow != nullptr) d.videoFlow->StopCTF(c, s.ctfStopPending != 0);
      }
      s.ctfStopped = s.ctfStoppedToo = 1, s.ctfStopPending = 0;
      break;
    case kCmdFocusPixelEnable:
      for (u32 i = 0; i < 7; ++i) s.focusPixelEn[i] = Arg<u8>(args, i) != 0;
      break;
    case kCmdRawPDPEnable: s.rawPdpEn = Arg<u8>(args, 0) != 0; break;
    case kCmdKeyPointConfigSet:
      s.keyParams[0] = Arg<u16>(args, 4), s.keyParams[1] = Arg<u16>(args, 6);
      s.keyParams[2] = Arg<u16>(args, 0), s.keyParams[3] = Arg<u16>(args, 2);
      break;
    case kCmdKeyPointEnableSet: s.keyEn = Arg<u8>(args, 0) != 0; break;
    case kCmdKeyPointConfigGet:
      Reply<u16>(args, 0, s.keyParams[2]), Reply<u16>(args, 2, s.keyParams[3]);
      Reply<u16>(args, 4, s.keyParams[0]), Reply<u16>(args, 6, s.keyParams[1]);
      return 0;
    case kCmdKeyPointEnableGet: Reply<u8>(args, 0, s.keyEn); return 0;
    case kCmdSetMetaDataRequired: {
      u64 const bit = u64(1) << (Arg<u32>(args, 0) & 63);
      u64& m = s.metaRequired[Arg<u32>(args, 8)];
      m = Arg<u8>(args, 4) ? m | bit : m & ~bit;
      break;
    }
    case kCmdWaitOutputStreamChangeReady:
      if (d.sentQueue == nullptr || d.sentQueue->Count() == 0) return 0;
      if (s.deferred[1] != nullptr) {
        LUMO_ERR("ch=%lu: an output change is already waited for", c);
        return -1;
      }
      d.outChangeWait = 1;
      if (CurrentCmd() != nullptr && CurrentCmd()->sendingTask) s.deferred[1] = CurrentCmd();
      CmdDeferringRequest();
      return 0;
    case kCmdManualControlEnable: s.paramManual.mode[Arg<u32>(args, 0)] = Arg<u32>(args, 4); break;
    case kCmdManualControlConfigWB:
    case kCmdManualControlConfigCCM:
    case kCmdManualControlConfigGTC:
    case kCmdManualControlConfigLTMGTC:
    case kCmdBracketingTuningSet:
    case kCmdBracketingTuningGet: {
      void* p = Pointer<void>(args, 0);
      if (p == nullptr) {
        LUMO_ERR("ch=%lu: command=%ld without its table", c, long(id));
        return -1;
      }
      if (id == kCmdManualControlConfigWB) {
        u16 const* g = static_cast<u16 const*>(p);
        u16* set = s.paramManual.wbGain[Arg<u8>(args, 8) ? 1 : 0];
        set[0] = g[0], set[1] = set[2] = g[1], set[3] = g[2];
      } else if (id == kCmdManualControlConfigCCM) {
        memcpy(s.paramManual.ccm, p, sizeof s.paramManual.ccm);
      } else if (id == kCmdManualControlConfigGTC) {
        memcpy(s.paramManual.gtc, p, sizeof s.paramManual.gtc);
      } else if (id == kCmdManualControlConfigLTMGTC) {
        memcpy(s.paramManual.ltmGtc, p, sizeof s.paramManual.ltmGtc);
      } else if (id == kCmdBracketingTuningSet) {
        memcpy(&d.bracketing, p, sizeof d.bracketing);
      } else {
        // The record goes to the reader's own copy, never into the
        // 156-byte argument block.
        memcpy(p, &d.bracketing, sizeof d.bracketing);
        return 0;
      }
      break;
    }
    case kCmdManualControlConfigLTM: {
      u16 const count = Arg<u16>(args, 2);
      u8 const* data = Pointer<u8 const>(args, 8);
      u32 const n = u32(count) * 9;
      if (n != 0 && data == nullptr) {
        LUMO_ERR("ch=%lu: manual LTM of %u entries without data", c, unsigned(count));
        return -1;
      }
      if (n > s.paramManual.ltmCapacity) {
        u8* t = static_cast<u8*>(_lumoMalloc(n));
        if (t == nullptr) {
          LUMO_ERR("ch=%lu: no memory for a manual LTM table of %u bytes", c, n);
          return -1;
        }
        if (s.paramManual.pLTMData != nullptr) _lumoFree(s.paramManual.pLTMData);
        s.paramManual.pLTMData = t, s.paramManual.ltmCapacity = n;
      }
      if (n != 0) memcpy(s.paramManual.pLTMData, data, n);
      s.paramManual.ltmEnable = Arg<u8>(args, 0) != 0, s.paramManual.ltmCount = count, s.paramManual.ltmUpdated = 1;
      break;
    }
    case kCmdSpareWordSet: s.spareWord = Arg<u32>(args, 0); break;
    case kCmdReset: ParamReset(c); return 0;
    case kCmdVIOEnable: s.vioEnable = Arg<u8>(args, 0) != 0; break;
    default: return -1;
  }
  ChannelSettingsChanged(c, id);
  return 0;
}

// ---- raw commands ----

int CAlgoControl::CmdRawMore(unsigned long id, unsigned long c, void* args) {
  sAlgoControlChDescr& d = mpChDescr[c];
  sAlgoCmdSettings& s = d.ctl;
  CISPRawProcDrvVuno* raw = static_cast<CISPRawProcDrvVuno*>(d.drivers[kDrvRawProc]);
  switch (id) {
    case kCmdDefectivePixelTableConfig: {
      u8 const* table = Pointer<u8 const>(args, 0);
      u32 const size = Arg<u32>(args, 8);
      u32 const slot = Arg<u32>(args, 12) == 3 ? 1 : 0;
      if (size > kDpcTableBytes) {
        LUMO_ERR("ch=%lu: defect table of %u bytes refused (room for %u)", c, size, u32(kDpcTableBytes));
        return -1;
      }
      if (table != nullptr && size != 0 && d.dpcTable[slot] != nullptr) {
        memcpy(d.dpcTable[slot], table, size);
        d.dpcTableSize[slot] = size;
      } else {
        d.dpcTableSize[slot] = 0;
      }
      d.dpcTableParam[slot] = Arg<u32>(args, 16);
      return 0;
    }
    case kCmdZeroBiasSet: {
      u16 const z = Arg<u16>(args, 0);
      if (d.drivers[kDrvRscl0]) static_cast<CISPRawScaleDrvVuno*>(d.drivers[kDrvRscl0])->ZeroBiasSet(z);
      if (d.dualRsclEn2 && d.drivers[kDrvRscl1]) static_cast<CISPRawScaleDrvVuno*>(d.drivers[kDrvRscl1])->ZeroBiasSet(z);
      d.zeroBias = z;
      return 0;
    }
    case kCmdOutputConfig: return 0;
    case kCmdRNFOptCenterSet: {
      u16 const x = Arg<u16>(args, 0), y = Arg<u16>(args, 2);
      if (raw) raw->RNFOptCenterSet(x, y), raw->MBNROptCenterSet(x, y), raw->CCFOptCenterSet(x, y);
      return 0;
    }
    case kCmdRNFKnobGainAdaptationEnable: s.rnfKnobGainAdaptEn = Arg<u8>(args, 0) != 0; return 0;
    case kCmdRNFKnobGainAdaptationTableGet:
      Reply<u16>(args, 0, d.rnfKnobGainAdaptCount);
      memcpy(static_cast<u8*>(args) + kArgs + 2, d.rnfKnobGainAdaptGains, 16);
      memcpy(static_cast<u8*>(args) + kArgs + 18, d.rnfKnobGainAdaptKnobs, 8);
      return 0;
    case kCmdHREnable: s.hrEn[Arg<u32>(args, 0)] = Arg<u8>(args, 4); return 0;
    case kCmdDualRsclEnable: s.rnfWidthShift = Arg<u8>(args, 0) != 0, d.dualRsclEn2 = Arg<u8>(args, 1) != 0; return 0;
    case kCmdMsMBNRConfigGet: {
      sMsMbnrM$ConfigInfo info;
      memset(&info, 0, sizeof info);
      ComputeMsMbnrM$Config(Arg<u32>(args, 0), Arg<u32>(args, 4), s.msMbnrSwitch[0] != 0, s.msMbnrSwitch[1] != 0,
                            s.msMbnrSwitch[2] != 0, &info, Arg<u32>(args, 8), 200);
      static_assert(kArgs + 12 + sizeof info <= LUMO_MSG_CMD_ARGS_MAX, "the record fits the block");
      memcpy(static_cast<u8*>(args) + kArgs + 12, &info, sizeof info);
      return 0;
    }
    case kCmdPDCRawEnable: d.pdcRawEn[0] = Arg<u8>(args, 0) != 0, d.pdcRawEn[1] = Arg<u8>(args, 1) != 0; return 0;
    case kCmdFPCDataEnable: d.fpcDataEn[0] = Arg<u8>(args, 0) != 0, d.fpcDataEn[1] = Arg<u8>(args, 1) != 0; return 0;
    default: return -1;
  }
}

// ---- noise, tone and colour commands ----

int CAlgoControl::CmdToneColour(unsigned long id, unsigned long c, void* args) {
  sAlgoControlChDescr& d = mpChDescr[c];
  sAlgoCmdSettings& s = d.ctl;
  CISPCLRProcDrvVuno* clr = static_cast<CISPCLRProcDrvVuno*>(d.drivers[kDrvClrProc]);
  CLuxAdaptiveController* lux = d.luxCtrl;
  switch (id) {
    case kCmdTFConfig: {
      u8 const b = Arg<u8>(args, 4) != 0;
      s.noiFlags = u8((s.noiFlags & ~4u) | (b << 2));
      s.tfConfigBool = b;
      s.tfConfig = u32(Arg<u16>(args, 0)) | u32(Arg<u16>(args, 2)) << 16;
      return 0;
    }
    case kCmdBufConfig: {
      u32 const f = Arg<u32>(args, 36);
      s.ctfPixFmt = f < 4 ? u8(f + 1) : 255;
      return 0;
    }
    case kCmdTFEnable: {
      u8 e = Arg<u8>(args, 0) != 0;
      if (s.bypassTF && e) s.tfRestartCount = 0;
      s.noiFlags = u8((s.noiFlags & ~3u) | e | (!e << 1));
      s.bypassTF = !e;
      return 0;
    }
    case kCmdTFTNRAverageEnable: {
      u8 const on = Arg<u32>(args, 0) != 0;
      if (!s.tnrAvgEn && on) s.tnrAvgCount = 0;
      s.tnrAvgEn = on, s.tnrAvgMode = Arg<u32>(args, 4);
      return 0;
    }
    case kCmdTFTNRAverageFrameCountSet: s.tnrAvgFrames = Arg<u32>(args, 0); return 0;
    case kCmdCNFKnobSet:
      if (lux == nullptr) return -1;
      lux->modes[kLACNF].ManualLevel = Arg<u8>(args, 0);
      return 0;
    case kCmdCNFKnobGet: Reply<u8>(args, 0, s.cnfKnob); return 0;
    case kCmdLuxAdaptationSuspend:
    case kCmdLuxAdaptationResume:
      s.laSuspended[Arg<u32>(args, 0)] = id == kCmdLuxAdaptationSuspend;
      return 0;
    case kCmdLuxAdaptationTableSet: {
      if (lux == nullptr) return -1;
      sLATable t;
      sLATableBias b;
      memcpy(&t, static_cast<u8 const*>(args) + kArgs + 4, sizeof t);
      memcpy(&b, static_cast<u8 const*>(args) + kArgs + 30, sizeof b);
      eLATableID const table = eLATableID(Arg<u32>(args, 0));
      return lux->SetLATable(table, &t) | lux->SetLABias(table, &b);
    }
    case kCmdLuxAdaptationTableGet: {
      sLATable* t = Pointer<sLATable>(args, 8);
      sLATableBias* b = Pointer<sLATableBias>(args, 16);
      if (lux == nullptr || t == nullptr || b == nullptr) return -1;
      eLATableID const table = eLATableID(Arg<u32>(args, 0));
      return lux->GetLATable(table, t) | lux->GetLABias(table, b);
    }
    case kCmdLuxAdaptationInputModeSet:
      if (lux == nullptr) return -1;
      lux->SetLuxScale(eLuxScale(Arg<u32>(args, 0)));
      return 0;
    case kCmdLuxAdaptationInputModeGet: {
      if (lux == nullptr) return -1;
      eLuxScale v = kLuxScaleLinear;
      lux->GetLuxScale(&v);
      Reply<u32>(args, 0, u32(v));
      return 0;
    }
    case kCmdLuxAdaptationOpModeSet:
      if (lux == nullptr) return -1;
      return lux->SetMode(Arg<u32>(args, 0), Arg<u32>(args, 4));
    case kCmdSubBlockLock:
      if (Arg<i32>(args, 0) == 28) s.noiFlags = u8((s.noiFlags & ~8u) | ((Arg<u8>(args, 4) != 0) << 3));
      return 0;
    case kCmdThumbnailConfigSet: {
      u32 const n = Arg<u32>(args, 0), e = Arg<u32>(args, 4);
      if (n >= 6) {
        LUMO_ERR("ch=%lu: thumbnail %u of 6", c, n);
        return -1;
      }
      if ((s.hithSel[n] != 0) != (e != 0)) s.hithCount = u16(e != 0 ? s.hithCount + 1 : s.hithCount - 1);
      s.hithSel[n] = u16(e);
      if (clr) clr->ThumbnailEnable(n, e != 0), clr->ThumbnailConfig(n, Arg<u32>(args, 8), Arg<u32>(args, 12));
      return 0;
    }
    case kCmdThumbnailDownsampleSet:
      s.hithDownsample[0] = Arg<u16>(args, 0), s.hithDownsample[1] = Arg<u16>(args, 2);
      if (clr) clr->ThumbnailDownsampleFactorSet(s.hithDownsample[0], s.hithDownsample[1]);
      return 0;
    case kCmdLocalHistConfigSet:
      s.localHistWord = u32(Arg<u16>(args, 4)) | u32(Arg<u16>(args, 6)) << 16;
      if (clr) clr->LocalHistogramConfig(Arg<u32>(args, 0)), clr->LocalHistogramBlockSizeSet(Arg<u16>(args, 4), Arg<u16>(args, 6));
      return 0;
    case kCmdLTMGridConfig:
      s.ltmGrid[0] = Arg<i32>(args, 0), s.ltmGrid[1] = Arg<i32>(args, 4);
      s.ltmGridSize[0] = Arg<u16>(args, 8), s.ltmGridSize[1] = Arg<u16>(args, 10);
      // The grid the image-size set-up programs every video frame.
      d.ltmGrid = {s.ltmGrid[0], s.ltmGrid[1], s.ltmGridSize[0], s.ltmGridSize[1]};
      if (clr) clr->LTMGridConfig(s.ltmGrid[0], s.ltmGrid[1], s.ltmGridSize[0], s.ltmGridSize[1]);
      return 0;
    case kCmdLTMRGBToneCurveEnable: d.bUseLtmRgbGTC = Arg<u8>(args, 0) != 0; return 0;
    case kCmdLTMCompGainConfig:
      // Kept for the stream's frames after a general-processing frame,
      // which programs the window for its own size.
      d.ltmCompGain[0] = Arg<u16>(args, 0), d.ltmCompGain[1] = Arg<u16>(args, 2);
      d.ltmCompGainOwn = 0;
      if (clr) clr->LTMCompGainConfig(Arg<u16>(args, 0), Arg<u16>(args, 2));
      return 0;
    case kCmdLTMProcModeSet: s.ltmProcMode = Arg<u32>(args, 0); return 0;
    case kCmdHITHBufferSizeGet: {
      // A 128-byte header, then blocks of 9,216, 6,144 and 4,096 bytes, each
      // from the next multiple of 64.
      u32 const a = 128, b = (a + 9216 + 63) / 64 * 64, cc = (b + 6144 + 63) / 64 * 64;
      u32 const layout[5] = {a, b, cc, 9216, 6144};
      memcpy(s.hithLayout, layout, sizeof layout);
      Reply<u32>(args, 0, cc + 4096);
      return 0;
    }
    case kCmdHITHStatConfig: {
      sBTRect const* r[2] = {Pointer<sBTRect const>(args, 8), Pointer<sBTRect const>(args, 16)};
      if (r[0] == nullptr || r[1] == nullptr) {
        LUMO_ERR("ch=%lu: HITH statistics without their regions", c);
        return -1;
      }
      s.hithCount = 0;
      for (u32 n = 0; n < 6; ++n) {
        s.hithSel[n] = Arg<u8>(args, n);
        s.hithCount = u16(s.hithCount + (s.hithSel[n] != 0));
      }
      s.hithSel2[0] = Arg<u8>(args, 6), s.hithSel2[1] = Arg<u8>(args, 7);
      for (u32 i = 0; i < 2; ++i) {
        u32 const v[4] = {r[i]->x, r[i]->y, r[i]->x + r[i]->width, r[i]->y + r[i]->height};
        memcpy(s.hithRect[i], v, sizeof v);
      }
      s.hithDownsample[0] = Arg<u16>(args, 24), s.hithDownsample[1] = u16(Arg<u32>(args, 28));
      s.localHistWord = Arg<u32>(args, 32);
      return 0;
    }
    case kCmdCTFParamSet:
      for (u32 i = 0; i < 16; ++i) s.ctfParams[i] = float(Arg<u32>(args, 4 * i)) / 65536.0f;
      s.ctfParamsSet = 1;
      return 0;
    case kCmdSqrtToneCurveEnable: d.sqrtToneCurveEn = Arg<u8>(args, 0) != 0; return 0;
    case kCmdLCEKnobSet: s.lceKnob[Arg<u32>(args, 4)] = Arg<u8>(args, 0); return 0;
    case kCmdLCEKnobGet: Reply<u8>(args, 0, s.lceKnob[Arg<u32>(args, 4)]); return 0;
    default: return -1;
  }
}

// ---- back-end commands ----

int CAlgoControl::PyrVIOOutputSize(unsigned long c, u32 sel, u32* width, u32* height) {
  sAlgoControlChDescr& d = mpChDescr[c];
  u32 const level = sel >> 10;
  u32 halvings = 0;
  for (u32 l = level; l > 1; l >>= 1) ++halvings;
  u32 w = 0, h = 0;
  sBTRect crop = {};
  bool fit = false;
  if (d.ctl.vioSize[0] != 0 && d.ctl.vioSize[1] != 0) {
    w = d.ctl.vioSize[0], h = d.ctl.vioSize[1];
  } else if (d.En[1]) {
    w = d.outW[1], h = d.outH[1];
  } else if (d.yccEn) {
    w = d.clrCrop[0].width, h = d.clrCrop[0].height;
    crop = d.clrCrop[0], fit = level > 1;
  } else if (d.En[0]) {
    w = d.outW[0], h = u32(d.outH[0]) + d.outExtraH[0];
    crop = d.besScalerCrop[0], fit = level > 1;
  } else {
    LUMO_ERR("No output is enabled!");
    *width = *height = 0;
    return -1;
  }
  if (fit) {
    if (w <= 2304) {
      if (crop.width / 2 <= w && crop.height / 2 <= h) {
        w &= ~3u, h &= ~3u;
      } else {
        LUMO_WARN(0, "AuxScl can only downscale upto 4x!!");
        w = (crop.width / 2) & ~3u, h = (crop.height / 2) & ~3u;
      }
    } else {
      u32 const ratio = u32(u64(w) * 65536 / 1920);
      h = ratio != 0 ? u32(u64(h) * 65536 / ratio) : 0;
      h = (h & ~1u) & ~3u;
      w = 1920;
    }
  }
  for (u32 i = 0; i < halvings; ++i) w = HalveUp(w), h = HalveUp(h);
  *width = w, *height = h;
  return 0;
}

int CAlgoControl::CmdBackEndMore(unsigned long id, unsigned long c, void* args) {
  sAlgoControlChDescr& d = mpChDescr[c];
  sAlgoCmdSettings& s = d.ctl;
  switch (id) {
    case kCmdVisAlgParamSet:
      for (u32 i = 0; i < 4; ++i) mVisAlgParams[i] = Arg<u32>(args, 4 * i);
      return 0;
    case kCmdScalerSharpnessKnobSet: {
      u8 const k = Arg<u8>(args, 0);
      s.scalerSharpness = k < 10 ? k : 10;
      return 0;
    }
    case kCmdScalerSharpnessKnobGet: Reply<u8>(args, 0, s.scalerSharpness); return 0;
    case kCmdStripProcessingFrameCntGet: Reply<u32>(args, 0, mStripFrameCount); return 0;
    case kCmdInterleaveSet: s.interleave = Arg<u8>(args, 0) != 0; return 0;
    case kCmdAuxSclPyrConfig:
      d.auxPyr[0] = Arg<u8>(args, 0) != 0, d.auxPyr[1] = Arg<u8>(args, 1) != 0, d.auxPyr[2] = u8(Arg<u32>(args, 4));
      return 0;
    case kCmdPyrVIOOutputConfigGet: {
      u32 w = 0, h = 0;
      i32 const status = PyrVIOOutputSize(c, Arg<u32>(args, 0), &w, &h);
      Reply<u32>(args, 4, w), Reply<u32>(args, 8, h), Reply<i32>(args, 12, status);
      return 0;
    }
    case kCmdTileGDCEnable:
      for (u32 i = 0; i < 4; ++i) s.tileGDC[i] = Arg<u8>(args, i) != 0;
      return 0;
    case kCmdTileGDCStrengthSet:
      s.gdcStrength[0] = Arg<float>(args, 0), s.gdcStrength[1] = Arg<float>(args, 4);
      s.gdcStrengthSet = 1;
      return 0;
    case kCmdMaxGDCStrengthGet:
      // No distortion configuration in this system.
      LUMO_WRN("ch=%ld, no GDC config available!", long(c));
      Reply<float>(args, 0, 0.6f);
      return 0;
    case kCmdAuxSclCascadeEnable: s.auxSclCascade = Arg<u8>(args, 0) != 0; return 0;
    case kCmdYUVReplayEnable:
      d.vioReplay = Arg<u8>(args, 0) != 0;
      s.yuvReplayChanged = 1;
      return 0;
    case kCmdMaxInputTileLinesGet:
      s.maxInputTileLines = kMaxInputTileLines;
      Reply<u32>(args, 4, s.maxInputTileLines);
      return 0;
    default: return -1;
  }
}
