// The capture side of time-of-flight frame sequences: the channel's
// time-of-flight view and laser handed to the one frame-sequence set, and
// the host's commands 203-206.
#include <string.h>

#include "bases/CStrobeDriver.h"
#include "drivers/POWER/CPowerSupply.h"
#include "filters/IC/CICCmdArgs.h"
#include "filters/IC/CICTofFrameSeq.h"
#include "filters/IC/CImageCaptureVano.h"
#include "lumo/CLogger.h"

namespace {

constexpr u32 kLaserType = 12;  // a time-of-flight laser driver

using iccmdargs::Get;
using iccmdargs::Ptr;

}  // namespace

int CImageCaptureVano::TofFrameSeqInit() {
  tofSeq = CICTofFrameSeq::Instance();
  if (tofSeq == nullptr) {
    tofView = nullptr;
    return 1;
  }
  tofView = sensor;
  tofSeq->Attach(tofView, nullptr, DbgLevelGet());
  tofSeq->Init();
  frameDoneTimeoutFrames = 32;
  return 0;
}

int CImageCaptureVano::TofEnableInternalFSync(bool on) {
  return tofView != nullptr ? tofView->FrameSyncModeSet(on ? 4 : 3) : 1;
}

void CImageCaptureVano::TofUseFrameConfigLaserIntensity(bool on) {
  tofFrameConfigIntensity = on;
  if (tofSeq != nullptr) tofSeq->IntensityOptionSet(on);
}

// The host's time-of-flight settings. The SPAD voltage travels as millionths
// of a volt with the sign dropped (20000000 is a VBD of -20 V); the laser's
// intensity scale as thousandths.
u32 CImageCaptureVano::TofPropertyAccess(u32 id, u32 value, bool write) {
  if (tofView == nullptr) return 0;
  CStrobeDriver* st = cmdState.strobe;
  CStrobeDriver* laser = st != nullptr && st->GetLEDType() == kLaserType ? st : nullptr;
  tofVbd.PowerSupplySet(CPowerSupply::instance);
  switch (id) {
    case 0x5D0:
      if (!write) return tofControlWord;
      tofControlWord = value;
      return 0;
    case 0x5D1: {
      if (!write) return tofVSetCode;
      u32 code = value;
      if (code == 0 && tofView->TofVSetDefaultGet(&code) != 0) {
        LUMO_ERR("%s: TOF VSET: the sensor has no default code, VSET unchanged\n", name);
        return 0;
      }
      tofVSetCode = code;
      tofVbd.SetVSet(code);
      return 0;
    }
    case 0x5D2: {
      if (!write) return u32(double(tofVbd.VbdGet()) * -1000000.0 + 0.5);
      tofVbd.SetVSPAD(float(double(value) / -1000000.0));
      return 0;
    }
    case 0x5D3:
      if (!write) return tofView->FrameSyncModeGet() == 4 ? 1 : 0;
      TofEnableInternalFSync(value != 0);
      return 0;
    case 0x5D4:
      if (!write) return TofGetInternalFSyncFPS();
      TofSetInternalFSyncFPS(value);
      return 0;
    case 0x5D5:
      if (!write) return tofIntensityScale;
      tofIntensityScale = value;
      if (laser != nullptr) laser->TofSetLaserIntensityScale(float(value) / 1000.0f);
      return 0;
    case 0x5D6:
    case 0x5D7: {
      u32 answer = 0;
      if (tofView->TofSensorPropertyAccess(id, value, write, &answer) != 0)
        LUMO_ERR("%s: TOF property 0x%x not taken by the sensor\n", name, (unsigned)id);
      return write ? 0 : answer;
    }
    case 0x5D8:
      if (!write) return tofFrameConfigIntensity ? 1 : 0;
      TofUseFrameConfigLaserIntensity(value != 0);
      return 0;
    default: return 0;
  }
}

int CImageCaptureVano::TofFrameSeqAddFrame(sCIspTofBankCommandParams const* params, sCIspTofFrameConfig const* config,
                                           u32 id, bool scaled) {
  return tofSeq != nullptr ? tofSeq->AddFrame(params, config, id, scaled) : 1;
}

