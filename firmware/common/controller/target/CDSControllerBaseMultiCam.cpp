// Zoom limits, the largest front-end size, link data rates, the
// multi-camera member flag, slave frame skipping and the statistics master.
#include "common/controller/target/CDSControllerBaseMultiCam.h"

#include "bases/CImageSensor.h"
#include "common/controller/target/CIspPlatform.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/misc/IspUtilities.h"
#include "filters/IC/CImageCaptureVano.h"
#include "lumo/CLogger.h"

namespace {

u32 Div10(u32 a, u32 b) { return b != 0 ? (a << 10) / b : 0; }
u32 R(u32 a, u32 b) { return (a * b + 512) >> 10; }
u32 Min(u32 a, u32 b) { return a < b ? a : b; }
u32 Max(u32 a, u32 b) { return a > b ? a : b; }

// The size an output's zoom limit is measured against: the output grown by
// the platform margin (CFOV), by 10% while flow type 3 is forced, never
// beyond its source.
u32 Grown(u32 size, u32 source, u32 margin, bool cfov, bool forced3) {
  u32 s = cfov ? Min(size + size * margin / 4096, source) : size;
  if (forced3) s = Max(s, Min(size + size * 410 / 4096, source));
  return s;
}

}  // namespace

u32 DSCZoomMarginGet(u32 platformID, u32 sensorModel) {
  if ((platformID == 61 || platformID == 62) && sensorModel == 0x229) return 256;
  if ((platformID == 130 || platformID == 136) && sensorModel == 0x247) return 287;
  if ((platformID == 26 || platformID == 42) && sensorModel == 0x237) return 287;
  return 0;
}

void DSCMaxZoomFactorCompute(sMaxZoomInput const& in, sMaxZoomFactor* z) {
  u32 const m = DSCZoomMarginGet(in.platformID, in.sensorModel);
  u32 w[2], h[2];
  for (int o = 0; o < 2; ++o) {
    w[o] = Grown(in.outputWidth[o], in.sourceWidth[o], m, in.cfov, in.forcedFlowType3);
    h[o] = Grown(in.outputHeight[o], in.sourceHeight[o], m, in.cfov, in.forcedFlowType3);
  }
  if (in.chipID == 10) {
    w[1] = Max(w[1], Min(2 * in.outputWidth[1], in.sourceWidth[1]));
    h[1] = Max(h[1], Min(2 * in.outputHeight[1], in.sourceHeight[1]));
  }
  u32 fx = 1024, fy = 1024;
  if (in.fesZoom && (in.chipID != 9 || !in.sbs)) {
    fx = Min(Div10(in.frontEndWidth, in.processingWidth), Div10(in.frontEndWidth, in.preScaledCropWidth));
    fy = Div10(in.frontEndHeight, in.processingHeight);
  }
  u32 sx[2], sy[2];
  for (int o = 0; o < 2; ++o) {
    if (!in.outputEnabled[o]) {
      sx[o] = sy[o] = 1024;
      continue;
    }
    sx[o] = Div10(in.sourceWidth[o], w[o]);
    sy[o] = Div10(in.sourceHeight[o], h[o]);
  }
  bool fixed1x = false;
  switch (in.sensorModel) {
    case 0x237: fixed1x = in.configuration == 5 || in.configuration == 7 || in.configuration == 13; break;
    case 0x247: fixed1x = in.configuration == 5; break;
    case 0x303:
    case 0x313: fixed1x = (in.configuration == 2 || in.configuration == 3) && in.sbs && sx[0] <= 1125; break;
    default: break;
  }
  if (fixed1x) sx[0] = sx[1] = sy[0] = sy[1] = 1024;
  z->feHorizontal = (u16)fx;
  z->feVertical = (u16)fy;
  z->scaler0Horizontal = (u16)sx[0];
  z->scaler1Horizontal = (u16)sx[1];
  z->scaler0Vertical = (u16)sy[0];
  z->scaler1Vertical = (u16)sy[1];
  z->overall = (u16)Min(R(Max(sx[0], sx[1]), fx), R(Max(sy[0], sy[1]), fy));
  z->scaler0 = (u16)Min(R(sx[0], fx), R(sy[0], fy));
  z->scaler1 = (u16)Min(R(sx[1], fx), R(sy[1], fy));
  z->frontEnd = (u16)Min(fx, fy);
}

