// The processing controller's commands that set what the raw-noise, noise
// and sharpening set-ups read: the proxies that post them to the
// controller's task and the dispatcher with its handlers. An argument
// outside its range is refused with a logged error and changes nothing.
#include <string.h>

#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "lumo/CIOObject.h"
#include "common/CmdTable.h"
#include "common/Unaligned.h"
#include "lumo/CLogger.h"
#include "lumo/lumoMsg.h"

namespace {

// The argument block: channel (u64) at 0, the deferred flag at 8, the
// command's own arguments from 16 at their natural alignment.
enum : u32 { kArgs = 16, kRefusal = 9 };  // fields from byte 16; byte 9: the handler refused

template <class T>
void Put(void* args, u32 off, T v) {
  memcpy(static_cast<u8*>(args) + off, &v, sizeof v);
}

enum : u32 { kUseCases = 3, kMBNRLevels = 5, kMBNRRecord = 16, kMBNRFlag = 4, kMBNRPairs = 5 };

}  // namespace

int CAlgoControl::SendCmd(u32 id, unsigned long ch, void const* fields, u32 bytes, void* reply, u32 replyBytes,
                          bool deferred, u8* refused) {
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  if (kArgs + bytes > LUMO_MSG_CMD_ARGS_MAX) return -1;
  c.header = lumoMsgHeader(LUMO_MSG_CMD, mCmdSequence++, 4 + kArgs + bytes);
  c.id = i32(id);
  u64 const channel = ch;
  memcpy(c.args, &channel, sizeof channel);
  c.args[8] = deferred ? 1 : 0;
  if (bytes != 0) memcpy(c.args + kArgs, fields, bytes);
  int const rc = Cmd(&c, -1);
  if (reply != nullptr && replyBytes != 0) memcpy(reply, c.args + kArgs, replyBytes);
  if (refused != nullptr) *refused = c.args[kRefusal];
  return rc;
}

int CAlgoControl::SendChecked(u32 id, unsigned long ch, void const* fields, u32 bytes, void* reply, u32 replyBytes,
                              bool deferred) {
  u8 refused = 0;
  int const rc = SendCmd(id, ch, fields, bytes, reply, replyBytes, deferred, &refused);
  return rc != 0 || refused != 0 ? -1 : 0;
}

int CAlgoControl::SuspendAWB(unsigned long ch, bool on) {
  u8 v = on ? 1 : 0;
  return SendChecked(kCmdSuspendAWB, ch, &v, 1, nullptr, 0);
}

