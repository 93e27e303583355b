// The processing controller's local tone-mapping records: the per-channel
// LTM state of the descriptor (grid, slave grids, the LTM result in use and
// its hold), the frame values the LTM set-up and the slave grids read from
// the per-frame metadata, and the result record of the LTM filter.
#pragma once

#include <stddef.h>

#include "common/BTRect.h"
#include "filters/AlgoControl/AlgoControlImageSize.h"
#include "drivers/Algorithm/3A/CLTMDrv/CLTMDrv.h"
#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

class CBuffer;
struct sAlgoControlChDescr;

// A grid start in 16.16 block (or cell) units: 0x8000 half a block,
// -0x10000 one block before the region.
enum : i32 { kLtmStartMinusOne = -0x10000, kLtmStartHalf = 0x8000 };

struct sAlgoLtmGridInfo {  // bounds of the LTM region
  u16 left, top, right, bottom;
};

// The processing controller's LTM state of one channel (part of the channel
// descriptor), over the image-size state whose sizes, crops and grids the
// slave grids read.
struct sAlgoControlLTMChState : sAlgoControlSizeState {
  // Further sizes of the frame's set-up.
  u16 besMainWidth, besMainHeight;
  sBTRect sensorWindow;  // the frame's, for the master still widening
  u16 besZoom[2];  // x 1024, per back-end scaler output

  // The LTM compensation gain window the controller set (its command), and
  // whether a general-processing frame programmed its own since.
  u16 ltmCompGain[2];
  u8 ltmCompGainOwn;

  // The LTM grid programmed for the frame.
  sAlgoLtmGridInfo ltmGridInfo;
  i32 ltmGridOffsetX, ltmGridOffsetY;  // 16.16 cells
  u16 ltmCellWidth, ltmCellHeight;
  // Slave preview grid.
  u32 slaveLtmX, slaveLtmY;
  u32 slaveLtmWidth, slaveLtmHeight;
  i32 slaveLtmOffsetX, slaveLtmOffsetY;
  u16 slaveLtmCellWidth, slaveLtmCellHeight;
  u8 gdeEnable[2];  // depth-engine output for video, for still

  // Statistics configuration of the colour block.
  i16 thumbnailEnable[6];
  i16 localHistEnable, globalHistEnable;
  sAlgoLtmGridInfo thumbnailRect, localHistRect;
  u16 thumbnailFactor[2];
  u16 localHistBlock[2];
  i16 ltmStatsFlag;
  u32 ltmThumbnailBytes, ltmLocalHistBytes;
  u8 ltmThumbnailOn, ltmLocalHistOn;

  // The LTM result and its use.
  CBuffer* ltmResult;
  u8 ltmResultNew;  // a result arrived since the LTM was last programmed
  CBuffer* ltmHeldResult;
  u8 ltmLocked;
  CBuffer* storedLtmResult;
  CBuffer* ltmHistoryResult;  // supplied by the frame history for this frame
  void const* ltmSource;
  CBuffer* ltmHostBuffer;
  void const* ltmGainGrid;
  u8 ltmGridValid;
  u16 ltmGridRows;
  i32 ltmGridBytes;
  u16 ltmGridRowBytes, ltmGridRowCount, ltmGridCellX, ltmGridCellY;
  u8 ltmApplied, ltmInitialised, ltmOverride, ltmBracketSqrt, ltmCcmEnable;
  u16 ltmLevel;
  u32 ltmValue;
  u8 ltmBlendDirty;
  u16 ltmCompGainFlag;
  u32 ltmStatsStart;
  u8 ltmStatsDelay;
  u8 ltmSlaveUpdate;
  u8 ltmFollowMaster, ltmFollowMasterStill;
  i32 ltmManualMode, ltmManualGtcMode;  // 2 = manual
  u16 ltmManualToneCurve[257];
  struct {
    void const* address;
    u32 bytes;
    u16 rows;
    u8 ccmEnable;
    u8 dirty;
  } ltmManualGrid;
  u32 gocGainScale;  // 8.8

  // Per-frame gates and modes of the channel.
  u8 fullRateProcessing;
  u8 msControl;  // master/slave control of a camera group
  u8 halfScaleColour;
  u8 sbsActive;
  u8 outputColourMode;
  u8 stillOverride;  // a still-path override of the manual LTM mode
  u8 passFirstFrameMark;
};

