// The infrared camera's auto-exposure core. It keeps the colour core's tables,
// statistics binding, brightness estimate and records, and changes what it
// meters (the detected face), how the next exposure is split (time first,
// then analogue gain, with limits that depend on the illuminator), the frame
// length (dark time after each lit exposure) and the sequences (flood and
// projector brackets, repeat and probe sequences). The arithmetic lives in
// CAEAFEIRCore; this class owns the state and talks to the records.
#pragma once

#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "drivers/Algorithm/3A/CAEAFEIR/CAEAFEIRCore.h"

// Offsets of the infrared part of the result (sAEMetaDataIR, 8944 bytes).
enum : u32 {
  kIrAEFlowTypeWord = 0x544,     // u32
  kIrAEIlluminatorState = 0x1F48,  // u32: 3 lit, 0 unlit; then 0, 0, all ones
  kIrAEDescriptor = 0x1F48,      // 72 bytes copied with update-mask bit 0x200
  kIrAEDescriptorBytes = 72,
  kIrAEFrameInfo = 0x1F5C,        // u32[12]
  kIrAEFrameZero = 0x1F8C,        // u32[12]
  kIrAEFrameSecondKind = 0x1FBC,  // u32[12]
  kIrAEFrameMarker = 0x1FEC,      // u32[12]
  kIrAEBktDescriptors = 0x1F90,   // 12 x 72 bytes, kind-14 brackets only
  kIrAEBktDescriptorBytes = 72,
  // The repeat sequence's request, as the filter keeps it.
  kIrAERepeatKinds = 12,
};

// Capture reads an entry's projector words where the core writes them.
static_assert(u32(kIrAEFrameInfo) == u32(kAEEntryPulseLists) && u32(kIrAEBktDescriptors) == u32(kAEEntryProjectorBlocks));
static_assert(u32(kIrAEFrameMarker) == u32(kAEEntryPulseLists + 3 * kAEEntryPulseListStride));
static_assert(u32(kIrAEDescriptor) == u32(kAEProjectorMode));

// Where the infrared words lie in the host's exposure section (section 2):
// the four pass-through words, the 90 % histogram bin and the first face.
// The face-detection status and size class sit before the face, clear of
// 0x6C8-0x6D1, where capture copies a stored frame's exposure and gains.
enum : u32 {
  kHostAEIrFlowType = 0x6C0,
  kHostAEIrFlowParam = 0x6C4,
  kHostAEIrFDStatus = 0x1460,
  kHostAEIrFaceSizeClass = 0x1464,
  kHostAEIrHist90Bin = 0x6AC,
  kHostAEIrFaceRect = 0x146C,  // four u32, all ones without a face
};
static_assert(u32(kHostAEIrFDStatus) + 4 <= u32(kHostAEIrFaceSizeClass) &&
              u32(kHostAEIrFaceSizeClass) + 4 <= u32(kHostAEIrFaceRect));

// What the infrared core knows of the frame's sensor configuration.
struct sIrSensorConfig {
  u32 illuminatorKind;  // 3: lit by the flood illuminator, 0: unlit
  u8 skip;              // face metering is skipped on this frame
  u32 exposureTicks;    // applied integration
  u32 frameLines;
  u16 analogGain, digitalGain, thirdGain;
  u32 maxExposureUs;  // the configuration's longest exposure (0: the maximum integration)
};

// The infrared state the core keeps per frame.
struct sIrAEMeta {
  u16 frameRate;  // 8.8
  u32 currentExposure;
  u32 maxExposure;  // L0, µs
  float sensitivityProduct;
  u32 projectorLevel, floodLevel;
  u32 levelBudget;
  sCAEIRGeometry window;
  u16 faceTarget, sceneTarget;
  float gainFactor;
  u32 sceneBrightness;
  i32 faceBrightness;  // -1 without a face
  u32 meteredBrightness;
  u32 target;
  i32 histogram90Bin;
  u32 nextExposure;
  u16 nextAnalogGain, nextDigitalGain;
  float product;  // current exposure x gain / 256, µs
  u16 illuminatorLevel;
  u32 frameCounter;
  u32 tiles[16][32];
  u32 faceCount;
  sCIspFDRect face;
  u32 previousSceneBrightness, previousFaceBrightness;
  u32 saturationFrame;
};

// SetMiscAEParams: kind 0 the flow type and parameter, kind 1 the
// face-detection status, kind 2 the all-6 flag.
struct sAEIRMiscParam {
  u32 kind;
  u32 words[2];
};

// The projector repeat sequence the filter stores from its command.
struct sAEProjectorRepeatSequenceParams {
  u8 frameCount;
  u8 counterStep;
  u8 flag;
  u8 spare;
  u32 kinds[kIrAERepeatKinds];
};
static_assert(sizeof(sAEProjectorRepeatSequenceParams) == 52, "count, step, flag, spare, twelve kinds");

class CAEAFEIR : public CAEAFE {
 public:
  CAEAFEIR(char const* name, CObject* parent);
  ~CAEAFEIR() override;