int CImageCaptureVano::TofFrameSeqAddOffsetFrame(sCIspTofBankCommandParams const* params,
                                                 sCIspTofBankXyShiftParams const* shift, u8 const* twoBytes,
                                                 sCIspTofGlobalConfig const* global, u32 id, u32 fieldMask) {
  return tofSeq != nullptr ? tofSeq->AddOffsetFrame(params, shift, twoBytes, global, id, fieldMask) : 1;
}

int CImageCaptureVano::TofPreloadFrame(sCIspTofBankCommandParams const* params, sCIspTofFrameConfig const* config,
                                       bool scaled) {
  return tofSeq != nullptr ? tofSeq->PreloadFrame(params, config, scaled) : 1;
}

int CImageCaptureVano::TofFrameSeqCreateSequence(sCIspTofFrameSequences const* sequences) {
  if (tofSeq == nullptr) return 1;
  CStrobeDriver* st = cmdState.strobe;
  tofSeq->LaserSet(st != nullptr && st->GetLEDType() == kLaserType ? st : nullptr);
  return tofSeq->CreateSequence(sequences);
}

int CImageCaptureVano::TofFrameSeqConfigureHW() {
  if (tofSeq == nullptr) return 1;
  CStrobeDriver* st = cmdState.strobe;
  tofSeq->LaserSet(st != nullptr && st->GetLEDType() == kLaserType ? st : nullptr);
  return tofSeq->ConfigureHW();
}

int CImageCaptureVano::TofFrameSeqReset(bool freeNew) { return tofSeq != nullptr ? tofSeq->Reset(freeNew) : 0; }

u32 CImageCaptureVano::TofStartComplianceMode(u32 mode, bool flag) {
  if (tofSeq == nullptr) return 1;
  CStrobeDriver* st = cmdState.strobe;
  tofSeq->LaserSet(st != nullptr && st->GetLEDType() == kLaserType ? st : nullptr);
  return tofSeq->StartComplianceMode(mode, flag);
}

u32 CImageCaptureVano::TofConfigureBuiltinSequence(u32 number, u32 intensity, u32 firstByte, u32 secondByte,
                                                   u32 selector) {
  if (tofSeq == nullptr) return 1;
  CStrobeDriver* st = cmdState.strobe;
  tofSeq->LaserSet(st != nullptr && st->GetLEDType() == kLaserType ? st : nullptr);
  return tofSeq->ConfigureBuiltinSequence(number, intensity, firstByte, secondByte, selector);
}

int CImageCaptureVano::TofCmd(unsigned long id, u8* a) {
  if (tofView == nullptr) return 0;  // no time-of-flight sensor: nothing to do
  auto const* params = Ptr<sCIspTofBankCommandParams>(a, 0);
  int rc = 1;
  switch (id) {
    case 203: rc = TofPreloadFrame(params, Ptr<sCIspTofFrameConfig>(a, 8), false); break;
    case 204: rc = TofFrameSeqAddFrame(params, Ptr<sCIspTofFrameConfig>(a, 8), Get<u32>(a, 16), false); break;
    case 205:
      rc = TofFrameSeqAddOffsetFrame(params, Ptr<sCIspTofBankXyShiftParams>(a, 8), Ptr<u8>(a, 16),
                                     Ptr<sCIspTofGlobalConfig>(a, 24), Get<u32>(a, 32), Get<u32>(a, 36));
      break;
    case 206: rc = TofFrameSeqCreateSequence(Ptr<sCIspTofFrameSequences>(a, 0)); break;
    case 207: rc = int(TofStartComplianceMode(Get<u32>(a, 0), Get<u8>(a, 4) != 0)); break;
    case 209:
      rc = int(TofConfigureBuiltinSequence(Get<u32>(a, 0), Get<u32>(a, 4), Get<u32>(a, 8), Get<u32>(a, 12),
                                           Get<u32>(a, 16)));
      break;
    default: break;
  }
  if (rc == 0) return 0;
  CmdStatusSet(a - kCICArgs, kCICStatusFailed);
  return -1;
}