int CAlgoControl::RNFEnable(unsigned long ch, bool enable, bool deferred) {
  u8 const f = enable;
  return SendChecked(kCmdRNFEnable, ch, &f, 1, nullptr, 0, deferred);
}
int CAlgoControl::RNFRadiusScaleSet(unsigned long ch, u16 scale) {
  return SendChecked(kCmdRNFRadiusScaleSet, ch, &scale, 2, nullptr, 0);
}
int CAlgoControl::RNFRadialGainsInit(unsigned long ch, u16 const* gains) {
  u64 const p = reinterpret_cast<uintptr_t>(gains);
  return SendChecked(kCmdRNFRadialGainsInit, ch, &p, 8, nullptr, 0);
}
int CAlgoControl::DPCEnable(unsigned long ch, bool enable, bool deferred) {
  u8 const f = enable;
  return SendChecked(kCmdDPCEnable, ch, &f, 1, nullptr, 0, deferred);
}
int CAlgoControl::RNFKnobGainAdaptationTableSet(unsigned long ch, u16 count, u16 const* gains, u8 const* knobs) {
  if (gains == nullptr || knobs == nullptr) {
    LUMO_ERR("ch=%lu: gain adaptation table without gains or knobs", ch);
    return -1;
  }
  u8 f[2 + 2 * kRNFGainPoints + kRNFGainPoints];
  u16 const n = count < kRNFGainPoints ? count : u16(kRNFGainPoints);
  memcpy(f, &n, 2);
  memcpy(f + 2, gains, 2 * kRNFGainPoints);
  memcpy(f + 2 + 2 * kRNFGainPoints, knobs, kRNFGainPoints);
  return SendChecked(kCmdRNFKnobGainAdaptationTableSet, ch, f, sizeof f, nullptr, 0);
}
int CAlgoControl::RNFKnobSet(unsigned long ch, u8 knob) { return SendChecked(kCmdRNFKnobSet, ch, &knob, 1, nullptr, 0); }
int CAlgoControl::RNFKnobGet(unsigned long ch, u8* knob) {
  u8 f = 0;
  int const rc = SendChecked(kCmdRNFKnobGet, ch, &f, 1, &f, 1);
  if (knob) *knob = f;
  return rc;
}
int CAlgoControl::RNFStrengthSet(unsigned long ch, u8 strength, u32 useCase) {
  u8 f[8] = {strength};
  memcpy(f + 4, &useCase, 4);
  return SendChecked(kCmdRNFStrengthSet, ch, f, sizeof f, nullptr, 0);
}
int CAlgoControl::RNFStrengthGet(unsigned long ch, u8* strength, u32 useCase) {
  u8 f[8] = {};
  memcpy(f + 4, &useCase, 4);
  int const rc = SendChecked(kCmdRNFStrengthGet, ch, f, sizeof f, f, 1);
  if (strength) *strength = f[0];
  return rc;
}
int CAlgoControl::MBNREnable(unsigned long ch, u32 mode, bool flag, u32 useCase) {
  u8 f[12] = {};
  memcpy(f, &mode, 4);
  f[4] = flag;
  memcpy(f + 8, &useCase, 4);
  return SendChecked(kCmdMBNREnable, ch, f, sizeof f, nullptr, 0);
}
int CAlgoControl::MBNRConfig(unsigned long ch, u8 first, u8 second, u8 level, u32 useCase) {
  u8 f[8] = {first, second, level};
  memcpy(f + 4, &useCase, 4);
  return SendChecked(kCmdMBNRConfig, ch, f, sizeof f, nullptr, 0);
}
int CAlgoControl::MBNRConfigGet(unsigned long ch, u32 useCase, u8 record[16]) {
  u8 f[4 + kMBNRRecord] = {};
  memcpy(f, &useCase, 4);
  int const rc = SendChecked(kCmdMBNRConfigGet, ch, f, sizeof f, f, sizeof f);
  if (record) memcpy(record, f + 4, kMBNRRecord);
  return rc;
}
int CAlgoControl::SHKnobSet(unsigned long ch, u8 knob, u32 useCase) {
  u8 f[8] = {knob};
  memcpy(f + 4, &useCase, 4);
  return SendChecked(kCmdSHKnobSet, ch, f, sizeof f, nullptr, 0);
}
int CAlgoControl::SHKnobGet(unsigned long ch, u8* knob, u32 useCase) {
  u8 f[8] = {};
  memcpy(f + 4, &useCase, 4);
  int const rc = SendChecked(kCmdSHKnobGet, ch, f, sizeof f, f, 1);
  if (knob) *knob = f[0];
  return rc;
}
int CAlgoControl::NFKnobSet(unsigned long ch, u8 knob) { return SendChecked(kCmdNFKnobSet, ch, &knob, 1, nullptr, 0); }
int CAlgoControl::NFKnobGet(unsigned long ch, u8* knob) {
  u8 f = 0;
  int const rc = SendChecked(kCmdNFKnobGet, ch, &f, 1, &f, 1);
  if (knob) *knob = f;
  return rc;
}
int CAlgoControl::CNFEnable(unsigned long ch, bool enable, bool still) {
  u8 const f[2] = {u8(enable), u8(still)};
  return SendChecked(kCmdCNFEnable, ch, f, sizeof f, nullptr, 0);
}

// ---- handlers ----

int CAlgoControl::CmdRNFStrengthSet(void* args) {
  if (args == nullptr) return -1;
  unsigned long const c = static_cast<unsigned long>(UnalignedLoadAt<u64>(args, 0));
  if (c >= mChannels) return -1;
  u32 const uc = UnalignedLoadAt<u32>(args, kArgs + 4);
  if (uc >= kUseCases) {
    LUMO_ERR("ch=%lu: RNF strength for use case %u refused", c, uc);
    return -1;
  }
  mpChDescr[c].rnfStrength[uc] = UnalignedLoadAt<u8>(args, kArgs);
  return 0;
}

int CAlgoControl::CmdRNFStrengthGet(void* args) {
  if (args == nullptr) return -1;
  unsigned long const c = static_cast<unsigned long>(UnalignedLoadAt<u64>(args, 0));
  if (c >= mChannels) return -1;
  u32 const uc = UnalignedLoadAt<u32>(args, kArgs + 4);
  if (uc >= kUseCases) {
    LUMO_ERR("ch=%lu: RNF strength of use case %u refused", c, uc);
    return -1;
  }
  Put<u8>(args, kArgs, mpChDescr[c].rnfStrength[uc]);
  return 0;
}

int CAlgoControl::CmdMBNREnable(void* args) {
  if (args == nullptr) return -1;
  unsigned long const c = static_cast<unsigned long>(UnalignedLoadAt<u64>(args, 0));
  if (c >= mChannels) return -1;
  u32 const mode = UnalignedLoadAt<u32>(args, kArgs), uc = UnalignedLoadAt<u32>(args, kArgs + 8);
  if (uc >= kUseCases) {
    LUMO_ERR("ch=%lu: MBNR mode for use case %u refused", c, uc);
    return -1;
  }
  sAlgoControlChDescr& d = mpChDescr[c];
  u8* rec = d.hostMeta.mbnrState[uc];
  memcpy(rec, &mode, 4);
  rec[kMBNRFlag] = UnalignedLoadAt<u8>(args, kArgs + 4) != 0;
  d.mbnrHwEn[uc] = mode != 2;
  return 0;
}