  void Initialize() override;
  void InitExposureModeRanges(EITModeRanges* ranges) override;
  void SetParamsToMeetTargetEIT(u64 targetEIT, EITUpdateParams* out, u32 frameSizeHint) override;
  using CAEAFE::SetParamsToMeetTargetEIT;
  void EstimateCurrentBrightness() override;
  using CAEAFE::EstimateCurrentBrightness;
  void GetMetaData(sMetaData const* meta, sAEMetaData* out, sCIspMetaDataSharedAE* host, sFlashMetaData* flash,
                   sCIspMetaDataSharedCTMStats* ctm) override;
  void GetIntermediateGain(sMetaData const*, sAEMetaData*) override {}
  void GetMetaDataExpManual(sMetaData const* meta, sAEMetaDataExt* ext, CAEManualExposureGainSet* m,
                            sCIspMetaDataSharedAE* host, sCIspMetaDataSharedCTMStats* ctm,
                            SensorConfigParams* cfg) override;
  void SetFaceData(sCIspFDProcDescr const* header, sCIspFDProcFaceDescr const* faces,
                   sCIspMetaDataSharedAE const* shared) override;
  int PropertyWrite(u32 id, u32 value) override;
  int PropertyRead(u32 id, u32* value) override;

  // Face metering of one frame: tiles, the second tile array (unused), the
  // 256-bin histogram or null.
  virtual void fdIrAE(const u32 tiles[16][32], const u32 (*second)[32], const u32* histogram, sIrAEMeta* m);
  void computeIRExposureParameters(const u32 tiles[16][32], const u32 (*second)[32], const u32* histogram,
                                   i32 faceCount, const sCIspFDRect* face, sIrAEMeta* m);
  u32 calculateFaceAverage(const u32 tiles[16][32], const sCIspFDRect* face, sCAEIRGeometry window) const;
  void calculateNextSettings(sIrAEMeta* m);
  void initIRMeta(sIrAEMeta* m);

  // One frame of an infrared sequence into the current settings.
  void SetUpBktProjectorEitUpdateParam(u32 exposureTicks, u32 frameLines, u16 analogGain, i32 frameIndex,
                                       i32 frameCount, u64 base, u32 mode);
  // Infrared brackets (kinds 10-14 and 100) into the result; other kinds go
  // to the colour core. Returns the frame count, -1 when refused.
  i32 GetMetaDataBracketingIR(u64 base, sAEBracketingParams const* request, sAEMetaDataExt* ext,
                              sCIspMetaDataSharedAE* hostAE, sCIspMetaDataSharedCTMStats* ctm, sMetaData const* meta);
  // The projector repeat sequence; -1 for a request of more than 12 frames.
  int SetProjectorRepeatSequence(sAEProjectorRepeatSequenceParams const* request, sAEMetaData* out,
                                 sCIspMetaDataSharedAE* host, sMetaData const* meta);

  // The face-authentication settings.
  void initGAZNAEParams(u32 exposureUs, u16 gain, u32 strobeType);
  void StoreGAZNAEParams(bool lit);
  void ResetGAZNAEParams() { gaznValid = false; }
  void SetMiscAEParams(sAEIRMiscParam const* p);

  u32 ExposureToExpTimeUS(u32 ticks) const { return IrTicksToUs(sensorClockHz, ticks); }
  u32 VsizeToFrameRate(u32 lines) const { return IrVsizeToFrameRate(sensorClockHz, virtFrmWidth, lines); }
  u32 FrameRateToVsize(u32 rate) const { return IrVsizeToFrameRate(sensorClockHz, virtFrmWidth, rate); }

  // The frame's sensor configuration: read from the frame's metadata when
  // one is bound; the filter sets the skip flag and the exposure maximum.
  void SetIrSensorConfig(sIrSensorConfig const& c) { irSensor = c; }
  void ReadIrSensorConfig(sMetaData const* meta);

  // Tells the filter whether the last split lit the next frame.
  bool NextFrameLit() const { return irMeta.illuminatorLevel != 0 && aeMode != 2; }

  sIrAEMeta irMeta;
  sIrSensorConfig irSensor;
  u32 minExposureUs = kIrAEDefaultMinExposureUs;  // property 274
  u32 minExposureCopy = kIrAEDefaultMinExposureUs;
  bool minExposureSet = false;
  sIrExposureRanges irRanges = {};
  // The secondary setting of aeMode 4.
  sIrExposureSetting secondary = {};
  bool secondaryValid = false;
  // The stored authentication settings.
  u32 gaznExposureTicks = 0;
  u16 gaznAnalogGain = 256, gaznDigitalGain = 256;
  u32 gaznKind = 0;
  u32 gaznFaceSize = 0;
  bool gaznValid = false;
  // Pass-through words of the result and the host section.
  u32 flowType = 0xFFFFFFFFu, flowParam = 0, fdStatus = 0, faceSizeClass = 2;
  bool property269 = false;
  bool allSix = false;
  u32 probeSequence = 0;  // N
  u32 probeTicks = 0;
  bool probePending = false, probeByte = false;
  bool lastSplitLit = false;  // the last per-frame split lit its frame
  u8 irDescriptor[kIrAEDescriptorBytes] = {};
  u32 (*bracketSeed)() = nullptr;  // the order-1 pair draw; the time base when null

 private:
  u32 CurrentFaceSize() const;
  void WriteIrHost(sCIspMetaDataSharedAE* host) const;
  void WriteIrFrame(sAEMetaData* out, u32 j, const sIrBktFrame& f, EITUpdateParams const* rec);
  sIrExposureLimits Limits() const;
};