u32 DSCSlaveSkipRatio(u16 frameRate) { return ((u32)frameRate + 2559) / 2560; }

unsigned long DSCSlaveChannelOf(long master) { return master == 0 ? 1 : master == 1 ? 0 : 3; }

void CDSControllerBase::ComputeMaxZoomFactor(unsigned long channel, sMaxZoomFactor* result) {
  sDSCChannelInfo const* r = ChannelRecord(channel);
  if (r == nullptr || result == nullptr) return;
  sMaxZoomInput in{};
  in.platformID = CIspPlatformIDGet();
  in.chipID = ChipIDGet();
  in.sensorModel = r->sensorModel;
  in.configuration = r->currentConfiguration;
  for (int o = 0; o < 2; ++o) {
    in.outputWidth[o] = r->outputTable[o].width;
    in.outputHeight[o] = r->outputTable[o].height;
    in.outputEnabled[o] = r->outputEnableFlags[3 + o] != 0;
  }
  // Output 1 follows output 0's rectangle while the scalers are cascaded.
  sCIspRect const& s1 = r->secondaryScalerCascadeByte ? r->backEndScalerRectangles[0] : r->backEndScalerRectangles[1];
  in.sourceWidth[0] = r->backEndScalerRectangles[0].width;
  in.sourceHeight[0] = r->backEndScalerRectangles[0].height;
  in.sourceWidth[1] = s1.width;
  in.sourceHeight[1] = s1.height;
  in.cfov = r->cfovByte != 0;
  in.forcedFlowType3 = r->forcedFlowType3Byte != 0;
  in.fesZoom = r->outputEnableFlags[8] != 0;
  in.sbs = r->sbsFlag != 0;
  DSCFrontEndSizeGet(r, &in.frontEndWidth, &in.frontEndHeight);
  // The limits count from 1.0x: while zoomed the FES crop is the zoomed
  // one, and the 1.0x FES rectangle gives the front end's whole picture.
  bool const recorded = r->frontEndOutputSize[0] != 0 && r->frontEndOutputSize[1] != 0;
  if (!recorded && r->fes1xRect.width != 0 && r->fes1xRect.height != 0)
    in.frontEndWidth = r->fes1xRect.width, in.frontEndHeight = r->fes1xRect.height;
  in.processingWidth = r->processingSize[0];
  in.processingHeight = r->processingSize[1];
  in.preScaledCropWidth = r->preScaledCropWidth;
  DSCMaxZoomFactorCompute(in, result);
}

void CDSControllerBase::GetMaxFESOutputSize(u32& width, u32& height) {
  width = height = 0;
  bool allInSync = activeChannelMask != 0;
  for (unsigned long c = 0; c < channelCount && c < 32; ++c) {
    if ((activeChannelMask & (1u << c)) == 0) continue;
    if (sDSCChannelInfo const* r = ChannelRecord(c)) {
      width = Max(width, r->processingWindowLimit[0]);
      height = Max(height, r->processingWindowLimit[1]);
    }
    if (c >= kSyncChannels || syncGroupOfEachChannel[c] == kNoSyncGroup) allInSync = false;
  }
  if (!allInSync && configurator != nullptr) {
    width = configurator->MaxFESOutputWidthGet();
    height = configurator->MaxFESOutputHeightGet();
  }
  CLogger::Print("GetMaxFESOutputSize():W=%ld,H=%ld,bHasNoneSyncCh=%d,activeChMask=%#x,activeChCnt=%d\n", (long)width,
                 (long)height, allInSync ? 0 : 1, activeChannelMask, (int)syncChannelCount);
}

