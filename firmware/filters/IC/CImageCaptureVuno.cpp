// This generation's capture object: devices, interrupts and arming.
#include "filters/IC/CImageCaptureVuno.h"

#include "filters/Algorithm/FingerOcclusionDetection/FODFrameMeta.h"
#include "filters/DCN/DcnFrameMeta.h"
#include "filters/Framevault/FramevaultFrameMeta.h"

#include <board/board.h>
#include <string.h>

#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "common/misc/IspTimeBase.h"
#include "common/misc/IspUtilities.h"
#include "drivers/LPDP/CLPDPVuno.h"
#include "drivers/MIPI/CMipiCsi2.h"
#include "drivers/NVMParser/CNVStorage.h"
#include "drivers/POWER/CPowerSupply.h"
#include "bases/CAutoFocusDevice.h"
#include "bases/CStrobeDriver.h"
#include "filters/IC/CICProjectorControl.h"
#include "drivers/isp/CDMADrvVuno.h"
#include "drivers/isp/CISPTimerVuno.h"
#include "drivers/isp/CSensorInterface.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/lumoRegs.h"
#include "lumo/rtxc/CEnvironment.h"
#include "service/CCameraServices.h"
#include "drivers/LPDP/CLPDPVuno.h"
#include "lumo/CISRManager.h"

u32 CImageCaptureVuno::sensorDiscoverIndex[4];
u32 CImageCaptureVuno::nvStorageDiscoverIndex[4];
u32 CImageCaptureVuno::autoFocusDiscoverIndex[4];
u32 CImageCaptureVuno::strobeDiscoverIndex[4];
u32 CImageCaptureVuno::fakeSensorDiscoverIndex[4];

namespace {
enum : u32 {
  kSifFrameStart = 0x4,
  kSifFrameEnd = 0x8,
  kSifDmaDone = 0x10,
  kSifLine = 0x20,
  kSifNotArmed = 0x400,
  kSifEvent = 0x800,
  kSifErrors = 0x5380,
  kCollectDma = 1u << 0,
  kCollectMipiFrameEnd = 1u << 1,
};
constexpr u64 kBank0 = kIspBlockBase, kBank1 = kIspBlockBase + 0x100000;
constexpr u32 kSifDmaInOffset[4] = {0x878, 0xB78, 0xE38, 0x1138};
constexpr u32 kDestBusy = 0x1BC, kSourceBusy = 0x1B8;
constexpr u32 kPropertyReceiverErrorInject = 0x501, kPropertyDeviceReset = 0x541, kPropertyFakeSensor = 0x5B0;
// Side-band sources of channel n: input 63 + 3n, output 64 + 3n. Each is
// acknowledged at its own write-one-to-clear status register (bank 0, input
// 0x258 + 8n, output 0x278 + 8n): a register of another bank there would be
// some block's live register.
constexpr u32 kSideBandInSource = 63, kSideBandOutSource = 64;
constexpr u64 kSideBandAckBase = kIspBlockBase;
constexpr u32 kSideBandAckStride = 8, kSideBandInAck = 0x258, kSideBandOutAck = 0x278;
constexpr u32 kSideBandData = 0x2, kSideBandDone = 0x1;
constexpr int kStrobeLine = 12;
}  // namespace

CImageCaptureVuno::CImageCaptureVuno(CObject* parent, char const* name, int priority, unsigned long ch, bool start)
    : CImageCaptureVano(parent, name, priority, ch) {
  rawFormatCode = kFEPixelRAW10;
  intCollectDMA = intCollectedDMA = 0;
  intCollectDMASideBand = intCollectedDMASideBand = 0;
  strobeHandle = 0;
  memset(handles, 0, sizeof handles);
  autoStart = start ? 1 : 0;
  sifIndex = (u32)ch;
  channelBase = 0;
  isrFrames = taskFrames = counterMismatches = notArmed = sifStatus = 0;
  frameTimestamp = lastHwStamp = frameEndTime = dmaDoneTime = lineTime = frameTimeUs = 0;
  sideBandTime = sideBandTimeUs = strobeErrorTime = 0;
  sideBandStatus = sideBandInStatus = strobeErrors = projectorOptions = 0;
  memset(&syncLog, 0, sizeof syncLog);
  syncStatusWord = 0;
  syncStatusOwned = 0;
  syncFollower = 0;
  oisCalIndex = -1;
  memset(intrinsics, 0, sizeof intrinsics);
  intrinsicsValid = 0;
  indicatorLed = nullptr;
  memset(&secondExposure, 0, sizeof secondExposure);
  memset(&storedSecondExposure, 0, sizeof storedSecondExposure);
  powerChip = nullptr;
  focusPositionReport = 0;
  smb = nullptr;
  mipi = nullptr;
  sif = nullptr;
  rawDma = nullptr;
  rawInDma = nullptr;
  lpdp = nullptr;
  linkTrained = false;
  memset(attached, 0, sizeof attached);
  nvDevice = nullptr;
  nvWindow = nullptr;
  moduleRecord = nullptr;
  HostMetadataSectionInit();
  if (start) Run();
}

CImageCaptureVuno::~CImageCaptureVuno() {
  StrobeInterruptUnregister();
  InterruptsUnregister();
  if (errorTimer != nullptr) {
    errorTimer->Stop();
    if (CSystemConfigurator::instance != nullptr) CSystemConfigurator::instance->ISPTimerReturn(errorTimer);
  }
  if (tuning != nullptr && CTuningParamService::instance != nullptr)
    CTuningParamService::instance->TuningParamUnregister((u32)channel);
  delete nvm.serial;
  delete nvm.colour;
  delete nvm.lsc;
  delete nvm.dpc;
  delete nvWindow;
}

int CImageCaptureVuno::Info() const {
  CImageCaptureVano::Info();
  CLogger::Print("  intCollectDMA = 0x%x, intCollectedDMA = 0x%x\n", intCollectDMA, intCollectedDMA);
  CLogger::Print("  intCollectDMASideBand = 0x%x, intCollectedDMASideBand = 0x%x\n", intCollectDMASideBand,
                 intCollectedDMASideBand);
  return 0;
}

