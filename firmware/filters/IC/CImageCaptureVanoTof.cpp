// The capture side of time-of-flight frame sequences: the channel's
// time-of-flight view and laser handed to the one frame-sequence set, and
// the host's commands 203-206.
#include <math.h>
#include <string.h>

#include "bases/CStrobeDriver.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "drivers/NVMParser/CNVStorage.h"
#include "drivers/POWER/CPowerSupply.h"
#include "drivers/isp/CISPTimerVuno.h"
#include "filters/IC/CICCmdArgs.h"
#include "filters/IC/CICTofFrameSeq.h"
#include "filters/IC/CImageCaptureVano.h"
#include "lumo/CLogger.h"

namespace {

constexpr u32 kLaserType = 12;  // a time-of-flight laser driver
constexpr u32 kNvmMost = 65536;  // the largest module memory read whole
constexpr u32 kTimerSource = 0x300000;
constexpr u32 kSyncInternal = 4, kSyncExternal = 3;

using iccmdargs::Get;
using iccmdargs::Ptr;

}  // namespace

// Connects this channel to the shared frame-sequence instance. tofView doubles as the switch for
// the rest of the time-of-flight code: it stays null when there is no instance, and the other
// methods test it before they touch the sensor. Returns 1 only for a missing instance.
int CImageCaptureVano::TofFrameSeqInit() {
  tofSeq = CICTofFrameSeq::Instance();
  if (tofSeq == nullptr) {
    tofView = nullptr;
    return 1;
  }
  tofView = sensor;
  tofSeq->Attach(tofView, TofLaser(), DbgLevelGet());
  // The lambdas capture nothing and get the channel back from the context pointer, which is this
  // object, so the hooks are valid only while the channel exists. The update hook returns 0 when
  // no agile clocking change is pending, so such a load is not held up.
  CICTofFrameSeq::sLoadHooks hooks = {
      this,
      [](void* c) { static_cast<CImageCaptureVano*>(c)->TofStopInternalFSyncTimer(); },
      [](void* c) {
        auto* self = static_cast<CImageCaptureVano*>(c);
        return self->tofAgilePending ? self->TofAgileClockingParamsUpdate() : 0;
      },
      [](void* c) { static_cast<CImageCaptureVano*>(c)->TofInitCtrlLoop(); },
      [](void* c) {
        auto* self = static_cast<CImageCaptureVano*>(c);
        if (self->tofView->FrameSyncModeGet() == kSyncInternal) self->TofStartInternalFSyncTimer();
      },
  };
  tofSeq->HooksSet(hooks);
  tofSeq->Init();
  frameDoneTimeoutFrames = 32;
  // The result is not passed on: a module memory that cannot be read leaves tofCalValid false, and
  // TofInitCtrlLoop then refuses to start the bias loop.
  TofInitModuleNVM();
  return 0;
}

// Looks at cmdState.strobe on each call, so the answer follows the strobe attached at that moment;
// any other LED type counts as no laser.
CStrobeDriver* CImageCaptureVano::TofLaser() const {
  CStrobeDriver* st = cmdState.strobe;
  return st != nullptr && st->GetLEDType() == kLaserType ? st : nullptr;
}

// Can be called again without harm, since pointers and size are cleared. The timer is stopped
// before it goes back to the configurator, because its callback holds a pointer to this channel.
void CImageCaptureVano::TofRelease() {
  if (tofTimer != nullptr) {
    tofTimer->Stop();
    if (CSystemConfigurator::instance != nullptr) CSystemConfigurator::instance->ISPTimerReturn(tofTimer);
    tofTimer = nullptr;
  }
  _lumoFree(tofNvm);
  tofNvm = nullptr;
  tofNvmSize = 0;
}

// The frame's length depends on the clock tick: fixedClock selects kTofFixedTick, otherwise the
// tick follows the PLL value the sensor reports now.
float CImageCaptureVano::TofGetFrameDuration(u32 count, sCIspTofPriModulation const* modulation, u8 repetitions,
                                             u8 index, bool fixedClock) {
  return TofFrameDurationAt(count, modulation, repetitions, index, fixedClock ? kTofFixedTick : TofSensorTick());
}