int CAlgoControl::CmdMBNRConfig(void* args) {
  if (args == nullptr) return -1;
  unsigned long const c = static_cast<unsigned long>(UnalignedLoadAt<u64>(args, 0));
  if (c >= mChannels) return -1;
  u8 const level = UnalignedLoadAt<u8>(args, kArgs + 2);
  u32 const uc = UnalignedLoadAt<u32>(args, kArgs + 4);
  if (uc >= kUseCases || level >= kMBNRLevels) {
    LUMO_ERR("ch=%lu: MBNR strengths for use case %u level %u refused", c, uc, unsigned(level));
    return -1;
  }
  sAlgoControlChDescr& d = mpChDescr[c];
  u8* pair = d.hostMeta.mbnrState[uc] + kMBNRFlag + 1 + 2 * level;
  pair[0] = UnalignedLoadAt<u8>(args, kArgs), pair[1] = UnalignedLoadAt<u8>(args, kArgs + 1);
  d.mbnrChanged = 1;
  return 0;
}

int CAlgoControl::CmdMBNRConfigGet(void* args) {
  if (args == nullptr) return -1;
  unsigned long const c = static_cast<unsigned long>(UnalignedLoadAt<u64>(args, 0));
  if (c >= mChannels) return -1;
  u32 const uc = UnalignedLoadAt<u32>(args, kArgs);
  if (uc >= kUseCases) {
    LUMO_ERR("ch=%lu: MBNR record of use case %u refused", c, uc);
    return -1;
  }
  memcpy(static_cast<u8*>(args) + kArgs + 4, mpChDescr[c].hostMeta.mbnrState[uc], kMBNRRecord);
  return 0;
}

// ---- back-end scaler outputs ----

int CAlgoControl::OutputSizeSet(unsigned long ch, u16 width, u16 height, u16 extraRows, u16 canvasWidth,
                                u16 canvasHeight, u32 output) {
  u8 f[16] = {};
  u16 const v[5] = {width, height, extraRows, canvasWidth, canvasHeight};
  memcpy(f, v, sizeof v);
  memcpy(f + 12, &output, 4);
  return SendChecked(kCmdOutputSizeSet, ch, f, sizeof f, nullptr, 0, false);
}
int CAlgoControl::OutputFormatSet(unsigned long ch, u32 format, u32 pack, u32 output, bool flag) {
  u8 f[16] = {};
  memcpy(f, &format, 4);
  memcpy(f + 4, &pack, 4);
  memcpy(f + 8, &output, 4);
  f[12] = flag ? 1 : 0;
  return SendChecked(kCmdOutputFormatSet, ch, f, sizeof f, nullptr, 0, false);
}
int CAlgoControl::ScalerCropSet(unsigned long ch, sBTRect const* rect, u32 output) {
  if (rect == nullptr) return -1;
  u8 f[20] = {};
  memcpy(f, rect, sizeof *rect);
  memcpy(f + 16, &output, 4);
  return SendChecked(kCmdScalerCropSet, ch, f, sizeof f, nullptr, 0, false);
}
int CAlgoControl::Zoom1xCropSet(unsigned long ch, sBTRect const* rect, u32 output) {
  if (rect == nullptr) return -1;
  u8 f[20] = {};
  memcpy(f, rect, sizeof *rect);
  memcpy(f + 16, &output, 4);
  return SendChecked(kCmdZoom1xCropSet, ch, f, sizeof f, nullptr, 0, false);
}
int CAlgoControl::OutputStreamEnable(unsigned long ch, u32 output, bool enable, u32 frame) {
  u8 f[12] = {};
  memcpy(f, &output, 4);
  f[4] = enable ? 1 : 0;
  memcpy(f + 8, &frame, 4);
  return SendChecked(kCmdOutputStreamEnable, ch, f, sizeof f, nullptr, 0, false);
}

// ---- colour-processing (YCC) output ----

int CAlgoControl::ClrProcOutputFormatSet(unsigned long ch, u32 format, bool compression) {
  u8 f[8] = {};
  memcpy(f, &format, 4);
  f[4] = compression ? 1 : 0;
  u8 refused = 0;
  int const rc = SendCmd(kCmdClrProcOutputFormatSet, ch, f, sizeof f, nullptr, 0, false, &refused);
  return refused ? -1 : rc;
}
int CAlgoControl::ClrProcCropSet(unsigned long ch, sBTRect const* rect, u32 flowType) {
  if (rect == nullptr) return -1;
  u8 f[20] = {};
  memcpy(f, rect, sizeof *rect);
  memcpy(f + 16, &flowType, 4);
  u8 refused = 0;
  int const rc = SendCmd(kCmdClrProcCropSet, ch, f, sizeof f, nullptr, 0, false, &refused);
  return refused ? -1 : rc;
}
int CAlgoControl::ClrProcOutputEnable(unsigned long ch, bool enable, u32 frame) {
  u8 f[8] = {};
  f[0] = enable ? 1 : 0;
  memcpy(f + 4, &frame, 4);
  u8 refused = 0;
  int const rc = SendCmd(kCmdClrProcOutputEnable, ch, f, sizeof f, nullptr, 0, false, &refused);
  return refused ? -1 : rc;
}
int CAlgoControl::ChromaSampleOffsetSet(unsigned long ch, u8 horizontal, u8 vertical, u32 output) {
  u8 f[8] = {horizontal, vertical, 0, 0};
  memcpy(f + 4, &output, 4);
  u8 refused = 0;
  int const rc = SendCmd(kCmdChromaSampleOffsetSet, ch, f, sizeof f, nullptr, 0, false, &refused);
  return refused ? -1 : rc;
}