// Property write (89) and read (90) and the sensor install (75): answered
// here, at once; a read's value replaces the command's value word.
int CImageCaptureVuno::CmdProcessor(unsigned long id, unsigned long size, unsigned long reply, void* args) {
  if (id == kCICCmdSensorInstall) return SensorInstallCmd(size, args);
  if (id != kCICCmdPropertyWrite && id != kCICCmdPropertyRead) return CImageCaptureVano::CmdProcessor(id, size, reply, args);
  if (args == nullptr || size < kCICArgs + 8 || size > LUMO_MSG_CMD_ARGS_MAX) {
    LUMO_ERR("%s: command %lu with a length of %lu refused", name, id, size);
    CmdStatusSet(args, kCICStatusFailed);
    return -1;
  }
  u8* a = (u8*)args + kCICArgs;
  u32 property, value;
  memcpy(&property, a, 4);
  memcpy(&value, a + 4, 4);
  if (id == kCICCmdPropertyWrite) {
    PropertyAccess(property, value, true);
  } else {
    value = PropertyAccess(property, value, false);
    memcpy(a + 4, &value, 4);
  }
  CmdStatusSet(args, 0);
  return 0;
}

// An initialised capture object is taken down first and forgets what it read
// from the sensor; the next reset action sets it up again with the sensor
// installed. A sensor id that installs nothing fails the command.
int CImageCaptureVuno::SensorInstallCmd(unsigned long size, void* args) {
  if (args == nullptr || size < kCICArgs + 4 || size > LUMO_MSG_CMD_ARGS_MAX) {
    LUMO_ERR("%s: command %u with a length of %lu refused", name, (unsigned)kCICCmdSensorInstall, size);
    CmdStatusSet(args, kCICStatusFailed);
    return -1;
  }
  u32 id;
  memcpy(&id, (u8*)args + kCICArgs, sizeof id);
  if (initialised) {
    DeInitialization();
    cmdState.hwInfoRead = 0;
  }
  int const rc = InstallFakeSensor(id);
  CmdStatusSet(args, rc == 0 ? 0u : (u32)kCICStatusFailed);
  return 0;
}

u32 CImageCaptureVuno::PropertyAccess(u32 id, u32 value, bool write) {
  switch (id) {
    case kPropHostMetaSection:
      // Sections 0 to 61: a read gives the enable flag, a write flips it and
      // lays the enabled sections out again.
      if (!write) return hostDir.Enabled(value) ? 1 : 0;
      hostDir.Toggle(value);
      return 0;
    case kPropHostMetaInit: HostMetadataSectionInit(); return 0;
    case kPropertyDeviceReset:
      if (write) DeviceReset(value);
      return 0;
    case kPropertyFakeSensor:
      if (write) InstallFakeSensor(value);
      return 0;
    case kPropertyReceiverErrorInject:
      if (write) ReceiverErrorInject();
      return 0;
    default: return CImageCaptureVano::PropertyAccess(id, value, write);
  }
}

// A receiver error for tests: at once without a focus actuator, else from a
// one-shot ISP timer 200 to 380 ms later.
void CImageCaptureVuno::ReceiverErrorInject() {
  if (FocusDeviceGet() == nullptr) {
    KS_signal(signals[kICSigReceiverError]);
    return;
  }
  if (errorTimer == nullptr && CSystemConfigurator::instance != nullptr)
    errorTimer = CSystemConfigurator::instance->ISPTimerGet();
  if (errorTimer == nullptr) {
    LUMO_ERROR(DbgLevelGet(), "%s: no ISP timer for the receiver error", name);
    return;
  }
  u32 const ms = 200 + (u32)(IspTimeCodeGet() % 10) * 20;
  errorTimer->Stop();
  errorTimer->Start(ms * 1000000u, 1, &ReceiverErrorTimerCallback, this, kTimerFreeRunning, 0, 0);
}

void CImageCaptureVuno::ReceiverErrorTimerCallback(unsigned long, void* user) {
  KS_ISRsignal(((CImageCaptureVuno*)user)->signals[kICSigReceiverError]);
}

// One of the channel's devices reset by its device type.
void CImageCaptureVuno::DeviceReset(u32 type) {
  switch (type) {
    case 0:
      if (smb != nullptr) smb->Reset();
      break;
    case 1:
      if (mipi != nullptr) mipi->Reset();
      break;
    case 5:
      if (sensor != nullptr && sensor->IsBootRequired()) {
        sensor->Reset();
        SensorBootTaskStart();
        CLogger::Print("%s sensor task scheduled @%llu\n", name, (unsigned long long)IspTimeCodeGet());
      }
      break;
    case 7: {
      CStrobeDriver* s = cmdState.strobe;
      u32 kind = s != nullptr ? s->GetLEDType() : 0;
      if (kind == 4 || kind == 5) s->Resume();
      break;
    }
    case 8:
      if (lpdp != nullptr) lpdp->Reset();
      break;
    case 10:
      if (CPowerSupply::instance != nullptr) CPowerSupply::instance->Reset();
      break;
    default: break;
  }
}

// ---- devices ----

u32 CImageCaptureVuno::DmaInputIndex() const {
  static u32 const kIndex[6] = {2, 3, 1, 2, 3, 3};
  return channel < 6 ? kIndex[channel] : 1;
}

int CImageCaptureVuno::InstallDevices() {
  sConnectivity const* k = CSystemConfigurator::ConnectivitiesGet((i32)channel);
  char n[64];
  if (smb == nullptr && CSystemConfigurator::instance != nullptr && k != nullptr) {
    smb = (i32)k->sensorBus < 0 ? CSystemConfigurator::instance->DummyInstanceGet()
                                : CSystemConfigurator::instance->SMBInstanceGet(k->sensorBus);
    if (smb != nullptr) VBlankMarginAttach(smb);
    CommandBusSet(smb);
  }
  if (mipi == nullptr) {
    u32 i = sifIndex;
    mipi = new CMipiCsi2_Vuno(NameAppend(n, "Mipi"), this, CMipiCsi2_Vuno::kHostBase + i * 0x400ull,
                              CMipiCsi2_Vuno::kReceiverBase + i * 0x2000ull, i == 0 ? 19 : 20);
  }
  u32 number = k != nullptr ? k->sif : sifIndex;
  if (sif == nullptr && number < 4) {
    u64 a = kBank0 + CSensorInterfaceVuno::kBlockOffset[number],
        b = kBank1 + CSensorInterfaceVuno::kBlockOffset[number];
    if (!BankOrder()) {
      u64 t = a;
      a = b;
      b = t;
    }
    sif = new CSensorInterfaceVuno(NameAppend(n, "SensorCtrl"), this, (void*)(uintptr_t)a, (void*)(uintptr_t)b);
    sifIndex = number;
  }
  if (rawDma == nullptr && sif != nullptr) rawDma = sif->OutputDMAGet();
  u32 in = DmaInputIndex();
  if (rawInDma == nullptr && in < 4) {
    u64 a = kBank0 + kSifDmaInOffset[in], b = kBank1 + kSifDmaInOffset[in];
    if (!(channel == 0 || channel == 3)) {
      u64 t = a;
      a = b;
      b = t;
    }
    rawInDma = lumoReadyOrNull(
        new CDMADrvVunoSrc(NameAppend(n, "SIFDMAIn"), this, (void*)(uintptr_t)a, (void*)(uintptr_t)b));
    if (rawInDma == nullptr) {
      LUMO_ERR("%s: no memory for the raw input DMA driver", Name());
      return -1;
    }
  }
  if (lpdp == nullptr && CSystemConfigurator::instance != nullptr) {
    lpdp = CSystemConfigurator::instance->LPDPInstanceGet();
    if (lpdp != nullptr) attached[8] = lpdp;
  }
  if (smb != nullptr && sensor == nullptr) SensorDiscover();
  return 0;
}