// A sensor that does not tell its PLL value is taken at the fixed clock.
double CImageCaptureVano::TofSensorTick() {
  // Only the low 16 bits are the PLL value, so 0x10050 counts as 0x50. A missing sensor gives 0 as
  // well and so also ends at the fixed tick.
  u32 const pll = tofView != nullptr ? tofView->TofPllGet() & 0xFFFF : 0;
  return pll != 0 ? TofTick(pll, false) : kTofFixedTick;
}

// Reads the module memory whole, lets the sensor parse it and takes the calibration back from the
// sensor. tofCalValid is cleared first, so every early return leaves the old calibration marked
// unusable.
int CImageCaptureVano::TofInitModuleNVM() {
  if (tofView == nullptr) return 1;
  tofCalValid = false;
  CNVStorageON24LS128_256* nv = ModuleNVMDevice();
  // A missing device is turned into size 0, so one test covers no device, an empty one and one
  // above the 65536 byte limit.
  u32 const size = nv != nullptr ? nv->NVMDataSizeGet() : 0;
  if (size == 0 || size > kNvmMost) {
    LUMO_ERROR(DbgLevelGet(), "%s: TofInitModuleNVM: no module memory (%u bytes)\n", name, size);
    return 1;
  }
  // The buffer is kept when the size is unchanged. After a failed allocation tofNvmSize is 0, so
  // pointer and size agree and the next call allocates again.
  if (tofNvm == nullptr || tofNvmSize != size) {
    _lumoFree(tofNvm);
    tofNvm = (u8*)_lumoMalloc(size);
    tofNvmSize = tofNvm != nullptr ? size : 0;
    if (tofNvm == nullptr) {
      LUMO_ERROR(DbgLevelGet(), "%s: TofInitModuleNVM: no memory for %u bytes\n", name, size);
      return 1;
    }
  }
  // Here 0 means failure, while the sensor calls below report failure with a nonzero value.
  if (nv->Read(0, tofNvm, size) == 0) {
    LUMO_ERROR(DbgLevelGet(), "%s: TofInitModuleNVM: module memory not read\n", name);
    return 1;
  }
  if (tofView->TofModuleNVMSet(tofNvm, size) != 0) {
    LUMO_ERROR(DbgLevelGet(), "%s: TofInitModuleNVM: the sensor refused the module memory\n", name);
    return 1;
  }
  // The calibration is fetched into a local, so tofCal changes only when the sensor has delivered
  // a complete one.
  sCIspTofModuleInfo cal = {};
  if (tofView->TofModuleInfoGet(&cal) != 0) {
    LUMO_ERROR(DbgLevelGet(), "%s: TofInitModuleNVM: no module calibration\n", name);
    return 1;
  }
  tofCal = cal;
  tofCalValid = true;
  CStrobeDriver* laser = TofLaser();
  // Without a laser the calibration still stands and the call succeeds; only the laser settings
  // below are left out.
  if (laser == nullptr) return 0;
  // A scale that is no positive number is not handed on.
  if (isfinite(cal.intensityScale) && cal.intensityScale > 0.0f)
    laser->TofSetLaserIntensityScale(cal.intensityScale);
  else
    LUMO_ERROR(DbgLevelGet(), "%s: TofInitModuleNVM: laser intensity scale %f refused\n", name,
               double(cal.intensityScale));
  // The laser revision decides where the laser's level comes from: 63 and below take a voltage the
  // laser driver names and set it on the power supply, 64 and above switch the sequence to the
  // intensity in each frame's configuration.
  if (cal.laserRevision < 64) {
    float volts = 0.0f;
    if (laser->MiscOutputParamGet(0, &volts) != 0 && CPowerSupply::instance != nullptr)
      CPowerSupply::instance->MiscOutputSet(4, volts, -1, ~0ull);
  } else {
    TofUseFrameConfigLaserIntensity(true);
  }
  return 0;
}

// Run from the load hook, this needs the calibration of TofInitModuleNVM; with none, no bias is
// set rather than one from stale data.
int CImageCaptureVano::TofInitCtrlLoop() {
  if (tofView == nullptr) return 1;
  if (!tofCalValid) {
    LUMO_ERROR(DbgLevelGet(), "%s: TofInitCtrlLoop: no module calibration, SPAD bias not set\n", name);
    return 1;
  }
  tofLoop.PowerSupplySet(CPowerSupply::instance);
  tofLoop.Init(tofCal);
  tofView->SpecialFn(2, 0, 0, 0);
  return 0;
}

