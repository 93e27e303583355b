// The raw, noise and colour set-ups' share of a channel's set-up state and
// of the per-frame metadata record: black level and the raw scalers' split,
// the static defect list, the raw noise filter, white balance, demosaic,
// the full-resolution scaler, the temporal and spatial noise filters, the
// colour matrix, the global gain, the tone curve and the output colour range.
#pragma once

#include "common/BTRect.h"
#include "filters/AlgoControl/AlgoMisc.h"
#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"
#include "filters/dpc/DPCSettings.h"
#include "pdaf/PDAFISPPDC.h"
#include "pdaf/PDAFISPPDP.h"

class CBuffer;
class CBufferPool;
union uLensShadingConfiguration;
struct sAlgoLSCStill;

#pragma pack(push, 1)
// One black-level configuration: the host's, or the one a stored frame
// carries (16-bit scale).
struct sAlgoBlcConfig {
  u16 blackLevel[4];
  u16 postOffset[4];
  u8 enable;
};

struct sAlgoRawFrameMeta {
  i32 sensorBlack[4];  // per colour channel
  u16 linGain;         // 8.8, with the linearization-present flag
  sAlgoBlcConfig blc;  // the frame's own record (re-processing)
  u32 captureKind;     // 1: both raw scalers keep the whole input
  u32 frameCount;
  float decimationRate;
  sBTRGGB16 wbGains;
  sBTRGGB16 awbRecordGains;
  u8 useAwbRecordGains;
  u8 hdrFlag, captureFlagA, captureFlagB, captureFlagC;
  u32 hdrRatio;
  u16 hdrGainA, hdrGainB;
  u16 levelA, levelB;
  u16 wbGainsNoise[3];
  u8 noiseModeFlag;
  u8 bracketType;
  u32 rawOutputMode;  // bits 8-11 = 1: raw processing bypassed
  u8 mainFlash;
  u8 bracketCapture;
  u8 forceProcessingFlag;
  u8 multiFrameFlag;
  u32 multiFrameCount;
  u32 outputColourMode;  // 1 luma only; 1 or 3 luma-only output matrix
  u8 masterFrame;
  u64 frameTimestamp;
  u32 frameTypeCode;
  i32 captureMode;
  u16 luxLevel;
  u32 nfParamA, nfParamB;
  u32 sourceWidth, sourceHeight;
  u16 scaledWidth, scaledHeight;
  u8 storedCnfEnable, storedCnfKnob, storedSharpenKnob;
  i16 awbCcm[9];
  u32 bracketExposure;
  u64 storedToneCurve;  // address of the CBuffer holding it (257 u16), 0 = none
  u32 storedColourRangeMode;
  u64 storedColourRangeValid;
  // Written by the focus-pixel set-ups for the host.
  sBTRect pdpWindow[2];
  sBTRect pdcRegion[2][2];
  u32 pdcFlag;
  i32 lensPosition[2];  // 1/256 of the lens service's unit
  i16 focusPosition;
  // A stored frame's static defect table: its identifier, and whether it
  // has one.
  u32 staticTableId;
  u8 staticTableFlag;
};
#pragma pack(pop)

// What the set-ups read of a lens-shading record (sLensShadingMeta): the
// grid configuration of the table it applies (its adjusted table's) and the
// values the record was made with.
struct sAlgoLSCFields {
  u32 firstPixel;
  u16 cellMinusOne[2];
  u16 origin[2];
  u16 spacing[2];
  u64 table;
  u32 tableParam;
  u16 strength;    // 256 = full
  u8 manualCct;    // adaptive lens shading was on: its colour temperature holds
  u8 split;        // the normalisation flag
  u32 normSelect;  // eLSNormSelect
  u32 cct;
  i16 profileIndex;  // adaptive lens shading 2's profile, -1 = none
  u16 margin[2];     // the profile's pixel offset: the readout's margins
  u16 cellSize[2];
};

// Within sMetaData::owners: below the other set-ups' share.
enum : u32 { kAlgoRawFrameMetaOffset = 256 };
static_assert(kAlgoRawFrameMetaOffset + sizeof(sAlgoRawFrameMeta) <= 1536);

inline sAlgoRawFrameMeta* AlgoRawFrameMeta(sMetaData* m) {
  return reinterpret_cast<sAlgoRawFrameMeta*>(m->owners + kAlgoRawFrameMetaOffset);
}