void CImageCaptureVuno::AttachDevice(u32 type, CDeviceDriver* device) {
  if (type >= 10) return;
  attached[type] = device;
  switch (type) {
    case 0:
      smb = (CSMBusController*)device;
      CommandBusSet(smb);
      break;
    case 1: mipi = (CMipiCsi2_Vuno*)device; break;
    case 2: sif = (CSensorInterfaceVuno*)device; break;
    case 3: rawInDma = (CDMADrvVunoSrc*)device; break;
    case 4: rawDma = (CDMADrv*)device; break;
    case 5: sensor = (CImageSensor*)device; break;
    default: break;
  }
}

// The MIPI receiver, the interface and its DMA for the sensor's mode. A
// receiver that another channel streams through (the partner on the other
// virtual channel) is left as it is: resetting it would cut the partner's
// frame in flight.
int CImageCaptureVuno::CaptureDataConfig() {
  sCImageSensorConfig const* cfg = sensor != nullptr ? sensor->ConfigGet(currentConfig) : nullptr;
  if (cfg == nullptr) return 0;
  bool const displayLink = sensor->InterfaceType() == 1;
  if (mipi != nullptr && !displayLink) {
    CSystemConfigurator* conf = CSystemConfigurator::instance;
    u32 const others = conf != nullptr ? conf->MipiReceiverUsersGet(mipi->Index()) & ~(1u << channel) : 0;
    if (others != 0 && mipi->IsOn()) {
      CLogger::Print("%s: receiver %u kept as it is: channels %#x stream through it\n", name, mipi->Index(), others);
      // Its size setting is the largest frame it takes, for both virtual
      // channels: widened to this mode's where the partner's is smaller
      // (a write that cuts no frame).
      u32 w = 0, h = 0;
      mipi->ResolGet(&w, &h);
      if (cfg->width > w || cfg->height > h) {
        w = cfg->width > w ? cfg->width : w;
        h = cfg->height > h ? cfg->height : h;
        CLogger::Print("%s: receiver %u takes frames up to %u x %u\n", name, mipi->Index(), w, h);
        mipi->ResolSet(w, h);
      }
    } else {
      ReceiverProgram(cfg);
    }
    if (conf != nullptr) {
      conf->MipiReceiverUserSet(mipi->Index(), (u32)channel, true);
      conf->MipiReceiverRecoverySet(mipi->Index(), (u32)channel, false);
    }
  }
  if (sif != nullptr) {
    sif->Config(cfg->width, cfg->height, kFEPixelRAW10);
    sif->InputSet(kSensorInterfaceReceiver, (u32)channel);
  }
  if (rawDma != nullptr) rawDma->Config(outputWidth, outputHeight, kDMAFormatRAW10, 1, 0);
  // The frame records name the format the interface and its DMA write.
  formatWord = (formatWord & ~(0xFFull << 16)) | (u64(kFEPixelRAW10) << 16);
  return 0;
}

// A readout update: the DMA writes the readout window, the interface takes
// it, crops it and bins it as the capture object worked out.
void CImageCaptureVuno::ReadoutProgram(sReadoutProgram const& p) {
  if (rawDma != nullptr) rawDma->Config(p.dmaWidth, p.dmaHeight, kDMAFormatRAW10, 1, 0);
  if (sif == nullptr) return;
  sif->Config(p.inputWidth, p.inputHeight, kFEPixelRAW10);
  sif->Crop(p.crop.x, p.crop.y, p.crop.width, p.crop.height);
  sif->BinConfig(p.binning != 0, p.binning ? p.binWidth : p.inputWidth, p.binning ? p.binHeight : p.inputHeight);
  // The binning switch shares the interface's disable bit: switching
  // binning off would switch a streaming interface off with it.
  if (Streaming()) sif->Enable(true, ProjectorControl() != 1);
}

void CImageCaptureVuno::ReceiverProgram(sCImageSensorConfig const* cfg) {
  mipi->Reset();
  mipi->DphyControl(true, kCSI2Lanes4, 0, 1200000000u);
  mipi->DataFormatSet(kFEPixelRAW10);
  mipi->ResolSet(cfg->width, cfg->height);
  mipi->InterruptEnable(0);
  mipi->OnOff(true);
}

// A readout switch: the receiver's interrupts and the receiver go off while
// the sensor changes (unless a partner channel streams through it), and it
// comes back with the new configuration's format and size.
void CImageCaptureVuno::ContextSwitchReceiver(bool on) {
  if (mipi == nullptr || sensor == nullptr || sensor->InterfaceType() == 1) return;
  CSystemConfigurator* conf = CSystemConfigurator::instance;
  u32 const others = conf != nullptr ? conf->MipiReceiverUsersGet(mipi->Index()) & ~(1u << channel) : 0;
  if (!on) {
    if (others != 0) return;
    mipi->InterruptEnable(eCSI2IntSrc(0));
    mipi->OnOff(false);
    return;
  }
  sCImageSensorConfig const* cfg = sensor->ConfigGet(currentConfig);
  if (cfg != nullptr && !mipi->IsOn()) ReceiverProgram(cfg);
  // The interface passes frames again (unarmed: the frame signals, no DMA),
  // so that the switch sees the new readout's frames end.
  if (sif != nullptr) sif->Enable(true, ProjectorControl() != 1);
}