int CAlgoControl::BESOutputValidRectGet(unsigned long ch, void const* config, sBTRect* rect) {
  if (config == nullptr || rect == nullptr) return -1;
  u8 f[kBESValidRectConfigBytes + sizeof(sBTRect)] = {};
  memcpy(f, config, kBESValidRectConfigBytes);
  u8 refused = 0;
  int const rc = SendCmd(kCmdBESOutputValidRectGet, ch, f, sizeof f, f, sizeof f, false, &refused);
  memcpy(rect, f + kBESValidRectConfigBytes, sizeof *rect);
  return refused ? -1 : rc;
}

// A flow type above 2 and an output above 2 are refused with a logged
// error (the descriptor keeps three of each).
int CAlgoControl::CmdColourOutput(unsigned long id, unsigned long c, void* args) {
  sAlgoControlChDescr& d = mpChDescr[c];
  switch (id) {
    case kCmdClrProcOutputFormatSet:
      d.clrOutFormat = UnalignedLoadAt<u32>(args, kArgs);
      d.bCmp = UnalignedLoadAt<u8>(args, kArgs + 4) != 0;
      return 0;
    case kCmdClrProcCropSet: {
      u32 const t = UnalignedLoadAt<u32>(args, kArgs + 16);
      if (t > 2) {
        LUMO_ERR("ch=%lu: colour-processing crop of flow type %u refused", c, t);
        return -1;
      }
      memcpy(&d.clrCrop[t], static_cast<u8 const*>(args) + kArgs, sizeof(sBTRect));
      return 0;
    }
    case kCmdClrProcOutputEnable:
      if (UnalignedLoadAt<u8>(args, kArgs) != 0) {
        d.yccValue = UnalignedLoadAt<u32>(args, kArgs + 4);
        d.yccReq = 1;
      } else {
        d.yccEn = 0;
        d.yccChanged = 1;
        d.yccReq = 0;
      }
      return 0;
    case kCmdChromaSampleOffsetSet: {
      u32 const o = UnalignedLoadAt<u32>(args, kArgs + 4);
      if (o > 2) {
        LUMO_ERR("ch=%lu: chroma sample offsets of output %u refused", c, o);
        return -1;
      }
      d.chromaOffset[o][0] = UnalignedLoadAt<u8>(args, kArgs);
      d.chromaOffset[o][1] = UnalignedLoadAt<u8>(args, kArgs + 1);
      return 0;
    }
    case kCmdBESOutputValidRectGet: {
      // No distortion configuration in this system: the record's size.
      LUMO_WRN("ch=%ld, no GDC config available!", long(c));
      sBTRect const r = {0, 0, UnalignedLoadAt<u32>(args, kArgs + 44), UnalignedLoadAt<u32>(args, kArgs + 48)};
      memcpy(static_cast<u8*>(args) + kArgs + kBESValidRectConfigBytes, &r, sizeof r);
      return 0;
    }
    default: return -1;
  }
}

// An output index beyond the scaler's is refused with a logged error (the
// descriptor's arrays have three outputs, four crops).
int CAlgoControl::CmdBackEndOutput(unsigned long id, unsigned long c, void* args) {
  sAlgoControlChDescr& d = mpChDescr[c];
  auto refuse = [&](u32 o) {
    LUMO_ERR("ch=%lu: back-end command %ld for output %u refused", c, long(id), o);
    return -1;
  };
  switch (id) {
    case kCmdOutputSizeSet: {
      u32 const o = UnalignedLoadAt<u32>(args, kArgs + 12);
      if (o > 2) return refuse(o);
      d.outW[o] = UnalignedLoadAt<u16>(args, kArgs), d.outH[o] = UnalignedLoadAt<u16>(args, kArgs + 2);
      d.outExtraH[o] = (o == 1 || d.gdeEnPreview) ? 0 : UnalignedLoadAt<u16>(args, kArgs + 4);
      d.outCanvasW[o] = UnalignedLoadAt<u16>(args, kArgs + 6), d.outCanvasH[o] = UnalignedLoadAt<u16>(args, kArgs + 8);
      d.besChanged = 1;
      return 0;
    }
    case kCmdOutputFormatSet: {
      u32 const o = UnalignedLoadAt<u32>(args, kArgs + 8);
      if (o > 2) return refuse(o);
      d.besFormat[o] = UnalignedLoadAt<u32>(args, kArgs), d.besPack[o] = UnalignedLoadAt<u32>(args, kArgs + 4);
      d.besFormatBool[o] = UnalignedLoadAt<u8>(args, kArgs + 12);
      d.besFormatGiven[o] = 1;
      return 0;
    }
    case kCmdScalerCropSet:
    case kCmdZoom1xCropSet: {
      u32 const o = UnalignedLoadAt<u32>(args, kArgs + 16);
      if (o > (id == kCmdScalerCropSet ? 3u : 2u)) return refuse(o);
      sBTRect r;
      memcpy(&r, static_cast<u8 const*>(args) + kArgs, sizeof r);
      (id == kCmdScalerCropSet ? d.besScalerCrop : d.zoom1xCrop)[o] = r;
      return 0;
    }
    case kCmdOutputStreamEnable: {
      u32 const o = UnalignedLoadAt<u32>(args, kArgs);
      bool const on = UnalignedLoadAt<u8>(args, kArgs + 4) != 0;
      u32 const frame = UnalignedLoadAt<u32>(args, kArgs + 8);
      if (o > 2) return refuse(o);
      if (on && frame != 0) {
        d.besPendingEn[o] = 1, d.besEnFrame[o] = frame;
        return 0;
      }
      d.En[o] = on ? 1 : 0;
      d.besBothEn = d.En[0] && d.En[1];
      d.besChanged = 1;
      if (!on && d.besPendingEn[o]) d.besPendingEn[o] = 0, d.besEnFrame[o] = frame;
      return 0;
    }
    default: return -1;
  }
}