int CImageCaptureVano::TofCurrAgileFreqArraySet(u64, u32 const* values, u32 count) {
  // The nine words are the PLL value and two periods for each of four banks. The count must be
  // checked before the copy, which reads sizeof p bytes whatever count says.
  if (values == nullptr || count != sCIspTofAgileClockingParams::kWords) {
    LUMO_ERROR(DbgLevelGet(), "%s: agile clocking refused: %u words (9)\n", name, values != nullptr ? count : 0);
    return 1;
  }
  sCIspTofAgileClockingParams p;
  memcpy(&p, values, sizeof p);
  // Ticks are derived from the PLL value and periods are one byte in the
  // modulation: a PLL value of 0 or a period outside 1-255 has no timing.
  bool ok = (p.pll & 0xFFFF) != 0;
  for (auto const& bank : p.period)
    for (u32 t : bank) ok = ok && t >= 1 && t <= 255;
  if (!ok) {
    LUMO_ERROR(DbgLevelGet(), "%s: agile clocking refused: PLL %u, B0=%u,%u, B1=%u,%u, B2=%u,%u, B3=%u,%u\n", name,
               p.pll, p.period[0][0], p.period[0][1], p.period[1][0], p.period[1][1], p.period[2][0], p.period[2][1],
               p.period[3][0], p.period[3][1]);
    return 1;
  }
  // A PLL value the sensor does not take keeps the last update, so the
  // frames are never retimed to a clock the sensor does not run.
  if (tofView != nullptr && (tofView->IsStreaming() & 1) == 0) {
    if (int const rc = tofView->TofPllSet(p.pll & 0xFFFF, false)) {
      LUMO_ERROR(DbgLevelGet(), "%s: agile clocking: PLL %u not set (%d)\n", name, p.pll & 0xFFFF, rc);
      return 1;
    }
  }
  // The parameters are only stored here. The pending flag makes the load hook call
  // TofAgileClockingParamsUpdate, which retimes the frames and, on a running stream, also changes
  // the PLL.
  tofAgile = p;
  tofAgilePending = true;
  return 0;
}

int CImageCaptureVano::TofAgileClockingParamsUpdate() {
  // Cleared before the work, so the load hook runs each stored set once, even when the update
  // fails; a new set raises the flag again.
  tofAgilePending = false;
  if (tofView == nullptr || tofSeq == nullptr) return 0;
  sCIspTofAgileClockingParams const& p = tofAgile;
  u32 const pll = p.pll & 0xFFFF;
  CLogger::Print("%s: Agile clocking update: PLL=%u, B0=%u,%u, B1=%u,%u, B2=%u,%u, B3=%u,%u\n", name, pll,
                 p.period[0][0], p.period[0][1], p.period[1][0], p.period[1][1], p.period[2][0], p.period[2][1],
                 p.period[3][0], p.period[3][1]);
  bool const streaming = (tofView->IsStreaming() & 1) != 0;
  double const tick = TofTick(pll, false);
  // A stopped stream, or a sensor already on this PLL value, needs no restart: only the frame
  // durations are computed again from the new periods.
  if (!streaming || tofView->TofPllGet() == pll) {
    tofSeq->UpdateFramesDuration(p, tick);
  } else {
    // The frames are retimed only once the sensor has taken the new PLL
    // value; the stream starts again either way, and a step the sensor
    // refuses fails the update (and with it the load).
    tofView->StreamingStop();
    KS_delay(0, 1);
    ReceiverLinkRetrain();
    int const rc = tofView->TofPllSet(pll, true);
    if (rc == 0)
      tofSeq->UpdateFramesDuration(p, tick);
    else
      LUMO_ERROR(DbgLevelGet(), "%s: Agile clocking update: PLL %u not set (%d), frames keep their timing\n", name,
                 pll, rc);
    // Link training, sync and start are all attempted even after one of them fails. Their results
    // are kept apart so that the log can tell which step refused.
    int const link = tofView->LpdpLinkTraining();
    int const sync = tofView->TofSyncRestart(kSyncInternal, 0);
    int const start = tofView->StreamingStart();
    if (link != 0 || sync != 0 || start != 0)
      LUMO_ERROR(DbgLevelGet(), "%s: Agile clocking update: restart failed (link %d, sync %d, start %d)\n", name, link,
                 sync, start);
    if (rc != 0 || link != 0 || sync != 0 || start != 0) return 1;
  }
  // Reached only when the update succeeded. A stopped stream gets no frame sync here.
  if (streaming && tofView->FrameSyncModeGet() == kSyncInternal) TofStartInternalFSyncTimer();
  return 0;
}