// A recovery (receiver error or frame-done timeout) resets the receiver and
// sets it up again, unless a partner channel streams through it and is not
// recovering itself: its frames still pass, and a reset would cut the one in
// flight. When the fault is the receiver's own (a lost link), every channel
// on it stops getting frames and comes here in turn; the last one resets it.
void CImageCaptureVuno::ReceiverErrorRecover() {
  if (mipi == nullptr) return;
  mipi->ErrorRecover();
  CSystemConfigurator* conf = CSystemConfigurator::instance;
  u32 const r = mipi->Index();
  u32 others = 0, recovering = 0;
  if (conf != nullptr) {
    conf->MipiReceiverRecoverySet(r, (u32)channel, true);
    others = conf->MipiReceiverUsersGet(r) & ~(1u << channel);
    recovering = conf->MipiReceiverRecoveringGet(r);
  }
  if ((others & ~recovering) != 0 && mipi->IsOn()) {
    CLogger::Print("%s: recovery: receiver %u kept as it is: channels %#x stream through it\n", name, r,
                   others & ~recovering);
    return;
  }
  sCImageSensorConfig const* cfg = sensor != nullptr ? sensor->ConfigGet(currentConfig) : nullptr;
  if (cfg == nullptr) return;
  LUMO_ERR("%s: recovery: receiver %u reset", name, r);
  // The partners' frames may be larger than this mode's.
  u32 w = 0, h = 0;
  mipi->ResolGet(&w, &h);
  ReceiverProgram(cfg);
  if (others != 0 && (w > cfg->width || h > cfg->height))
    mipi->ResolSet(w > cfg->width ? w : cfg->width, h > cfg->height ? h : cfg->height);
}

void CImageCaptureVuno::ReceiverRecoveryDone() {
  CSystemConfigurator* conf = CSystemConfigurator::instance;
  if (mipi != nullptr && conf != nullptr) conf->MipiReceiverRecoverySet(mipi->Index(), (u32)channel, false);
}

// A stop that is no restart gives up the channel's use of its receiver and
// switches the receiver off and resets it, unless another channel still
// streams through it. A restart (error recovery) keeps it as it is.
// A display-link sensor's pixels come over the link that its start trains:
// the receiver takes the frame size and trains its end (powering the
// receiver with the first link), then the sensor trains its own end.
int CImageCaptureVuno::ReceiverStart() {
  if (sensor == nullptr || sensor->InterfaceType() != 1) return 0;
  if (lpdp == nullptr && CSystemConfigurator::instance != nullptr) {
    lpdp = CSystemConfigurator::instance->LPDPInstanceGet();
    if (lpdp != nullptr) attached[8] = lpdp;
  }
  if (lpdp == nullptr) {
    LUMO_ERR("%s: a display-link sensor and no display-link receiver", name);
    return -1;
  }
  sCImageSensorConfig const* cfg = sensor->ConfigGet(currentConfig);
  u32 const w = cfg != nullptr ? cfg->width : 0, h = cfg != nullptr ? cfg->height : 0;
  CLogger::Print("%s: sensW: %d, sensH: %d\n", name, (int)w, (int)h);
  lpdp->ResolSet(w, h);
  if (!linkTrained) {
    lpdp->LinkTraining((u32)channel);
    linkTrained = true;
  }
  return sensor->LpdpLinkTraining();
}

int CImageCaptureVuno::ReceiverLinkRetrain() {
  if (lpdp == nullptr || !linkTrained) return 0;
  return lpdp->LinkTraining((u32)channel);
}

u32 CImageCaptureVuno::LinkErrorCount() {
  return linkTrained && lpdp != nullptr ? lpdp->ErrorCheck((u32)channel) : 0;
}

// A stop (a restart too: its start trains the link again) powers the
// channel's link down; the receiver stays powered while another link is up.
int CImageCaptureVuno::CaptureDataStop(bool restart) {
  int const rc = CImageCaptureVano::CaptureDataStop(restart);
  if (linkTrained && lpdp != nullptr) {
    lpdp->PowerOnOff(false, (u32)channel);
    linkTrained = false;
  }
  if (sensor != nullptr && sensor->InterfaceType() == 1) return rc;
  if (restart || mipi == nullptr) return rc;
  CSystemConfigurator* conf = CSystemConfigurator::instance;
  u32 others = 0;
  if (conf != nullptr) {
    conf->MipiReceiverUserSet(mipi->Index(), (u32)channel, false);
    conf->MipiReceiverRecoverySet(mipi->Index(), (u32)channel, false);
    others = conf->MipiReceiverUsersGet(mipi->Index());
  }
  if (others == 0) {
    mipi->OnOff(false);
    mipi->Reset();
  }
  return rc;
}

// The interface is enabled (not armed) whenever the sensor starts: the frame
// loop counts frame edges before it arms again, as after a recovery, and a
// disarmed interface reports none.
int CImageCaptureVuno::StartStreaming() {
  if (sif != nullptr) sif->Enable(true, ProjectorControl() != 1);
  return CImageCaptureVano::StartStreaming();
}

// ---- interrupts ----

int CImageCaptureVuno::InterruptsRegister() {
  CConfigDrv* d = CConfigDrv::Instance(nullptr);
  if (d == nullptr) return -1;
  InterruptsUnregister();
  handles[0] = d->InterruptRegister(52, &SrcDoneISR, this);
  handles[1] = d->InterruptRegister(53, &AxiErrorISR, this);
  handles[2] = d->InterruptRegister(54, &AxiErrorISR, this);
  if (sifIndex < 4) {
    handles[3] = d->InterruptRegister(55 + sifIndex, &SensorInterfaceISR, this);
    handles[4] = d->InterruptRegister(74 + sifIndex, &SensorInterfaceISR, this);
  }
  for (u32 n = 0; n < 4; ++n) {
    handles[5 + 2 * n] = d->InterruptRegister(kSideBandOutSource + 3 * n, &SideBandISR, this);
    handles[6 + 2 * n] = d->InterruptRegister(kSideBandInSource + 3 * n, &SideBandInISR, this);
  }
  if (mipi != nullptr) mipi->InstallCallback(&MIPIInterruptCallback, this);
  StrobeInterruptRegister();
  return 0;
}

int CImageCaptureVuno::ProjectorErrorFilter(u32 code) {
  return projector != nullptr ? projector->ProjectorErrorFilter(code) : -1;
}

// The strobe or projector line as RTOS external interrupt 12, rising edge,
// unless the channel polls for projector errors instead (option bit 1).
void CImageCaptureVuno::StrobeInterruptRegister() {
  CStrobeDriver* strobe = cmdState.strobe;
  CISRManager* m = CISRManager::instance;
  if (strobe == nullptr || m == nullptr || strobeHandle != 0 || strobe->ISRReady() == 0 || (projectorOptions & 2))
    return;
  int state = strobe->InterruptCheck();
  if (state > 0) LUMO_ERROR(DbgLevelGet(), "FSMStart: IRQ state high %x\n", (unsigned)state);
  ProjectorErrorFilter(0xFFFFFFFFu);
  strobeHandle = m->Register(kStrobeLine, &RtosStrobeISR, this);
  m->SetExtIntMode(kStrobeLine, kExtIntEdgeRising);
}