// An output colour range as the colour set-up applies it: matrix, offsets
// and clips.
struct sAlgoColourRangeSetting {
  i16 coeff[9];
  i32 inOffset[3];
  i32 outOffset[3];
  i32 lowClip[3];
  u32 highClip[3];
};

struct sAlgoRawSetupChannel {
  // Raw scalers and black level.
  u8 dualRscl;
  u16 rsclInWidth, rsclInHeight, rsclKeptWidth;
  sBTRect rsclCrop[2];
  sAlgoBlcConfig hostBlc;
  i16 blcAdjustment;
  u32 blcRamp[257];
  // Focus pixels: flags 2 to 7 of the host's focus-pixel enable command
  // (index = flag number), and each raw scaler's generated PDP block.
  u8 focusPixelFlag[8];
  PDAF::ISP::PDP rsclPdp[2];
  PDAF::ISP::PDC rsclPdc[2];
  // Request-builder outputs.
  u8 dynamicDpcReady, spareFlag;
  u8 pdcTablePresent[4];
  u32 pdcTableSize[2][2];
  u32 dynamicDpcStep;
  // Lens shading: the enable, and what this frame applied (read by the
  // flow request of the same frame).
  u8 lscEnable, lscApplied;
  struct {
    CBuffer* buffer;
    u64 table;
    u32 tableParam, tableSize;
    u16 dma[4];
  } lscDma;
  // A still's regenerated profile, its two tables and their configuration
  // (from the framework heap at the first still step), and the count of
  // still steps that regenerated it.
  sAlgoLSCStill* lscStill;
  u32 lscStillRegenerations;
  u8 sourceChannel;
  // Static defect correction: the two tables (one u32 per pixel: bits 0-12
  // column, bits 13-23 row, 0xFFFFFF before rows from 2048), the selected
  // one, the window the lists were last built for, and each raw scaler's
  // list buffer from the static-list pool.
  u8 dpcEnable;
  u32 const* dpcTableA;
  u32 dpcTableABytes;
  u32 dpcTableAId;
  u32 const* dpcTableB;
  u32 dpcTableBBytes;
  u32 dpcTableBId;
  u32 const* dpcTableSel;
  u32 dpcTableSelCount;
  sBTRect dpcWindow;
  u8 sensorWindowMode;
  CBufferPool* staticListPool;
  CBuffer* staticList[2];
  u32 staticListCount[2];
  u8 staticListReady[2];
  // The defect-correction settings built for a frame outside the filter's
  // task, and the word after the configuration of the last settings applied.
  sRawProcDPCVicoSettings dpcSettings;
  u32 dpcSettingsValue;
  // Raw noise filter.
  u8 nrUseCase;
  u8 rnfEnable;
  u8 rnfStrength[3];
  u8 rnfKnob;
  u8 rnfConfig[2], rnfBinning[2];
  u16 rnfRadiusScale;  // the host's u16 as it came; each block takes its own bits
  u16 rnfRadialProfile[257];
  u16 rnfRadialGains[257];
  u16 lscFullWidth, lscFullHeight;  // of the host's lens-shading configuration; 0 = none
  u8 rnfRecKnob;
  u32 rnfRecSensorGain, rnfRecGainA, rnfRecGainB, rnfRecIspGain, rnfRecReserved;
  u16 rnfRecColourGains[3];
  u32 rnfRecNoiseA, rnfRecNoiseB;
  u8 mbnrEnable[3];
  u8 sbsActive;
  u8 noiseEveryFrame, fullRateProcessing;
  // RVF, HRD, HR, demosaic, CCF.
  u8 rvfConfigured, hrdConfigured, demosaicInitialised;
  u8 rvfEnable, hrdEnable, hrdKnob;
  CBuffer* hrBuffer;
  u8 hrApplied;
  u64 hrTableAddress;
  u16 hrTableCount;
  u32 hrTableBytes;
  u32 demosaicGain, demosaicHdrGain, demosaicParam;
  // White balance.
  u8 flowSide;
  i32 wbgManualMode[2];
  sBTRGGB16 wbgManualGains[2];
  sBTRGGB16 wbgLastGains;
  u8 multiPassActive;
  u32 multiPassMode;
  // Full-resolution scaler, multi-band noise reduction, SBS (sizes from
  // the image-size set-up).
  u16 rawScalerWidth, rawScalerHeight, fsclWidth, fsclHeight;
  sBTRect fsclCrop;
  u16 fsclOutputSize[2];
  u8 fsclCropValid;
  u8 multiStepActive;
  u32 multiStepMode, multiStepIndex;
  u8 mbnrConfig[3][16];  // a flag, then two strengths for each of 5 steps
  u8 mbnrConfigDirty;
  u8 mbnrStepFlags[3];
  u8 stillPathFlag;
  u8 hppActive, sbmUpdateDue;
  u32 processingModeWord;
  // Temporal filter.
  u8 ctfState, ctfDisabled, ctfConfigFlag, ctfSecondFlag, ctfAverageMode, ctfMotionRead;
  u64 ctfMotionBuffer;
  u32 ctfFrameCounter;
  u64 ctfLastTimestamp;
  u8 ctfColourOutput;
  u32 ctfFrameType;
  u8 ctfForceBypass;
  u8 msControl;
  u32 msSlaveState;
  u8 cameraId;
  // Noise filter and sharpening.
  u8 nfKnob, cnfEnable, cnfEnableStill, cnfKnob;
  u8 sharpenKnob[3];
  u16 nfRecGainA, nfRecGainB, nfRecIspGain;
  u32 nfRecReserved, nfRecParamA, nfRecParamB;
  u16 nfRecLevel;
  // Colour.
  i32 ccmManualMode;
  i16 ccmManualMatrix[9], ccmLastMatrix[9];
  u8 halfScaleColour;
  u16 gocGain;
  // Tone curve.
  CBuffer* toneCurveBuffer;
  u16 toneCurveCount;
  u16 defaultToneCurve[257];
  i32 toneCurveManualMode;
  u16 manualToneCurve[257];
  u16 const* toneCurveSelected;
  u16 matchedToneCurve[257];
  u8 toneCurveInitialised, toneCurveChanged, toneCurveMatched, sqrtToneCurveEnable;
  u16 sharedToneCurve[257];
  // SBM and HPP (sizes from the image-size set-up; the gain grid from the
  // local tone mapping set-up).
  u16 clrWidth, clrHeight;
  CBufferPool* hppGridPool;
  CBuffer* hppGridBuffer;
  // The HPP gain grid's calculation: its grid (columns and rows lead) and
  // curve tables, the images of the colour block's LUT tables 89, 91 and 99
  // and whether each holds the table's current contents, the large-grid
  // flag, and the layout of the grid in its buffer.
  sCalcHPPGridLutConfig hppGridConfig;
  u16 hppLut[3][257];
  u8 hppLutCurrent[3];
  u8 hppLargeGrid;
  u16 hppGridRows, hppGridStride;
  u32 hppGridReserved;
  u8 sbmStepFlags[3];
  // Colour range: video, still, and what the last frame applied.
  sAlgoColourRangeSetting colourRange[2];
  sAlgoColourRangeSetting colourRangeLast;
};

