// Configuration select of a channel (image capture, windows, processing
// window, AE, face detection, flow type), the configuration apply into the
// back end, the preview scaler and the host set files of channel commands.
#include <string.h>

#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CDSControllerBaseFilters.h"
#include "common/controller/target/CDSControllerBaseLimits.h"
#include "common/controller/target/CIspPlatform.h"
#include "bases/CSensorTuningParam.h"
#include "bases/CStrobeDriver.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "controller/target/CDualStreamControllerStrings.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AE/CAENorrow.h"
#include "filters/IC/CICBase.h"
#include "filters/PDAF/CPDAF.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "service/CProcWindowService.h"

using namespace dscfilters;

namespace {
enum : u32 {
  kEventConfigSelect = 426,
  kEventApply1 = 429,
  kEventApply2 = 430,
  kEventApply3 = 431,
  kEventRawReprocessApply = 377,
};
}  // namespace

int CDSControllerBase::ChannelConfigSelect(unsigned long ch, u32 cfg, bool restore, u32 context) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr) return -1;
  MarkEvent(kEventConfigSelect);
  r->selectRunning = 1;
  r->updateMarks = 0;
  r->updateMarkWord = 0xFF0000;
  u64 oldWidth = r->configurationInformation.width;
  int rc = 0;

  CICBase* ic = IC(imageFlow, ch);
  sCICHwInfo hw;
  memset(&hw, 0, sizeof hw);
  if (ic != nullptr) rc = ic->HwInfoGet(ch, &hw, false);
  if (ic == nullptr || rc != 0 || hw.sensorPresent == 0) {
    r->currentConfiguration = cfg;
    r->sensorCrop = {0, 0, 640, 480};
    r->rawSize[0] = 640;
    r->rawSize[1] = 480;
    r->scalerInputSize[0] = 640;
    r->scalerInputSize[1] = 480;
    r->firstPixel = 0;
    r->aeFrameLengthWord = 0xFFFF;
  } else {
    sCICConfigurationGet& info = r->configurationInformation;
    rc = ic->ConfigurationSet(ch, cfg, true);
    rc |= ic->ConfigurationGet(ch, cfg, 0xFFFFFFFFu, &info);
    u16 w = info.width, h = info.height;
    u16 sw = w, sh = h;
    if (cfg == 3 && r->sensorModel == 400) {
      sw = w / 2;
      sh = h / 2;
      r->quadFullResolutionFlag = 1;
      r->quadFullResolutionMode = 2;
      rc |= ic->QudraFullResCaptureEnable(ch, 2);
    } else {
      r->quadFullResolutionFlag = 0;
    }
    rc |= ic->CaptureConfig(ch, w, h, nullptr, sw, sh, true);
    u32 cw = info.imageRegion.width != 0 ? info.imageRegion.width : sw;
    u32 chh = info.imageRegion.height != 0 ? info.imageRegion.height : sh;
    r->sensorCrop = {0, 0, cw, chh};
    // What the host's normalised statistics windows are thousandths of.
    r->configurationOutputSize[0] = info.outputWidth != 0 ? info.outputWidth : cw;
    r->configurationOutputSize[1] = info.outputHeight != 0 ? info.outputHeight : chh;
    r->scalerInputSize[0] = (u16)cw;
    r->scalerInputSize[1] = (u16)chh;
    r->binningAndTiming.binning[0] = info.skipBinning[0];
    r->binningAndTiming.binning[1] = info.skipBinning[1];
    r->binningAndTiming.timing = info.descriptorWord0;
    r->frameRate[0] = info.nativeFrameRate;
    r->frameRate[1] = info.nativeFrameRate;
    r->configurationWords[0] = info.minFrameRate;
    r->configurationWords[1] = info.descriptorWords[0];
    r->configurationWords[2] = info.descriptorWords[1];
    r->rawSize[0] = w;
    r->rawSize[1] = h;
    r->aeFrameLengthWord = info.contextConfiguration;
    r->secondaryRawPath.flag[0] = info.streamPresent;
    r->secondaryRawPath.flag[1] = info.streamPresent;
    r->secondaryRawPath.mode = info.streamByte;
    r->splitPdSize = hw.streamWords[0];
    // A two-exposure mode splits its frame into a split-PD buffer only on a
    // sensor that has one; otherwise both exposures come in the one raw
    // frame, one above the other.
    r->splitPdFlag = info.sifrOn && r->splitPdSize != 0;
    rc |= ic->PDAFInfoGet(ch, (i32)cfg, &r->phaseDetectionSensorDescription, sizeof r->phaseDetectionSensorDescription);
    r->currentConfiguration = cfg;
    if (!restore) {
      rc |= AEConfigure(r, cfg, &info);
      rc |= ic->InitExposureTimeSet(ch, 8333, true);
    }
    rc |= ic->HighFPSAFConfig(ch, r->contextSwitchMode != 0 && r->highFrameRateAutoFocusFlag != 0);
    sAEMainFlashParams p;
    memset(&p, 0, sizeof p);
    static const u8 head[8] = {4, 10, 4, 10, 200, 0, 0, 0};
    memcpy(p.bytes, head, sizeof head);
    u32 strobePeriod = hw.strobeDurations[0];
    p.words[0] = 0;
    p.words[1] = dsclimits::StrobeFrames(hw.strobePresent != 0, strobePeriod, CStrobeDriver::strobe_hi_period_frames,
                                         info.lineLength, info.pixelClock);
    p.words[2] = 1;
    p.words[3] = (u32)((u64)info.pixelClock * 8 / 125);
    p.words[4] = r->aeMaximumGain;
    p.words[5] = 256;
    if (CAENorrow* ae = AE(imageFlow, ch)) rc |= ae->MainFlashParamsSet(ch, &p, true);
  }

  r->binningAndTiming.timing2 = 14;
  r->processingWindow = r->sensorCrop;

  if (CSensorTuningParam* t = Tuning(ch)) r->preScaleShift = (u8)t->EnableFHS((u16)cfg);
  u8 shift = r->preScaleShift & 31;
  r->preScaledCropWidth = (u16)(r->sensorCrop.width >> shift);

  if (!restore) {
    sBTRect scaled = {0, 0, r->sensorCrop.width >> shift, r->sensorCrop.height};
    sBTRect output = {0, 0, r->configurationInformation.outputWidth, r->configurationInformation.outputHeight};
    r->windowRectangles[0] = scaled;
    r->windowRectangles[1] = scaled;
    r->windowRectangles[3] = scaled;
    r->windowRectangles[2] = output;
    r->windowRectangles[4] = output;
    memset(r->outputEnableFlags, 0, sizeof r->outputEnableFlags);
    r->faceDetectionRegion = {0, 0, 1000, 1000};
    r->regionOfInterest = r->sensorCrop;
    r->faceDetectionMapSizes[0] = 448;
    r->faceDetectionMapSizes[1] = 336;
  } else if (context == 0) {
    memcpy(r->windowRectangles, r->savedWindows, sizeof r->savedWindows);
  } else {
    memcpy(r->savedWindows, r->windowRectangles, sizeof r->savedWindows);
    dsclimits::WindowsRescale(r->windowRectangles, 3, r->configurationInformation.width, oldWidth);
  }

  u16 pw = (u16)(r->scalerInputSize[0] >> shift), ph = r->scalerInputSize[1];
  r->processingSize[0] = r->faceDetectionSourceSize[0] = r->processingWindowLimit[0] = pw;
  r->processingSize[1] = r->faceDetectionSourceSize[1] = r->processingWindowLimit[1] = ph;
  r->processingReserved = 0;

  // Face detection follows the frame rate.
  FaceDetectionFrequencySet(imageFlow, faceDetectionBackEndControl, ch, r->frameRate[0]);

  int flow = DetermineFlowType(r);
  if (CAENorrow* ae = AE(imageFlow, ch)) ae->ConfigurationInfoSet(ch, r->configurationInformation.sensorValue, 0, true);
  if (CProcWindowService* pws = CProcWindowService::instance)
    pws->SbsStillEnableSet((u8)ch, r->sensorKind == 1 ? r->sbsFlag != 0 : true);
  r->selectRunning = 0;
  return rc | flow;
}