int CDSControllerBase::MaxDataRateGet(u32 mask, u32 count, u64* rates) {
  syncChannelCount = count;
  activeChannelMask = mask;
  for (u32 i = 0; i < 32; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    CImageSensor* sensor = nullptr;
    if (imageFlow != nullptr && i < channelCount) {
      sImageFlowChannelDescr const* d = imageFlow->ChannelDescrGet(i);
      if (d != nullptr && d->hIC != nullptr) sensor = static_cast<CImageCaptureVano*>(d->hIC)->SensorDeviceGet();
    }
    u64 rate = 0;
    sCImageSensorConfig const* config0 = sensor != nullptr ? sensor->ConfigGet(0) : nullptr;
    if (sensor == nullptr || config0 == nullptr) {
      LUMO_WRN("Possible error: maxDataRate[%d]= %lld sensor not detected!", (int)i, 0ll);
    } else {
      u64 frequency = sensor->InterfaceType() == 0 ? sensor->MipiFreqGet(0) : sensor->LpdpFreqGet();
      rate = frequency * (u64)(config0->lanes + 1);
    }
    // The caller's table has a slot per channel of the controller.
    if (rates != nullptr && i < kSyncChannels) rates[i] = rate;
  }
  return 0;
}

int CDSControllerBase::SetMultiCamBit(unsigned long channel, unsigned long, bool member) {
  sDSCChannelInfo* r = ChannelRecord(channel);
  if (r == nullptr) return -1;
  r->multiCameraMember = member;
  if (!member) r->multiCameraGroupWord = 0xFFFFFFFFu;
  return 0;
}

bool CDSControllerBase::UseWideAsStats3AMaster(sDSCChannelInfo*) {
  return configurator != nullptr && configurator->StatsMasterModeGet() > 0 && configurator->StatsMasterGet() == 0 &&
         masterSlaveSyncFlag;
}

int CDSControllerBase::SlaveCameraFrameSkippingControl(sDSCChannelInfo* record) {
  if (!masterSlaveSyncFlag || record == nullptr) return 0;
  long const m = CSystemConfigurator::MasterChannelOf((u32)record->channel);
  unsigned long const slave = DSCSlaveChannelOf(m);
  sDSCChannelInfo* s = ChannelRecord(slave);
  unsigned long const rateChannel = m >= 0 && m < 2 ? (unsigned long)m : 2;
  sDSCChannelInfo* rateRecord = ChannelRecord(rateChannel);
  if (s == nullptr || rateRecord == nullptr || !s->frameSkippingAllowed) return 0;
  u32 const ratio = DSCSlaveSkipRatio(rateRecord->frameRate[0]);
  s->frameSkipRatio = ratio;
  if (ratio == 0) LUMO_WRN("skipRatio=0 ch%d\n", (int)slave);
  sImageFlowChannelDescr const* d = imageFlow != nullptr ? imageFlow->ChannelDescrGet(slave) : nullptr;
  if (d != nullptr && d->hIC != nullptr) d->hIC->PropertyWrite(slave, 0x509, ratio);
  return 0;
}

int CDSControllerBase::GetNumberOfChannelsInSync(unsigned long channel) {
  // A channel in no sync group counts as a group of one unless the platform
  // pairs it.
  u32 mask = 0;
  if (channel < kSyncChannels && syncGroupOfEachChannel[channel] < kSyncGroups) mask = syncGroupMasks[syncGroupOfEachChannel[channel]];
  if (mask != 0) return __builtin_popcount(mask);
  u32 const syncMask = configurator != nullptr ? configurator->SysConfigGet()->syncWord : 0;
  return channel < 32 && (syncMask & (1u << channel)) != 0 ? 2 : 1;
}

void CDSControllerBase::MasterChannelReset(unsigned long channel) {
  CSystemConfigurator::MasterChannelSet((u32)channel, -1);
  CSystemConfigurator::Master3AChannelSet((u32)channel, -1);
  if (sDSCChannelInfo* r = ChannelRecord(channel)) r->frameSkipRatio = 0;
}