// Runs in interrupt context, so it only stamps the time and signals. The time is stored before the
// signal, so the task that wakes finds the stamp of this tick.
void CImageCaptureVano::TofTimerISRCallBack(unsigned long, void* capture) {
  auto* self = static_cast<CImageCaptureVano*>(capture);
  self->tofTimerTime = IspTimeCodeGet();
  KS_ISRsignal(self->signals[kICSigTofTimer]);
}

// Starts the internal frame sync from one of two sources: an ISP timer while IsDnlActive holds or
// a compliance mode is on, otherwise the sensor's own generator.
int CImageCaptureVano::TofStartInternalFSyncTimer() {
  if (tofView == nullptr || tofSeq == nullptr) return 0;
  if (IsDnlActive() || tofSeq->ComplianceMode() != CICTofFrameSeq::kComplianceNone) {
    // The timer is fetched on first need and then kept; TofRelease gives it back.
    if (tofTimer == nullptr && CSystemConfigurator::instance != nullptr)
      tofTimer = CSystemConfigurator::instance->ISPTimerGet();
    if (tofTimer == nullptr) {
      LUMO_ERROR(DbgLevelGet(), "%s: internal frame sync: no ISP timer\n", name);
      return 0;
    }
    // A running timer keeps its present period; a changed tofFsyncFps takes effect only after a
    // stop.
    if (tofTimer->Started()) return -1;
    // At 30 frames per second the period is 1000000000 / 30 = 33333333. A rate of 0 would divide
    // by zero, so it takes the longest period the timer has, which also caps very low rates.
    u32 period = tofFsyncFps != 0 ? 1000000000u / tofFsyncFps : tofTimer->MaxPeriod();
    if (period > tofTimer->MaxPeriod()) period = tofTimer->MaxPeriod();
    tofTimer->Start(period, -1, &TofTimerISRCallBack, this, kTimerFreeRunning, kTimerSource, 0);
    return 0;
  }
  u32 ns = 0;
  // The delay depends on the configured sequence as well as the rate, so it is computed at each
  // start and set before the generator is started.
  if (!tofSeq->FrameSyncDelay(tofFsyncFps, TofSensorTick(), &ns)) {
    LUMO_ERROR(DbgLevelGet(), "%s: internal frame sync: no sequence configured\n", name);
    return 0;
  }
  tofView->TofFrameDelaySet(ns);
  tofView->TofInternalFSyncStart();
  return 0;
}

// Stops the ISP timer only and keeps it for the next start.
void CImageCaptureVano::TofStopInternalFSyncTimer() {
  if (tofTimer != nullptr) tofTimer->Stop();
}

int CImageCaptureVano::TofEnableInternalFSync(bool on) {
  return tofView != nullptr ? tofView->FrameSyncModeSet(on ? kSyncInternal : kSyncExternal) : 1;
}

void CImageCaptureVano::TofUseFrameConfigLaserIntensity(bool on) {
  if (tofSeq != nullptr) tofSeq->IntensityOptionSet(on);
}

