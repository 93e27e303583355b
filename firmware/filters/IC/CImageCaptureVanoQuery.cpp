// The query records of the capture commands: configuration, capture
// information, hardware, sensor and focus descriptions.
#include <string.h>

#include "bases/CAutoFocusDevice.h"
#include "bases/CStrobeDriver.h"
#include "filters/IC/CImageCaptureVano.h"
#include "lumo/CLogger.h"

// Fills the answer records of the capture commands from the sensor, focus and strobe drivers and
// from state the capture object keeps. The fillers do not depend on one another, and each deals
// with a missing device itself. InfoFill, SensorInfoFill and HwInfoFill clear their record first,
// so whatever is absent reads as 0. ConfigurationFill and FocusConfigFill do not clear theirs, so
// on their early exits the caller's old contents remain, wholly or in part. Only ConfigurationFill
// reports a status: -1 for no record, 1 for an unknown configuration, otherwise 0.
int CImageCaptureVano::ConfigurationFill(u32 index, i32 context, sCICConfigurationGet* r) {
  if (r == nullptr) return -1;
  // Having no sensor counts as success: the sizes are set to 0 so that the caller sees an empty
  // image, and the other fields are left as they came.
  if (sensor == nullptr) {
    r->width = r->height = r->outputWidth = r->outputHeight = 0;
    r->nonImageDataSize = 0;
    r->focusPixelBuffer = r->focusPixelBuffer2 = 0;
    return 0;
  }
  sCImageSensorConfig const* cfg = sensor->ConfigGet(index);
  // Nothing has been written to the record at this point.
  if (cfg == nullptr) {
    LUMO_ERR("%s: sensor configuration %u does not exist", name, (unsigned)index);
    return 1;
  }
  // Preset to the full frame, which stands if the sensor call leaves the region alone.
  sSensorRect region = {0, 0, cfg->width, cfg->height};
  sensor->ImageDataRegionGet(index, &region);
  r->lineLength = cfg->lineLength;
  r->frameLength = cfg->frameLength;
  r->pixelClock = cfg->mainClock;
  r->width = r->outputWidth = cfg->width;
  r->height = r->outputHeight = cfg->height;
  r->skipBinning[0] = cfg->binW;
  r->skipBinning[1] = cfg->binH;
  r->imageRegion = {region.x, region.y, region.width, region.height};
  r->sensorValue = 0;
  r->descriptorWords[0] = cfg->xOffset;
  r->descriptorWords[1] = cfg->yOffset;
  r->nativeFrameRate = cfg->maxFrameRate;
  r->minFrameRate = cfg->minFrameRate;
  r->descriptorWord0 = cfg->initSettings;
  u32 ctx = sensor->ContextSwitchConfigGet(index);
  // Clamped rather than cut: 0x10002 cut to 16 bits would name configuration 2. 0xFFFF then means
  // that there is no context configuration, and the limits below rely on it.
  r->contextConfiguration = u16(ctx > 0xFFFF ? 0xFFFF : ctx);
  r->descriptorWord1 = cfg->lanes;
  r->pixelFormat = cfg->pixelFormat;
  r->maxPixelValue = sensor->PixelMaxValueGet(index);
  r->hdr = sensor->IsHDRConfiguration(index) != 0;
  r->nonQuad = sensor->IsNonQudraConfiguration(index) != 0;
  // The exposure limits of the configuration the context switch would use,
  // unless the caller asked for no context (0 or -1).
  u32 limits = context != 0 && context != -1 && r->contextConfiguration != 0xFFFF ? r->contextConfiguration : index;
  // With index 3 and a context configuration of 5, a context of 2 gives the limits of 5, while a
  // context of 0 gives those of 3. The context only chooses between the two; the other fields
  // follow the index.
  r->minExposure = GetMinExposure(limits);
  r->maxExposure = GetMaxExposure(limits);
  r->nonImageDataSize = sensor->NonImageDataMaxSizeGet();
  u32 thumb[2] = {0, 0};
  sensor->ThumbnailGet(thumb);
  r->thumbnailWidth = thumb[0];
  r->thumbnailHeight = thumb[1];
  r->pixelClock2 = cfg->mainClock;
  r->sensorFlag = 0;
  // Widened to 64 bits before multiplying, so a large pixel count cannot overflow.
  r->focusPixelBuffer = u64(sensor->FocusPixelMaxCountGet()) * 4;
  // Six per focus pixel, rounded up to a multiple of 4: 5 pixels give 30, stored as 32, while 4
  // give 24 and stay 24.
  r->focusPixelBuffer2 = (u64(sensor->FocusPixelMaxCountGet()) * 6 + 3) & ~u64(3);
  r->imageRegion2 = r->imageRegion;
  r->sifrOn = sensor->IsSifrOnGet() != 0;
  r->sifrBinned = sensor->SifrBinningFactorGet() != 0;
  r->sensorWord = sensor->SensorVersionGet();
  r->streamPresent = 0;
  r->streamByte = 0;
  memset(r->stream, 0, sizeof r->stream);
  r->frameSizeQuery = u8(sensor->FrameSizeQuery(1));
  r->sifrReadoutHeightOffset = u8(sensor->OffsetForSifrRDHeightGet());
  r->sifrReadoutOffset = sensor->SifrReadoutOffsetQuery(1);
  r->sensorWord2 = r->sensorWord;
  r->fineIntegration = sensor->FineIntegrationGet();
  r->sensorValue2 = 0;
  r->streamValue = 0;
  return 0;
}