// The frame values the LTM set-up and the slave grids read from the
// per-frame metadata, at a fixed place of its owner area. The ISP gain, the
// tuning id, the sensor mode and the frame's source are the set-ups' frame
// values (sAlgoSetupFrameMeta), which the statistics set-up reads first;
// the field-of-view ratios are the first set-up's (sAlgoMiscFrameMeta).
#pragma pack(push, 1)
struct sAlgoLtmFrameMeta {
  u32 frameCount;
  u16 levelA, levelB;
  u8 useAwbRecordGains;
  u8 bracketCapture;
  u8 bracketType;
  u8 captureFlagC;
  u32 cropWidth, cropHeight;
  u32 sourceWidth, sourceHeight;
  u32 referenceWidth, referenceHeight;
  u32 ltmLockRequest;  // 2 hold, 1 release
  u8 ltmLockFlag;
  u8 clutHalfScale;  // written: the channel's half-scale colour
  u16 paddingKey;
  // The LTM result stored with a frame that is processed again: address of
  // the CBuffer holding it, 0 = none.
  u64 storedLtmResult;
};
#pragma pack(pop)

enum : u32 { kAlgoLtmFrameMetaOffset = 7936 };  // within sMetaData::owners
// Past the tone and controller shares that start at 7168, before the
// back-end scaler's at 8000.
static_assert(kAlgoLtmFrameMetaOffset >= 7168 + 512, "clear of the tone and controller shares");
static_assert(kAlgoLtmFrameMetaOffset + sizeof(sAlgoLtmFrameMeta) <= 8000, "clear of the back-end scaler share");
static_assert(kAlgoLtmFrameMetaOffset + sizeof(sAlgoLtmFrameMeta) <= sizeof(((sMetaData*)nullptr)->owners));

inline sAlgoLtmFrameMeta* AlgoLtmFrameMeta(sMetaData* m) {
  return reinterpret_cast<sAlgoLtmFrameMeta*>(m->owners + kAlgoLtmFrameMetaOffset);
}

// What the set-ups read of a frame's side record (sFrameExtraInfo): its kind
// (byte 37) and flags (byte 38).
enum : u8 { kFrameKindStill = 2, kFrameKindReprocess = 3, kFrameExtraLtmFromHistory = 0x02 };

// The LTM filter's result buffer as the controller reads it: the filter's
// own layout (sLTMMetaDataBuffer), the tone-curve grid at 0, the bracket
// grid, the global and mean curves at their offsets and the sLTMMetaData
// header at its end. The grids are taken at their fixed offsets from the
// buffer, not through the header's pointers, so a stored or replayed buffer
// reads the same.
struct sAlgoLtmResultView {
  sLTMMetaData const* record;
  u8 const* grid;         // (blocksDown + 3) rows of record->lutStride bytes
  u8 const* bracketGrid;  // the same layout
  u16 const* toneCurve;   // the global tone curve, 257 entries
  u16 const* meanCurve;   // 33 entries
  u32 gridBytes;          // bytes of one grid, 0 when its geometry does not fit
};
// False for a buffer shorter than the layout. A header whose grid would
// reach past the bracket grid's offset gives gridBytes 0.
bool AlgoLtmResultOf(CBuffer const* b, sAlgoLtmResultView* view);

// The grid geometry of the slave cameras and of widened LTM regions, as pure
// functions of the descriptors' LTM state (the controller's operations fetch
// the corners and the fusion padding, then call these).
// Field-of-view ratio between master m and slave s.
float AlgoLtmFovRatio(bool still, u32 m, u32 s, float const f[4]);
// Preview slave from the corners A (slave in master coordinates) and B
// (master in slave coordinates). Sets slavePreviewLtmValid.
void AlgoSlavePreviewLtm(sAlgoControlChDescr const& m, sAlgoControlChDescr& s, float const A[4][2],
                         float const B[4][2]);
// Still slave with the fusion padding (pw, ph) of the slave's tuning.
// Returns slaveStillLtmValid.
u8 AlgoSlaveStillLtm(sAlgoControlChDescr const& m, sAlgoControlChDescr& s, float r, u16 pw, u16 ph,
                     sAlgoRegion* R, u16* bw, u16* bh, i32* sx, i32* sy);
// The zoom scale (x 1024) the master still asks its fusion padding for.
u32 AlgoLtmPaddingScale(sAlgoControlChDescr const& d, sAlgoLtmFrameMeta const& f);
// Widens a master still region to the padding (pw, ph) and moves the grid.
void AlgoAdjustMasterStillLtm(sAlgoControlChDescr& d, u32 pw, u32 ph, sAlgoRegion* R);
// Widens a slave preview grid to the image after the full-resolution scaler.
void AlgoAdjustSlavePreviewLtm(sAlgoControlChDescr& d);