// One entry for reads and writes. A write returns 0 whether it was taken or refused, and a refused
// read also gives 0, so a refusal shows only in the log.
u32 CImageCaptureVano::TofPropertyAccess(u32 id, u32 value, bool write) {
  if (tofView == nullptr) {
    if (write) LUMO_ERROR(DbgLevelGet(), "%s: property 0x%x: no time-of-flight sensor\n", name, id);
    return 0;
  }
  switch (id) {
    case 0x5D0:
      if (!write) return tofControlWord;
      tofControlWord = value;
      return 0;
    case 0x5D1:
      // The bias set point (VSET code); 0 takes the module's own.
      if (!write) return tofBiasSetPoint;
      // Writing 0 with a valid calibration stores tofCal.vsetCode, so a later read gives that code
      // and not 0. Without a calibration the 0 itself goes to the loop.
      tofBiasSetPoint = value != 0 || !tofCalValid ? value : tofCal.vsetCode;
      tofLoop.SetVSet(tofBiasSetPoint);
      return 0;
    case 0x5D2:
      // The SPAD bias in microvolts below 0 V.
      if (!write) return u32(lround(double(tofLoop.VbdGet()) * -1000000.0));
      // TofInitCtrlLoop hands over the supply only when a calibration exists; doing it here too
      // makes the write independent of that. A value of 20500000 sets -20.5 V.
      tofLoop.PowerSupplySet(CPowerSupply::instance);
      tofLoop.SetVSPAD(float(double(value) / -1000000.0));
      return 0;
    case 0x5D3:
      if (!write) return tofView->FrameSyncModeGet() == kSyncInternal ? 1 : 0;
      TofEnableInternalFSync(value != 0);
      return 0;
    case 0x5D4:
      if (!write) return tofFsyncFps;
      TofSetInternalFSyncFPS(value);
      return 0;
    case 0x5D5: {
      // The laser's intensity scale in thousandths; 0 would darken it.
      if (!write) return tofIntensityScale;
      CStrobeDriver* laser = TofLaser();
      if (value == 0 || laser == nullptr) {
        LUMO_ERROR(DbgLevelGet(), "%s: laser intensity scale %u refused%s\n", name, value,
                   laser == nullptr ? ": no laser" : "");
        return 0;
      }
      // Stored only after the checks, so a refused write leaves the last accepted scale readable.
      // 1250 reaches the laser as 1.25.
      tofIntensityScale = value;
      laser->TofSetLaserIntensityScale(float(value) / 1000.0f);
      return 0;
    }
    case 0x5D8:
      if (!write) return tofSeq != nullptr && tofSeq->IntensityOption() ? 1 : 0;
      TofUseFrameConfigLaserIntensity(value != 0);
      return 0;
    case 0x5D6:
    case 0x5D7: {
      // The sensor's own: passed through; a sensor without them refuses.
      u32 v = value;
      // v carries the value in on a write and the sensor's answer out on a read.
      if (tofView->TofSensorPropertyAccess(id, &v, write) != 0) {
        LUMO_ERROR(DbgLevelGet(), "Property not supported: 0x%x\n", id);
        return 0;
      }
      return write ? 0 : v;
    }
    default:
      LUMO_ERROR(DbgLevelGet(), "Property not supported: 0x%x\n", id);
      return 0;
  }
}

bool CImageCaptureVano::IsDnlActive() { return tofView != nullptr && tofView->SpecialFn(7, 0, 0, 0) != 0; }

// This and the two methods below only forward to the sequence; without one they return 1, which
// TofCmd turns into a failed command.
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
  // The strobe may have changed since TofFrameSeqInit attached it, so the laser is handed over
  // anew before the sequence uses it; a strobe of another type is passed as null.
  tofSeq->LaserSet(st != nullptr && st->GetLEDType() == kLaserType ? st : nullptr);
  return tofSeq->CreateSequence(sequences);
}

int CImageCaptureVano::TofFrameSeqConfigureHW() {
  if (tofSeq == nullptr) return 1;
  CStrobeDriver* st = cmdState.strobe;
  tofSeq->LaserSet(st != nullptr && st->GetLEDType() == kLaserType ? st : nullptr);
  return tofSeq->ConfigureHW();
}

// Unlike its neighbours this returns 0 without a sequence: with nothing to reset, the reset counts
// as done.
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

// Unpacks a host command's argument area and calls the matching method. Pointers take 8 bytes
// each, so command 205 has four at 0 to 24 and its two u32 at 32 and 36.
int CImageCaptureVano::TofCmd(unsigned long id, u8* a) {
  if (tofView == nullptr) return 0;  // no time-of-flight sensor: nothing to do
  // Meaningful for 203 to 205 only; the other commands keep something else in these bytes.
  auto const* params = Ptr<sCIspTofBankCommandParams>(a, 0);
  // Starts as failure, so a command number not listed below is reported as failed.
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
  // a points at the argument area, so stepping back by kCICArgs gives the start of the command,
  // where the status is set.
  CmdStatusSet(a - kCICArgs, kCICStatusFailed);
  return -1;
}