int CDSControllerBase::InitProcWindowService(unsigned long ch) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  CProcWindowService* pws = CProcWindowService::instance;
  if (r == nullptr) return -1;
  if (pws == nullptr) return 0;
  sProcWindowRect crops[eProcWindowCropCount];
  sProcWindowSize sizes[eProcWindowSizeCount];
  memset(crops, 0, sizeof crops);
  memset(sizes, 0, sizeof sizes);
  crops[eProcWindowCropSensor] = r->sensorCrop;
  crops[eProcWindowCropScaler0] = r->windowRectangles[0];
  crops[eProcWindowCropScaler1] = r->windowRectangles[1];
  crops[eProcWindowCropScaler2] = r->windowRectangles[2];
  crops[eProcWindowCropYcc0] = r->windowRectangles[3];
  crops[eProcWindowCropYcc1] = r->windowRectangles[4];
  crops[eProcWindowCropFaceDetect] = r->regionOfInterest;
  // The raw frame is the configuration's; the processing size is the FES
  // output, the frame R0 to R4 and the region of interest are given in.
  sizes[eProcWindowSizeRaw] = {r->configurationInformation.width, r->configurationInformation.height};
  sizes[eProcWindowSizeFesOut] = {r->processingSize[0], r->processingSize[1]};
  sizes[eProcWindowSizeFaceDetect] = {r->faceDetectionMapSizes[0], r->faceDetectionMapSizes[1]};
  pws->FsclEnableSet((u8)ch, false, false);
  pws->ProcWindowSet((u8)ch, 0, crops, sizes, false, ~0u, ~0u, 1, 1, r->sbsFlag != 0, r->preScaleShift != 0, true,
                     true);
  return 0;
}