namespace {

using P = sAlgoProcCmd;
using A = CAlgoControl;
bool StatHeld(unsigned long id) { return CAlgoControl::StatCmdGet(id) != nullptr; }
using H = int (CAlgoControl::*)(unsigned long, unsigned long, unsigned long, void*);

// A row whose refusal (a bad channel, a short block, an index out of range
// or the handler's own) reaches the proxy as -1.
constexpr P Row(u16 id, u16 last, H handler, u8 bytes = 0, u8 at = P::kNoLimit, u8 width = 0, u16 max = 0) {
  P r{id, last, P::kBadChannelOrFailed, handler, nullptr};
  r.argBytes = bytes, r.limitAt = at, r.limitBytes = width, r.limitMax = max;
  return r;
}
constexpr P One(u16 id, H handler, u8 bytes = 0, u8 at = P::kNoLimit, u8 width = 0, u16 max = 0) {
  return Row(id, id, handler, bytes, at, width, max);
}
constexpr P Global(u16 id, H handler) {
  P r = One(id, handler);
  r.noChannel = true;
  return r;
}
// Each row's index argument lies inside the arguments its block must hold.
template <unsigned long N>
constexpr bool LimitsInsideArguments(P const (&rows)[N]) {
  for (P const& r : rows)
    if (r.limitAt != P::kNoLimit &&
        ((r.limitBytes != 1 && r.limitBytes != 2 && r.limitBytes != 4) || r.limitAt + r.limitBytes > r.argBytes))
      return false;
  return true;
}
constexpr H kChannelCtl = &A::Routed<&A::CmdChannelControl>;
constexpr H kRaw = &A::Routed<&A::CmdRawMore>;
constexpr H kTone = &A::Routed<&A::CmdToneColour>;
constexpr H kBackEnd = &A::Routed<&A::CmdBackEndMore>;
constexpr H kNoiseColour = &A::Routed<&A::CmdNoiseColour>;
constexpr H kRawDomain = &A::Routed<&A::CmdRawDomain>;
constexpr H kColourOut = &A::Routed<&A::CmdColourOutput>;
constexpr H kBackEndOut = &A::Routed<&A::CmdBackEndOutput>;
constexpr H kFaceDetection = &A::Routed<&A::CmdFaceDetection>;

}  // namespace