void CImageCaptureVuno::StrobeInterruptUnregister() {
  if (strobeHandle != 0 && CISRManager::instance != nullptr) CISRManager::instance->Unregister(strobeHandle);
  strobeHandle = 0;
}

int CImageCaptureVuno::InterruptsControl(bool mask, long which) {
  CConfigDrv* d = CConfigDrv::Instance(nullptr);
  if (d == nullptr) return -1;
  static u32 const kGlobal[5] = {53, 54, 93, 94, 52};
  u32 list[5];
  u32 n = 0;
  if (which == -1) {
    for (u32 s : kGlobal) list[n++] = s;
  } else if (which >= 0 && which <= 3) {
    list[n++] = 55 + (u32)which;
    list[n++] = 74 + (u32)which;
  }
  for (u32 i = 0; i < n; ++i) mask ? d->Mask(list[i]) : d->Unmask(list[i]);
  CISRManager* m = CISRManager::instance;
  if (which == -1 && strobeHandle != 0 && m != nullptr) {
    if (mask) {
      m->ExtIntMask(kStrobeLine);
      m->Mask(kStrobeLine);
    } else {
      m->Unmask(kStrobeLine);
      m->ExtIntUnmask(kStrobeLine);
    }
  }
  return 0;
}

int CImageCaptureVuno::InterruptsUnregister() {
  if (CConfigDrv::instance == nullptr) return 0;
  for (u32& h : handles) {
    if (h != 0) CConfigDrv::instance->InterruptUnregister(h);
    h = 0;
  }
  if (mipi != nullptr) mipi->InstallCallback(nullptr, nullptr);
  StrobeInterruptUnregister();
  return 0;
}

void CImageCaptureVuno::CollectBit(u32 bit) {
  intCollectedDMA |= bit;
  // Complete once every expected bit has arrived, in whatever order: a MIPI
  // frame end may come before the DMA done and must not hide it.
  u32 expect = intCollectDMA;
  if (expect != 0 && (intCollectedDMA & expect) == expect) {
    intCollectDMA = 0;
    rawDoneCount++;
    KS_ISRsignal(signals[kICSigDmaDone]);
  }
}

int CImageCaptureVuno::SensorInterfaceISR(void* context, u32 status, u32) {
  CImageCaptureVuno* self = (CImageCaptureVuno*)context;
  u64 now = IspTimeCodeGet();
  if (status & kSifFrameStart) {
    self->frameEndSeen = 0;
    u32 lo = 0, hi = 0;
    if (self->sif != nullptr) self->sif->TimeCodeGet(&lo, &hi);
    u64 stamp = (u64)hi << 32 | lo;
    if (stamp == 0 || stamp == self->lastHwStamp) {
      self->frameTimestamp = now;
    } else {
      self->frameTimestamp = stamp;
      self->lastHwStamp = stamp;
    }
    self->VsyncMark(true, self->frameTimestamp);
    self->isrFrames++;
    KS_ISRsignal(self->signals[kICSigFrameStart]);
  }
  if (status & kSifLine) self->lineTime = now;
  if (status & kSifFrameEnd) {
    self->frameEndTime = now;
    self->VsyncMark(false, now);
    KS_ISRsignal(self->signals[kICSigFrameEnd]);
  }
  if (status & kSifDmaDone) {
    self->dmaDoneTime = now;
    self->dmaDoneCount++;
    self->CollectBit(kCollectDma);
  }
  if (status & kSifNotArmed) {
    self->notArmed++;
    KS_ISRsignal(self->signals[kICSigNotArmed]);
  }
  if (status & kSifEvent) KS_ISRsignal(self->signals[kICSigInterfaceEvent]);
  if (status & kSifErrors) {
    self->sifStatus = status;
    self->interfaceErrorStatus = status;
    KS_ISRsignal(self->signals[kICSigInterfaceError]);
  }
  return 1;
}

int CImageCaptureVuno::SrcDoneISR(void* context, u32 status, u32) {
  CImageCaptureVuno* self = (CImageCaptureVuno*)context;
  if (status & (1u << (4 + self->DmaInputIndex()))) KS_ISRsignal(self->signals[kICSigFrameEnd]);
  return 1;
}

int CImageCaptureVuno::AxiErrorISR(void* context, u32 status, u32 source) {
  CImageCaptureVuno* self = (CImageCaptureVuno*)context;
  if (source == 54 && (status & 1)) KS_ISRsignal(self->signals[kICSigAxiError]);
  return 1;
}

// Side-band output n: on channel 0 a data transfer (bit 1) stamps its time
// and raises the data signal, a lone done bit is only acknowledged, any
// other status is kept and raised as an event; other channels only
// acknowledge.
int CImageCaptureVuno::SideBandISR(void* context, u32 status, u32 source) {
  CImageCaptureVuno* self = (CImageCaptureVuno*)context;
  u32 n = (source - kSideBandOutSource) / 3;
  if (n == 0) {
    if (status & kSideBandData) {
      self->sideBandTime = IspTimeCodeGet();
      KS_ISRsignal(self->signals[kICSigSideBand]);
    } else if (status != kSideBandDone && status != 0) {
      self->sideBandStatus = status;
      KS_ISRsignal(self->signals[kICSigSideBandEvent]);
    }
  }
  if (n < 4) lumoRegWrite32(kSideBandAckBase + n * kSideBandAckStride + kSideBandOutAck, status);
  return 1;
}

int CImageCaptureVuno::SideBandInISR(void* context, u32 status, u32 source) {
  CImageCaptureVuno* self = (CImageCaptureVuno*)context;
  u32 n = (source - kSideBandInSource) / 3;
  self->sideBandInStatus = status;
  KS_ISRsignal(self->signals[kICSigSideBandEvent]);
  if (n < 4) lumoRegWrite32(kSideBandAckBase + n * kSideBandAckStride + kSideBandInAck, status);
  return 1;
}

// The line stays masked until the task has read the driver's error status.
int CImageCaptureVuno::RtosStrobeISR(void* context) {
  CImageCaptureVuno* self = (CImageCaptureVuno*)context;
  self->strobeErrorTime = IspTimeCodeGet();
  if (CISRManager::instance != nullptr) CISRManager::instance->ExtIntMask(kStrobeLine);
  KS_ISRsignal(self->signals[kICSigStrobeError]);
  return 1;
}