int CDSControllerBase::ChannelConfigurationApply(sDSCChannelInfo* r) {
  unsigned long ch = r->channel;
  MarkEvent(kEventApply1);
  OutputConfigSet(r);
  MarkEvent(kEventApply2);
  CropRegionSet(r);
  int rc = StaticDPCSetup(r);
  CPDAF* const pd = imageFlow != nullptr ? imageFlow->PDAFGet() : nullptr;
  if (pd != nullptr && r->phaseDetectionSensorDescription.descriptor != 0)
    rc = pd->configure(ch, &r->phaseDetectionSensorDescription);
  else if (pd != nullptr && pd->isEnabled(ch))
    pd->configure(ch, &r->phaseDetectionSensorDescription);  // this configuration has no focus pixels: off
  if (r->outputEnableFlags[8]) PropertyWrite(ch, 0x1419, 1);
  CSystemConfiguratorVuno::Master3AChannelSet((u32)ch, UseWideAsStats3AMaster(r) ? 0 : (i32)ch);
  MarkEvent(kEventApply3);
  return rc;
}

int CDSControllerBase::RawReprocessConfigurationApply(sDSCChannelInfo* r) {
  MarkEvent(kEventApply1);
  OutputConfigSet(r);
  CropRegionSet(r);
  int rc = StaticDPCSetup(r);
  MarkEvent(kEventRawReprocessApply);
  MarkEvent(kEventApply3);
  return rc;
}

int CDSControllerBase::DeterminePreviewScaler(sDSCChannelInfo* r, unsigned long ch) {
  bool out0 = r->outputEnableFlags[3] != 0, out1 = r->outputEnableFlags[4] != 0;
  bool on = out1 && !out0;
  u32 platform = CIspPlatformIDGet();
  if (platform >= 160 && platform <= 162 && (r->sensorModel == 0x343 || r->sensorModel == 0x353) &&
      r->currentConfiguration == 2 && out0 && out1)
    on = true;
  r->previewOnScaler1 = on;
  r->previewWindow = &r->windowRectangles[on ? 1 : 0];
  CICBase* ic = IC(imageFlow, ch);
  return ic != nullptr ? ic->PreviewScalerSet(ch, on ? 1 : 0) : -1;
}

// A set file: its commands run one by one through the controller's channel
// command entry as if the host had sent them to this channel. Each command
// is copied into a buffer of its own (the host's copy stays read-only) and
// checked to fit the file before it runs.
int CDSControllerBase::SetFileLoad(sDSCChannelInfo* record, void const* file, u64 length) {
  unsigned long ch = record->channel;
  dsclimits::SetFileWalk walk(file, length);
  if (!walk.HeaderValid()) {
    LUMO_ERR("[%s] set file of %llu bytes has no header\n", name, (unsigned long long)length);
    return -1;
  }
  dsclimits::sSetFileHeader const& h = walk.Header();
  CICBase* ic = IC(imageFlow, ch);
  int status = ic != nullptr ? ic->SetfileInfoSet(ch, h.setFileId, h.versionId) : -1;
  if (ch < 4)
    for (unsigned long c = 0; c < channelCount; ++c) {
      channelInfo[c].setFileIdentifiers[0][ch] = h.setFileId;
      channelInfo[c].setFileIdentifiers[1][ch] = h.versionId;
    }
  u8 const* command;
  u32 n;
  u32 ran = 0;
  while (walk.Next(&command, &n)) {
    // Only channel commands: a firmware-wide id would reach a handler that
    // belongs to the top controller.
    u16 listed;
    memcpy(&listed, command + CISP_CMD_ID_OFFSET, 2);
    // Nor a set file inside a set file: one naming itself would never end.
    if (CIspCmdRouteGet(listed) != CISP_CMD_ROUTE_CHANNEL || listed == CISP_CMD_CH_SET_FILE_LOAD) {
      LUMO_ERR("Cmd %#x failed\n", listed);
      return -1;
    }
    uCIspCmd* copy = static_cast<uCIspCmd*>(_lumoMalloc(n));
    if (copy == nullptr) return -1;
    memcpy(copy, command, n);
    copy->hdrCh.channel = CIspChWordWithChannel(copy->hdrCh.channel, (u32)ch);
    copy->hdrCh.status = 0;
    u32 reply = n, extra = 0;
    u32 result = ChannelCommand(copy, n, &reply, &extra, true);
    u16 id = copy->hdrCh.cmdID, st = copy->hdrCh.status;
    _lumoFree(copy);
    // A command that did nothing (extraStatus: the channel not started, or
    // no configuration) fails the file as an error does.
    if ((result | extra) != 0 || st != 0) {
      LUMO_ERR("Cmd %#x failed\n", id);
      return -1;
    }
    ++ran;
  }
  if (walk.Bad()) {
    LUMO_ERR("[%s] set file record %u does not fit the file\n", name, ran);
    return -1;
  }
  return h.count == 0 ? status : 0;
}