// Every id here names a channel (but the controller-wide ones): one the
// controller does not have is refused before a handler indexes its
// descriptor, and so is a block shorter than the row's arguments or an index
// argument above its limit (logged, nothing changed, the refusal byte set).
constexpr sAlgoProcCmd CAlgoControl::procCmds[] = {
    One(kCmdDownstreamInit, kChannelCtl, 24),
    Row(kCmdPropertyWrite, kCmdPropertyRead, kChannelCtl, 8),
    One(kCmdComponentEnable, kNoiseColour),
    Row(kCmdComponentRegionSet, kCmdComponentRegionSetToo, kChannelCtl, 20),
    One(kCmdDPCEnable, &A::CmdNoise, 1),
    One(kCmdDefectivePixelTableConfig, kRaw, 20),
    One(kCmdBLCConfig, kRawDomain, 28, 0, 4, 3),
    One(kCmdZeroBiasSet, kRaw, 2),
    One(kCmdOutputConfig, kRaw),
    One(kCmdRNFEnable, &A::CmdNoise, 1),
    One(kCmdRNFOptCenterSet, kRaw, 4),
    One(kCmdRNFRadiusScaleSet, &A::CmdNoise, 2),
    One(kCmdRNFBinningModeSet, kNoiseColour),
    One(kCmdRNFKnobGainAdaptationEnable, kRaw, 1),
    One(kCmdRNFKnobGainAdaptationTableSet, &A::CmdNoise, 26),
    One(kCmdRNFKnobGainAdaptationTableGet, kRaw, 26),
    One(kCmdRNFRadialGainsInit, &A::CmdNoise, 8),
    One(kCmdRNFKnobSet, &A::CmdNoise, 1),
    One(kCmdRNFKnobGet, &A::CmdNoise, 1),
    One(kCmdRNFStrengthSet, &A::CmdNoise, 8, 4, 4, 2),
    One(kCmdRNFStrengthGet, &A::CmdNoise, 8, 4, 4, 2),
    One(kCmdHREnable, kRaw, 5, 0, 4, 2),
    Row(kCmdFSCLCropSet, kCmdFSCLOutputSizeSet, kRawDomain),
    One(kCmdPDAFSensorSet, kNoiseColour),
    Row(kCmdLsParamsFullImageSet, kCmdFlashLSCEnable, &A::Routed<&A::CmdLensShading>),
    One(kCmdSBSEnable, kNoiseColour),
    One(kCmdDualRsclEnable, kRaw, 2),
    One(kCmdMBNREnable, &A::CmdNoise, 12, 8, 4, 2),
    One(kCmdMBNRConfig, &A::CmdNoise, 8, 4, 4, 2),
    One(kCmdMBNRConfigGet, &A::CmdNoise, 20, 0, 4, 2),
    One(kCmdMsMBNRConfigGet, kRaw, 12 + sizeof(sMsMbnrM$ConfigInfo)),
    One(kCmdTFConfig, kTone, 5),
    One(kCmdBufConfig, kTone, 41),
    One(kCmdTFEnable, kTone, 1),
    One(kCmdTFTNRAverageEnable, kTone, 8),
    One(kCmdTFTNRAverageFrameCountSet, kTone, 4),
    One(kCmdSHKnobSet, &A::CmdNoise, 8, 4, 4, 2),
    One(kCmdSHKnobGet, &A::CmdNoise, 8, 4, 4, 2),
    Row(kCmdNFKnobSet, kCmdNFKnobGet, &A::CmdNoise, 1),
    Row(kCmdCNFKnobSet, kCmdCNFKnobGet, kTone, 1),
    One(kCmdCNFEnable, &A::CmdNoise, 2),
    Row(kCmdLuxAdaptationSuspend, kCmdLuxAdaptationResume, kTone, 4, 0, 4, 4),
    One(kCmdLuxAdaptationTableSet, kTone, 38, 0, 4, 4),
    One(kCmdLuxAdaptationTableGet, kTone, 24, 0, 4, 4),
    Row(kCmdLuxAdaptationInputModeSet, kCmdLuxAdaptationInputModeGet, kTone, 4),
    One(kCmdLuxAdaptationOpModeSet, kTone, 8, 0, 4, 4),
    One(kCmdSubBlockLock, kTone, 5),
    Row(kCmdGammaMemAccess, kCmdCSCConfigSet, kNoiseColour),
    One(kCmdThumbnailConfigSet, kTone, 16, 0, 4, 5),
    One(kCmdThumbnailDownsampleSet, kTone, 4),
    One(kCmdLocalHistConfigSet, kTone, 8),
    One(kCmdLTMGridConfig, kTone, 12),
    One(kCmdLTMRGBToneCurveEnable, kTone, 1),
    One(kCmdLTMCompGainConfig, kTone, 4),
    Row(kCmdLTMProcModeSet, kCmdHITHBufferSizeGet, kTone, 4),
    One(kCmdHITHStatConfig, kTone, 36),
    One(kCmdCTFParamSet, kTone, 64),
    One(kCmdSqrtToneCurveEnable, kTone, 1),
    Row(kCmdLCEKnobSet, kCmdLCEKnobGet, kTone, 8, 4, 4, 2),
    Row(kCmdClrProcOutputFormatSet, kCmdBESOutputValidRectGet, kColourOut),
    One(kCmdOutputSizeSet, kBackEndOut, 16, 12, 4, 2),
    One(kCmdOutputFormatSet, kBackEndOut, 16, 8, 4, 2),
    One(kCmdScalerCropSet, kBackEndOut, 20, 16, 4, 3),
    One(kCmdChromaSampleOffsetSet, kColourOut, 8, 4, 4, 2),
    One(kCmdZoom1xCropSet, kBackEndOut, 20, 16, 4, 2),
    One(kCmdVisAlgParamSet, kBackEnd, 16),
    Row(kCmdScalerSharpnessKnobSet, kCmdScalerSharpnessKnobGet, kBackEnd, 1),
    One(kCmdStripProcessingFrameCntGet, kBackEnd, 4),
    One(kCmdOutputStreamEnable, kBackEndOut, 12, 0, 4, 2),
    One(kCmdInterleaveSet, kBackEnd, 1),
    One(kCmdAuxSclPyrConfig, kBackEnd, 8),
    One(kCmdPyrVIOOutputConfigGet, kBackEnd, 16),
    One(kCmdTileGDCEnable, kBackEnd, 4),
    One(kCmdTileGDCStrengthSet, kBackEnd, 8),
    One(kCmdMaxGDCStrengthGet, kBackEnd, 4),
    Row(kCmdAuxSclCascadeEnable, kCmdYUVReplayEnable, kBackEnd, 1),
    One(kCmdMaxInputTileLinesGet, kBackEnd, 8),
    // The statistics commands, as their own table holds them.
    {103, 176, P::kBadChannel, &A::CmdStat, &StatHeld},
    One(kCmdReProcessingGo, kChannelCtl),
    One(kCmdFDEnable, kFaceDetection, 1),
    One(kCmdSetFDOutputImage, kFaceDetection, 9),
    One(kCmdSetFDCropRegion, kFaceDetection, 24),
    One(kCmdGetFDMapSize, kFaceDetection, 32),
    One(kCmdQueryFDMapSize, kFaceDetection, 56),
    One(kCmdSetBEIFPixelFormat, kFaceDetection, 8),
    Global(kCmdFDSuspend, kChannelCtl),
    Row(kCmdVisionResEnable, kCmdVisionResEnable, kChannelCtl, 8, 4, 4, 3),
    One(kCmdVisionResCropSet, kChannelCtl, 20, 16, 4, 3),
    One(kCmdVisionResSizeSet, kChannelCtl, 8, 4, 4, 3),
    One(kCmdGDEEnable, kChannelCtl, 2),
    One(kCmdSuspendAWB, &A::CmdNoise, 1),
    Global(kCmdMSControlEnable, kChannelCtl),
    Row(kCmdSlaveCameraProcessingConfig, kCmdCameraProcessingConfig, kChannelCtl, 4),
    One(kCmdLTMMetaDataConfig, kChannelCtl, 1),
    {194, 195, P::kBadChannel, &A::CmdStat, &StatHeld},
    One(kCmdCTFStop, kChannelCtl),
    One(kCmdFocusPixelEnable, kChannelCtl, 7),
    One(kCmdRawPDPEnable, kChannelCtl, 1),
    One(kCmdKeyPointConfigSet, kChannelCtl, 8),
    One(kCmdKeyPointEnableSet, kChannelCtl, 1),
    One(kCmdKeyPointConfigGet, kChannelCtl, 8),
    One(kCmdKeyPointEnableGet, kChannelCtl, 1),
    One(kCmdSetMetaDataRequired, kChannelCtl, 12, 8, 4, 1),
    One(kCmdWaitOutputStreamChangeReady, kChannelCtl),
    One(kCmdManualControlEnable, kChannelCtl, 8, 0, 4, 5),
    One(kCmdManualControlConfigWB, kChannelCtl, 9),
    Row(kCmdManualControlConfigCCM, kCmdManualControlConfigGTC, kChannelCtl, 8),
    One(kCmdManualControlConfigLTM, kChannelCtl, 16),
    Row(kCmdManualControlConfigLTMGTC, kCmdBracketingTuningGet, kChannelCtl, 8),
    Row(kCmdPDCRawEnable, kCmdFPCDataEnable, kRaw, 2),
    One(kCmdSpareWordSet, kChannelCtl, 4),
    One(kCmdReset, kChannelCtl),
    One(kCmdVIOEnable, kChannelCtl, 1),
};