// The pure arithmetic of these set-ups.
namespace AlgoRawSetup {
// A section of a host metadata record that holds `bytes`; null when the
// buffer, the section or its room is missing.
u8* HostSection(CBuffer* host, u32 section, u32 bytes);
// The frame's metadata record; null when the buffer cannot hold one.
sMetaData* FrameOf(CBuffer* meta);
// Whether decimation slot `slot` runs on this frame; `missing` without the
// decimation service.
bool SlotDue(u16 slot, u32 frame, float rate, bool missing);
// The black-level gain (1/4096) that maps the range above `black` onto 0..0xDEFF.
i32 BlcGain(i32 black);
// The raw noise filter's radial gains from the host's profile over a half
// diagonal R (pixels) at a radius scale.
void RadialGains(u16 const profile[257], u32 halfW, u32 halfH, u32 radiusScale, u16 out[257]);
// A colour-matrix coefficient in the noise block's scale.
i16 CcmScale(i16 c, bool half);
// The global gain after local tone mapping.
u16 GocGain(u32 gainScale, u32 ispGain, bool hdr, bool ltmBypassed, u32 hdrRatio);
// The static defect list of a window: the entries inside it, relative to
// its origin, sorted by row then column, rows from 2048 after the marker.
// Returns the entry count (at most `room`).
u32 StaticDefectsIn(u32 const* table, u32 count, sBTRect const& window, u32* out, u32 room);
// The grid of a table's parameter record.
void LSCGridOf(uLensShadingConfiguration const* c, sAlgoLSCFields* out);
// The fields of a lens-shading record; false when the buffer holds none.
bool LSCFieldsOf(CBuffer const* b, sAlgoLSCFields* out);
}  // namespace AlgoRawSetup