void CImageCaptureVuno::MIPIInterruptCallback(void* user, u64, u32 status) {
  CImageCaptureVuno* self = (CImageCaptureVuno*)user;
  if (self == nullptr) return;
  if (status & 1) {
    KS_ISRsignal(self->signals[kICSigReceiverError]);
  } else if (status & (1u << 13)) {
    KS_ISRsignal(self->signals[kICSigNonImageData]);
    self->CollectBit(kCollectMipiFrameEnd);
  }
}

// A back-pair channel with its finger-occlusion bit set asks for the check
// on each frame and tells the filter which camera took it (channel 0 is
// camera 0), a pairing byte of its own, the exposure the host sees in
// section 2 (microseconds x analogue gain, the digital gain as the factor)
// and the pair's status word, which marks a frame the other camera shares
// as a group of 2. Both cameras see one field of view.
void CImageCaptureVuno::FingerOcclusionShareFill(sMetaData* r) {
  sFODFrameMeta* f = FODFrameMeta(r);
  memset(f, 0, sizeof *f);
  bool const on = channel < 2 && ((CSystemConfigurator::fodChannelMask >> channel) & 1) != 0;
  FODKindSet(r, on ? 2 : 0);
  if (!on) return;
  f->cameraIndex = (u8)channel;
  f->pairByte = (i8)channel;
  f->exposureTerms[0] = (u16)(r->exposureUs < 0xFFFF ? r->exposureUs : 0xFFFF);
  f->exposureTerms[1] = r->gains[0];
  f->exposureTerms[2] = 1;
  f->exposureFactor = r->gains[2] != 0 ? r->gains[2] : 0x100;
  f->syncWord = syncStatusOwned ? syncStatusWord : 0;
  f->fovRatio = 1.0f;
}

// ---- signals ----

int CImageCaptureVuno::SignalProcessor(long semaphore) {
  if (semaphore == signals[kICSigFrameStart]) {
    taskFrames++;
    frameTimeUs = frameTimestamp / 6;
    if (taskFrames != isrFrames) {
      LUMO_ERROR(DbgLevelGet(), "%s RVsync not match! %d skipped, last %d\n", name, (int)(isrFrames - taskFrames),
                 (int)taskFrames);
      counterMismatches++;
      taskFrames = isrFrames;
    }
    // A projector's channel, and channel 2, apply the oldest update group on
    // the rising edge itself; then the projector programs the next frame's
    // pulse (and polls its errors when the channel takes no interrupt).
    CStrobeDriver* strobe = cmdState.strobe;
    u32 kind = strobe != nullptr ? strobe->GetLEDType() : 0;
    if (kind == 4 || kind == 5 || channel == 2) AEUpdateTrigger(true);
    if ((kind == 4 || kind == 5) && streaming && projector != nullptr) {
      projector->ProjectorConfigCheck(0);
      projector->ProjectorControl();
      projector->ProjectorConfigCheck(1);
      projector->ProjectorUpdateRundelWindow();
      if (projectorOptions & 1) projector->ProjectorErrorFilter(0xFFFFFFFFu);
    }
    int rc = CImageCaptureVano::SignalProcessor(semaphore);
    // The record armed with this frame (kept as the predecessor once the
    // next one was taken) carries the frame's number, as its host record does.
    CBuffer* inFlight = prevMetaBuffer != nullptr ? prevMetaBuffer : metaBuffer;
    if (streaming && inFlight != nullptr) {
      sMetaData* r = (sMetaData*)inFlight->address[0];
      r->frameNumber = frameNumber;
      // The frame history keys a live frame's pairing by the channel it
      // came from.
      FramevaultFrameMeta(r)->sourceChannel = (u8)channel;
      // The face network runs on the frames of a channel whose host record
      // has the face section on. The bracket mode is the one the frame's
      // exposure unit gave (none outside a bracket); nothing here knows
      // the logged values. The flow type is the one the exposure filter
      // last told; the first frame after it changed has the attention
      // filter empty its depth cache as the frame arrives, so no flow uses
      // the depth of another (or of none).
      sFDDcnFrameMeta* fd = FDDcnFrameMeta(r);
      u8 const bracket = fd->bracketMode;
      memset(fd, 0, sizeof *fd);
      fd->detectionRequest = hostDir.Enabled(kFDDcnFaceSection) ? kFDDcnRequestInfrared : kFDDcnRequestNone;
      fd->bracketMode = bracket;
      fd->flowType = FlowTypeGet();
      fd->depthEmptyIn = FlowChangeTake() ? 1 : 0;
      if (kind == 4 || kind == 5) ProjectorDepthShareFill(r);
      FingerOcclusionShareFill(r);
      // A dual wrapper's status word: the frame's record carries what its
      // host record does, so that the frame history pairs what the host
      // sees paired.
      if (syncStatusOwned && streamingMode != 5 && streamingMode != 6) {
        sFramevaultFrameMeta* f = FramevaultFrameMeta(r);
        f->captureStatus = syncStatusWord;
        // The follower's frame of a group is queued when the lead's is (the
        // frame history follows the lead's best-of decision); the lead's
        // own queueing stays the host's.
        bool const follows = syncFollower && FvGroupSize(syncStatusWord) >= 2;
        f->mcInfoValid = follows ? 1 : 0;
        f->mcInfoEnqueue = follows ? 1 : 0;
        for (auto& e : f->mcInfo) e = {0xFFFF, 0};
        if (follows) f->mcInfo[0] = {(u16)channel, 0};
      }
    }
    HostMetaFrameFill(hostMeta[0]);
    // A replayed frame's record carries the stored record's values forward.
    if (replayFrame && hostMeta[0] != nullptr && hostMeta[0]->address[0] != nullptr) {
      u32 size = 0;
      if (u8 const* stored = ReplayStoredRecord(&size))
        ReplayHostMetaDataConvert(stored, size, (u8*)hostMeta[0]->address[0], (u32)hostMeta[0]->size[0]);
    }
    return rc;
  }
  if (semaphore == signals[kICSigStrobeError]) {
    strobeErrors++;
    CLogger::Print("Strobe ERROR Triggerred %llu (%llu)\n", (unsigned long long)(strobeErrorTime / 6),
                   (unsigned long long)(IspTimeCodeGet() / 6));
    if (taskFrames != isrFrames)
      LUMO_ERROR(DbgLevelGet(), "RVsync(%d) skipped! last %d\n", (int)isrFrames, (int)taskFrames);
    if (strobeHandle != 0 && !(projectorOptions & 1)) {
      u32 errors = 0;
      if (cmdState.strobe != nullptr) cmdState.strobe->GetProjectorErrors(&errors);
      if (CISRManager::instance != nullptr) CISRManager::instance->ExtIntUnmask(kStrobeLine);
      ProjectorErrorFilter(errors);
    }
    return 0;
  }
  if (semaphore == signals[kICSigSideBand]) {
    sideBandTimeUs = sideBandTime / 6;
    if (lpdp != nullptr) lpdp->SidebandDataGo((u32)channel);
    return 0;
  }
  if (semaphore == signals[kICSigSideBandEvent]) return 0;
  if (semaphore == signals[kICSigNonImageData]) {
    LUMO_ERROR(DbgLevelGet(), "IC: pSensorNonImageData has been repurposed for HR\n");
    return 0;
  }
  return CImageCaptureVano::SignalProcessor(semaphore);
}