sAlgoProcCmd const* CAlgoControl::ProcCmdGet(unsigned long id) {
  static_assert(CmdRangesInOrder(procCmds), "processing commands out of id order");
  static_assert(LimitsInsideArguments(procCmds), "an index limit outside its row's arguments");
  sAlgoProcCmd const* row = CmdRangeFind(procCmds, id);
  return row != nullptr && (row->holds == nullptr || row->holds(id)) ? row : nullptr;
}

int CAlgoControl::CmdProcessor(unsigned long id, unsigned long size, unsigned long, void* args) {
  if (args == nullptr) return 0;
  sAlgoProcCmd const* row = ProcCmdGet(id);
  if (row == nullptr) {
    if (id >= kCmdIds)
      LUMO_ERR("unexpted command=%ld", long(id));
    else
      LUMO_WARN(DbgLevelGet(), "command=%ld has no handler yet: nothing done", long(id));
    return 0;
  }
  unsigned long const c = row->noChannel ? 0 : static_cast<unsigned long>(UnalignedLoadAt<u64>(args, 0));
  u8& refused = static_cast<u8*>(args)[kRefusal];
  if (c >= mChannels) {
    LUMO_ERR("command=%ld for ch=%lu out of range", long(id), c);
    if (row->refusal != sAlgoProcCmd::kUnmarked) refused = 1;
    return 0;
  }
  if (size < kArgs + row->argBytes) {
    LUMO_ERR("command=%ld ch=%lu: a block of %lu bytes, short of %u refused", long(id), c, size,
             unsigned(kArgs + row->argBytes));
    refused = 1;
    return 0;
  }
  if (row->limitAt != sAlgoProcCmd::kNoLimit) {
    u32 const at = kArgs + row->limitAt;
    u32 const v = row->limitBytes == 1   ? UnalignedLoadAt<u8>(args, at)
                  : row->limitBytes == 2 ? UnalignedLoadAt<u16>(args, at)
                                         : UnalignedLoadAt<u32>(args, at);
    if (v > row->limitMax) {
      LUMO_ERR("command=%ld ch=%lu: index %u above %u refused", long(id), c, v, unsigned(row->limitMax));
      refused = 1;
      return 0;
    }
  }
  if ((this->*row->handler)(id, c, size, args) != 0 && row->refusal == sAlgoProcCmd::kBadChannelOrFailed) refused = 1;
  return 0;
}