// Without a sensor this logs an error and still fills the frame count and exposure values.
void CImageCaptureVano::InfoFill(sCICInfo* r) {
  memset(r, 0, sizeof *r);
  r->frameCount = u32(frameCounter);
  sCImageSensorConfig const* cfg = CurrentSensorConfig();
  if (sensor == nullptr)
    LUMO_ERR("%s: There is no sensor", name);
  else if (cfg != nullptr)
    r->pixelClock = cfg->mainClock;
  // These values come from the last exposure result kept, not from the sensor, and stay 0 while
  // there is none.
  if (sAEMetaData const* ae = cmdState.lastAe) {
    r->exposure = ae->Get<u32>(kAEExposure);
    r->analogGain = ae->Get<u16>(kAEAnalogGain);
    r->resultWord = ae->Get<u16>(kAETag);
  }
}

void CImageCaptureVano::SensorInfoFill(sCICSensorInfo* r) {
  memset(r, 0, sizeof *r);
  if (sensor == nullptr) return;
  r->present = 1;
  r->identity = u32(sensor->IDGet());
  // Module data may be missing even with a sensor present; its fields then stay 0.
  if (sCImageSensorModuleInfo const* m = sensor->ModuleInfo()) {
    r->moduleBytes[0] = m->moduleAuxBytes[0];
    r->moduleBytes[1] = m->moduleAuxBytes[1];
    r->moduleWord = m->moduleIdentifier;
    r->moduleByte = m->moduleOption;
  }
}

// Without a focus actuator the record is left untouched and nothing is returned, so the caller
// must preset it.
void CImageCaptureVano::FocusConfigFill(sCICFocusConfig* r) {
  if (focus == nullptr) return;
  focus->FocusLimitsGet(&r->lowLimit, &r->highLimit);
  r->stepSize = focus->StepSizeGet();
  r->positionMode = FocusNativeMode();
  r->dacPosition = focus->FocusDACPositionGet();
  // This is the position the capture object keeps, whereas the DAC position above is asked of the
  // driver.
  r->lensPosition = focusPosition;
}

void CImageCaptureVano::HwInfoFill(sCICHwInfo* r, bool readSerial) {
  memset(r, 0, sizeof *r);
  // The sensor gates the whole answer: without one, focus and strobe are not described either,
  // even if they exist.
  if (sensor == nullptr) return;
  sCImageSensorInfo info = {};
  sensor->InfoGet(&info);
  if (!cmdState.hwInfoRead) {
    // The first query after bring-up reads the module information once.
    sCImageSensorModuleInfo read = {};
    sensor->ModuleInfoGet(&read);
    cmdState.hwInfoRead = 1;
  }
  sCImageSensorModuleInfo const& m = info.module;
  r->sensorPresent = 1;
  // The order of these six is the layout of sensorWords, which must have room for all 12 bytes.
  u16 const words[6] = {u16(info.busAddress), u16(info.busClock), u16(info.testPatterns),
                        u16(info.bayerPhase), info.maxAnalogGain, u16(info.sensorValue0)};
  memcpy(r->sensorWords, words, sizeof words);
  r->sensorBytes[0] = u8(m.moduleYear);
  r->sensorBytes[1] = u8(m.moduleWorkWeek);
  r->one = 1;
  r->firstWordLow = u8(info.busAddress);
  r->sensorWord6 = m.moduleDayofWeek;
  r->sensorIdentity = u32(sensor->IDGet());
  r->sensorDesc0 = m.moduleIntegrator;
  r->sensorDesc1 = m.lensId;
  r->sensorDescHalf[0] = m.actuatorId;
  r->sensorDescHalf[1] = m.irFilterId;
  r->sensorDescHalf[2] = m.focusId;
  r->sensorDescHalf[3] = m.ledId;
  r->sensorDescByte = m.colorCalMode;
  memcpy(r->sensorDescHalf2, m.colorCal0, sizeof r->sensorDescHalf2);
  r->sensorDesc2 = m.moduleMemoryRevision;
  r->sensorDescHalf3 = m.moduleAuxWord;
  r->sensorDesc3 = m.sensorWord;
  r->sensorValue = info.sensorValue2;
  r->sensorNvmSize = sensor->NVMDataSizeGet();
  if (focus != nullptr) {
    // Bit 0 says that focus exists and bit 1 that it has an APS controller, so the value is 1
    // without the controller and 3 with it.
    r->focusCapabilities = 1u | (focus->ApsControllerGet() != CAutoFocusDevice::kNoController ? 2u : 0u);
    r->focusIdentity = u32(focus->IDGet());
    r->focusNvmSize = focus->NVMDataSizeGet();
  }
  if (CStrobeDriver* st = cmdState.strobe) {
    r->strobePresent = 1;
    r->strobeType = u8(st->GetLEDType());
    r->strobeIdentity = u32(st->IDGet());
    r->strobeNvmSize = st->NVMDataSizeGet();
    r->strobeDurations[0] = st->DurationGet();
    (void)readSerial;  // no strobe keeps a serial number string here
  }
  memcpy(r->moduleIdBytes, m.moduleIdBytes, sizeof r->moduleIdBytes);
  r->moduleBuild = m.moduleBuild;
  // Copied as raw bytes to the size of the destination; no terminator is added.
  memcpy(r->moduleSerial, m.moduleSerialNumString, sizeof r->moduleSerial);
  r->sensorFlagWord = m.sensorFlag;
  r->moduleClass = m.moduleClass;
  r->sensorVersion = m.sensorVersion;
  r->moduleByte = m.sensorByte;
}