// ---- arming ----

int CImageCaptureVuno::RawBufferRequest(bool allowMisc) {
  intCollectedDMA = 0;
  u32 format = (u32)((formatWord >> 16) & 0xFF), pack = (u32)((formatWord >> 32) & 0xF);
  bool compressed = ((formatWord >> 48) & 1) != 0;
  CBuffer* b = PoolGet(kICPoolRaw, 0);
  if (b != nullptr && b->size[0] < RawImageBufferSizeGet(outputWidth, outputHeight, format, pack)) {
    b->Release();
    b = nullptr;
  }
  if (b == nullptr && allowMisc) {
    b = PoolGet(kICPoolLocalRaw, 0);
    u64 need = (format == 1 && pack == 0) ? (u64)outputHeight * ((outputWidth + 15u) / 16u) * 20u
                                          : (u64)outputHeight * outputWidth * 2u;
    if (b != nullptr && b->size[0] < need) {
      b->Release();
      b = nullptr;
    }
  }
  int result;
  if (b != nullptr) {
    stride = (u32)b->stride[0];
    if (stride == 0) stride = (u32)outputWidth * 2u;
    if (rawDma != nullptr) {
      if (!compressed) {
        rawDma->DMAConfig((u64)(uintptr_t)b->address[0], stride, 0, 0);
        rawDma->Enable(true);
      } else {
        u64 bits = RawPixelCountGet(format);
        u64 bytes = (((u64)outputWidth * outputHeight * bits + 7) / 8 + 127) & ~127ull;
        rawDma->DMAConfig((u64)(uintptr_t)b->address[0], 0x100, 0, 0);
        rawDma->Enable(true);
        rawDma->DMACmpConfig((u64)(uintptr_t)b->address[0], (u32)outputHeight << 8, (u32)(bytes & 0x3FFFFFFF));
        rawDma->CmpEnable(true);
      }
    }
    ReleaseRef(&statBuffer);
    statBuffer = b;
    result = 0;
  } else {
    stride = 0;
    if (rawDma != nullptr) rawDma->Enable(false);
    if (DbgLevelGet() >= 10 && currentRecord != nullptr && currentRecord->frameNumber != 0xFFFFFFFFu)
      LUMO_ERROR(DbgLevelGet(), "%s: Raw buffer unavailable (%d). BK [%d %d]", name, (int)missedArmCount,
                 (int)currentRecord->frameNumber, (int)currentRecord->firstFrame[0]);
    result = 1;
  }
  if (CConfigDrv::instance != nullptr && sifIndex < 4)
    CConfigDrv::instance->DataDestinationConfig(14 + sifIndex, 535 + sifIndex, 0);
  intCollectDMA = 1u - (u32)result;
  if (replayFrame == kReplayFrameMeta) ReplayFrameRawFeed();
  return result;
}

u32 CImageCaptureVuno::InputSourceGet(int kind) {
  static constexpr u8 kSources[8] = {27, kInputSourceNone, 27, 18, 18, 18, 18, 18};
  return kind >= 1 && kind <= 8 ? kSources[kind - 1] : u32(kInputSourceNone);
}

void CImageCaptureVuno::VisionResizeSetup(CBuffer* meta, CBuffer* hostRecord, CBuffer* raw) {
  if (OutputPipe(OutputIndexCompose(0, 0, kICVisionResOut)) == nullptr) return;
  CBuffer* vision[3] = {meta, hostRecord, raw};
  if (PostList(kICVisionResOut, vision, 3, 160) != 0)
    LUMO_WRN("%s: vision resize not able to catch up, frame #%d not resized\n", name, (int)frameNumber);
}

int CImageCaptureVuno::SensorInterfaceGo(unsigned long) {
  // A stored frame is fed through the raw input instead; one that cannot
  // be started ends the replay, and the interface is armed for the sensor.
  // A frame mode without a raw buffer cannot take a stored frame; the raw
  // input is started once a frame.
  if (replayFrame == kReplayFrameStarted) return 0;
  if (replayFrame == kReplayFrameFed) {
    if (ReplayFrameTrigger() == 0) {
      replayFrame = kReplayFrameStarted;
      return 0;
    }
    LUMO_ERR("%s: the raw input did not start; the replay ends", name);
    ReplayStop();
  } else if (replayFrame != 0) {
    LUMO_ERR("%s: streaming mode %u feeds no raw buffer; the replay ends", name, (unsigned)streamingMode);
    ReplayStop();
  }
  if (sif != nullptr) sif->Enable(true, ProjectorControl() != 1);
  if (sifIndex > 3) return 0;
  CConfigDrv* d = CConfigDrv::Instance(nullptr);
  goBank = GoBankForChannel();
  int rc = d != nullptr ? d->SourceGo(14 + sifIndex, goBank, 255) : 1;
  lastGoTime = IspTimeCodeGet();
  if (rc != 0) {
    missedArmCount++;
    return 1;
  }
  return 0;
}

// ---- the raw input of replayed frames ("SIFDMAIn") ----

namespace {

// The raw input's format code of a front-end pixel format; kDMAFormatUnknown
// for one it cannot read.
u32 RawInputFormat(u32 feFormat) {
  switch (feFormat) {
    case kFEPixelRAW8: return kDMAFormatRAW8;
    case kFEPixelRAW10: return kDMAFormatRAW10;
    case kFEPixelRAW12: return kDMAFormatRAW12;
    case kFEPixelRAW14: return kDMAFormatRAW14;
    case kFEPixelRAW16: return kDMAFormatRAW16;
    default: return kDMAFormatUnknown;
  }
}

template <typename T>
T Get(u8 const* a, u32 off) {
  T v;
  memcpy(&v, a + off, sizeof v);
  return v;
}

}  // namespace