int CAlgoControl::CmdNoise(unsigned long id, unsigned long c, unsigned long, void* args) {
  sAlgoControlChDescr& d = mpChDescr[c];
  CISPRawProcDrvVuno* raw = static_cast<CISPRawProcDrvVuno*>(d.drivers[kDrvRawProc]);
  int rc = 0;
  switch (id) {
    case kCmdRNFEnable:
      d.rnfEn = UnalignedLoadAt<u8>(args, kArgs) != 0;
      if (raw) raw->RNFBypass(!d.rnfEn);
      break;
    case kCmdDPCEnable:
      d.dpcEn = UnalignedLoadAt<u8>(args, kArgs) != 0;
      if (raw) raw->PDCBypass(!d.dpcEn, 0);
      break;
    case kCmdRNFKnobGainAdaptationTableSet: {
      u16 const n = UnalignedLoadAt<u16>(args, kArgs);
      d.rnfKnobGainAdaptCount = n < kRNFGainPoints ? n : u16(kRNFGainPoints);
      memcpy(d.rnfKnobGainAdaptGains, static_cast<u8 const*>(args) + kArgs + 2, sizeof d.rnfKnobGainAdaptGains);
      memcpy(d.rnfKnobGainAdaptKnobs, static_cast<u8 const*>(args) + kArgs + 2 + sizeof d.rnfKnobGainAdaptGains,
             sizeof d.rnfKnobGainAdaptKnobs);
      break;
    }
    case kCmdRNFRadiusScaleSet: {
      u16 const scale = UnalignedLoadAt<u16>(args, kArgs);
      d.rnfRadiusScale = scale;
      if (raw) raw->RNFRadiusScaleSet(scale), raw->CCFRadiusScaleSet(scale);
      break;
    }
    case kCmdRNFRadialGainsInit: {
      u16 const* gains = reinterpret_cast<u16 const*>(uintptr_t(UnalignedLoadAt<u64>(args, kArgs)));
      if (gains == nullptr) {
        LUMO_ERR("ch=%lu: radial gains without a table", c);
        rc = -1;
      } else {
        memcpy(d.rnfRadialGains, gains, sizeof d.rnfRadialGains);
      }
      break;
    }
    case kCmdRNFKnobSet: d.rnfKnob = d.rnfKnobApplied = UnalignedLoadAt<u8>(args, kArgs); break;
    case kCmdRNFKnobGet: Put<u8>(args, kArgs, d.rnfKnob); break;
    case kCmdRNFStrengthSet: rc = CmdRNFStrengthSet(args); break;
    case kCmdRNFStrengthGet: rc = CmdRNFStrengthGet(args); break;
    case kCmdMBNREnable: rc = CmdMBNREnable(args); break;
    case kCmdMBNRConfig: rc = CmdMBNRConfig(args); break;
    case kCmdMBNRConfigGet: rc = CmdMBNRConfigGet(args); break;
    case kCmdSHKnobSet:
    case kCmdSHKnobGet: {
      u32 const uc = UnalignedLoadAt<u32>(args, kArgs + 4);
      if (uc >= kUseCases) {
        LUMO_ERR("ch=%lu: sharpening knob of use case %u refused", c, uc);
        rc = -1;
      } else if (id == kCmdSHKnobSet) {
        d.shKnob[uc] = UnalignedLoadAt<u8>(args, kArgs);
      } else {
        Put<u8>(args, kArgs, d.shKnob[uc]);
      }
      break;
    }
    case kCmdNFKnobSet: d.nfKnob = UnalignedLoadAt<u8>(args, kArgs); break;
    case kCmdNFKnobGet: Put<u8>(args, kArgs, d.nfKnob); break;
    case kCmdCNFEnable: d.cnfEn[UnalignedLoadAt<u8>(args, kArgs + 1) ? 1 : 0] = UnalignedLoadAt<u8>(args, kArgs) != 0; break;
    case kCmdSuspendAWB: d.awbSuspended = UnalignedLoadAt<u8>(args, kArgs) != 0; return 0;
    default: return -1;
  }
  bool const getter = id == kCmdRNFKnobGet || id == kCmdRNFStrengthGet || id == kCmdMBNRConfigGet ||
                      id == kCmdSHKnobGet || id == kCmdNFKnobGet;
  if (rc == 0 && !getter) NoiseSettingsChanged(c);
  return rc;
}