// Programs the raw input for the stored image: its size, format and
// packing from section 0 of the record, read from `raw` at the stored row
// stride. The image must lie within the buffer and its rows be 64-byte
// aligned, as the DMA reads them.
int CImageCaptureVuno::ReplayFrameRawInputSetup(u8 const* record, u32 recordSize, u8 const* raw, u32 rawSize) {
  u8 const* s0 = CHostMetaDirectory::SectionGet(const_cast<u8*>(record), recordSize, 0, 0x2F6);
  if (rawInDma == nullptr || s0 == nullptr) return -1;
  u32 const width = Get<u16>(s0, 0x18), height = Get<u16>(s0, 0x1A), rowStride = Get<u16>(s0, 0x5E);
  u32 const feFormat = s0[0x44], unpacked = (Get<u16>(s0, 0x46) & 0xF) != 0 ? 1u : 0u;
  u32 const format = RawInputFormat(feFormat), bits = RawPixelCountGet(feFormat);
  u64 const rowBytes = unpacked ? (u64)width * 2 : ((u64)width * bits + 7) / 8;
  if (format == kDMAFormatUnknown || width == 0 || height == 0 || width > 0x3FFF || height > 0x3FFF ||
      rowStride < rowBytes || (rowStride & 63) != 0 || ((uintptr_t)raw & 63) != 0 ||
      (u64)height * rowStride > rawSize) {
    LUMO_ERR("%s: stored %ux%u (format %u, stride %u) does not fit the raw input (%u bytes)", name,
             (unsigned)width, (unsigned)height, (unsigned)feFormat, (unsigned)rowStride, (unsigned)rawSize);
    return -1;
  }
  rawInDma->Config(width, height, format, unpacked, 0);
  rawInDma->DMAConfig((u64)(uintptr_t)raw, rowStride, 0, 0);
  rawInDma->PixelScaleOffsetConfig(0, 0, false);
  if (currentRecord != nullptr) currentRecord->inputSource = DmaInputIndex() + 18;
  return 0;
}

// Feeds the stored frame a frame period after the last: the interface's
// input selection names the raw input, the raw input's data go to the
// interface, and its go starts the read. 0 when the raw input started.
int CImageCaptureVuno::ReplayFrameTrigger() {
  CConfigDrv* d = CConfigDrv::Instance(nullptr);
  u32 const in = DmaInputIndex();
  if (d == nullptr || rawInDma == nullptr || in > 3 || sifIndex > 3) return -1;
  u32 const rate = replay.frameRate != 0 ? replay.frameRate : frameRate;
  TICKS const wait = (TICKS)(rate != 0 ? 256000u / rate : 0);
  if (wait > 0 && wait <= 1000) KS_delay(0, wait);
  rawInDma->Enable(true);
  d->InSel(in + 4, 535 + sifIndex);
  d->DataDestinationConfig(in + 18, 535 + sifIndex, 0);
  goBank = GoBankForChannel();
  int rc = d->SourceGo(in + 18, goBank, 255);
  lastGoTime = IspTimeCodeGet();
  if (rc != 0) {
    missedArmCount++;
    return 1;
  }
  replayFramesFed++;
  return 0;
}

// The interface takes its sensor's frames again.
void CImageCaptureVuno::ReplayInputDetach() {
  CConfigDrv* d = CConfigDrv::Instance(nullptr);
  u32 const in = DmaInputIndex();
  if (d == nullptr || in > 3 || sifIndex > 3) return;
  if (rawInDma != nullptr) rawInDma->Enable(false);
  d->InSel(0, 535 + sifIndex);
  d->DataDestinationConfig(in + 18, 0, 0);
}

int CImageCaptureVuno::SensorInterfaceUnArm() {
  if (sif != nullptr) sif->Enable(false, true);
  if (sifIndex > 3 || CConfigDrv::instance == nullptr) return 0;
  CConfigDrv::instance->DataDestinationConfig(14 + sifIndex, 0, 0);
  // The source's go latches the cleared route on the bank the source runs
  // on: a go on the other bank would leave the armed route live.
  CConfigDrv::instance->SourceGo(14 + sifIndex, goBank, 255);
  return 0;
}

int CImageCaptureVuno::OutputDmaProgram(void* address, u32 s) {
  if (rawDma == nullptr) return -1;
  rawDma->DMAConfig((u64)(uintptr_t)address, s, 0, 0);
  rawDma->Enable(true);
  return 0;
}

int CImageCaptureVuno::OutputDmaStop() {
  if (rawDma != nullptr) rawDma->Enable(false);
  return 0;
}

int CImageCaptureVuno::SensorInterfaceStop() {
  if (sif != nullptr) sif->Enable(false, true);
  return 0;
}

bool CImageCaptureVuno::CheckDestinations(unsigned tries) {
  for (unsigned i = 0; i < tries; ++i) {
    if (lumoRegRead32(kBank0 + kDestBusy) == 0) return false;
    KS_delay(0, 1);
  }
  return lumoRegRead32(kBank0 + kDestBusy) != 0;
}

int CImageCaptureVuno::CheckBusySource() {
  sConnectivity const* k = CSystemConfigurator::ConnectivitiesGet((i32)channel);
  u32 bit = k != nullptr ? k->sif : sifIndex;
  if (bit >= 22) return 0;
  return (lumoRegRead32(kBank0 + kSourceBusy) & 0x3FFFFF & (1u << bit)) != 0;
}

// The devices of a channel processing stored frames: off their buses.
void CImageCaptureVano::DevicesToDummyBus() {
  CSystemConfigurator* const conf = CSystemConfigurator::instance;
  CSMBusController* const dummy = conf != nullptr ? conf->DummyInstanceGet() : nullptr;
  if (onDummyBus || dummy == nullptr) return;
  CDeviceDriverPeripheral* const devices[3] = {sensor, focus, cmdState.strobe};
  for (int i = 0; i < 3; ++i) {
    busBeforeDummy[i] = devices[i] != nullptr ? devices[i]->BusControllerGet() : nullptr;
    if (devices[i] != nullptr) devices[i]->BusControllerSet(dummy);
  }
  onDummyBus = 1;
}

void CImageCaptureVano::DevicesBusRestore() {
  if (!onDummyBus) return;
  CDeviceDriverPeripheral* const devices[3] = {sensor, focus, cmdState.strobe};
  for (int i = 0; i < 3; ++i)
    if (devices[i] != nullptr && busBeforeDummy[i] != nullptr) devices[i]->BusControllerSet(busBeforeDummy[i]);
  busBeforeDummy[0] = busBeforeDummy[1] = busBeforeDummy[2] = nullptr;
  onDummyBus = 0;
}
