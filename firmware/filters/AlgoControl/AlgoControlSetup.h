// The hardware controller's per-channel set-up state: the channel's block
// drivers and their sub-drivers, the two front-end statistics block records
// (windows, regions, decimation, crop and the coefficient bases the frame's
// gains scale), the temporal-filter settings, and the frame values the
// set-ups read from the per-frame metadata record.
#pragma once

#include <stddef.h>

#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "bases/AfStatsConfig.h"
#include "IspEngine/driver/Vuno/FE3AStatsVuno.h"
#include "common/BTRect.h"
#include "filters/AlgoControl/AlgoBESSetup.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"
#include "pdaf/PDAFISPPDP.h"

class CAdaptiveLS2;
class CBuffer;
class CISPBEIFDrvVuno;
class CISPBESScalerDrvVuno;
class CISPCLRProcDrvVuno;
class CISPNHFD1p4Drv;
class CISPNOIProcDrvVuno;
class CISPRawProcDrvVuno;
class CISPRawScaleDrvVuno;
class CISPVisionDetKeyDrvVuno;
class CISPVisionResDrvVuno;
class CISPVisionStatsDrvVuno;
class CLensShadingVano;

// ---- the set-ups' share of the per-frame metadata record ----

#pragma pack(push, 1)
// The AF control flags the AF filter copies into each frame.
struct sAlgoSetupAFControl {
  u8 filterHold;      // the AF filters are not reprogrammed this frame
  u8 tunedStats;      // the AF statistics configuration comes from the sensor's tuning
  u8 defaultClip;     // the tuned clip thresholds are replaced by 0xff9c
  u8 clipEnable;      // 1: the tuned clip thresholds apply
  u8 bandPassBypass;  // the band-pass filters become an identity
  u8 secondaryStats;  // block 1 is set up for AF too
  u8 flagB;
  u8 floatingValid[2];    // both set: floatingWindow applies
  u32 floatingWindow[4];  // x, y, width, height in thousandths of processing window 0
  u32 filterMode;         // 2 selects the 2 x 2 difference kernels
  u8 bracket[2];          // either set: the bracket-capture windows stand
};

struct sAlgoSetupFrameMeta {
  u32 tuningId;
  u16 sensorMode;
  u16 secondModeValue;
  u8 frameSource;  // 5: a raw frame handed in by the host
  u8 firstPixel;
  u32 imageWindow[4];   // x, y, width, height
  u32 sensorWindow[4];  // x, y, width, height
  u16 extraOrigin[2];   // of the image window
  i32 pdpOrigin[2];     // the focus-pixel reference origin
  i16 blackLevel;
  u16 sensorGainA;  // analogue, 8.8
  u16 sensorGainB;  // sensor digital, 8.8
  u16 ispGain;      // ISP digital, 8.8
  u16 ispGain2;     // the second ISP gain, 8.8; scaled by the set-up
  u16 afGainFloor;
  i32 statsGain;   // 0x2000 = 1.0
  u16 gainScale;   // 0x100 = 1.0
  u16 ratioR, ratioB;  // 0x4000 = 1.0
  u16 chGain[3];       // red, green, blue; 0x1000 = 1.0
  i16 ccm[9];          // row-major
  u8 linPresent;
  u8 companded;
  u64 pdpParams;  // address of the frame's PDAF::ISP::PDP, 0 = none
  sAlgoSetupAFControl af;
};
#pragma pack(pop)

// Within sMetaData::owners: clear of the statistics filter's share, which
// starts at 2107.
enum : u32 { kAlgoSetupFrameMetaOffset = 1536 };
static_assert(kAlgoSetupFrameMetaOffset + sizeof(sAlgoSetupFrameMeta) <= kFEStatFrameMetaOffset);

inline sAlgoSetupFrameMeta* AlgoSetupFrameMeta(sMetaData* m) {
  return reinterpret_cast<sAlgoSetupFrameMeta*>(m->owners + kAlgoSetupFrameMetaOffset);
}
// The frame's linearization tables 0 and 1 (257 u32 each): the record's
// places for them, shared with the statistics filter.
inline u8* AlgoSetupSlinTable(sMetaData* m, u32 table) {
  return table == 0 ? FEStatSlinMaster(m) : reinterpret_cast<u8*>(FEStatFrameMeta(m)->slinSecondary);
}


// ---- statistics-header words of the set-ups ----

enum : u32 {
  kAlgoHdrDecimatedWidth = 0x130,  // u16, the decimated frame width
  kAlgoHdrDecimatedHeight = 0x132,
  kAlgoHdrHorizSet = 0x134,  // u8 each: the AF filter sets chosen
  kAlgoHdr2DSet = 0x135,
  kAlgoHdrBandPass0 = 0x136,
  kAlgoHdrBandPass1 = 0x137,
  kAlgoHdrHIIR = 0x138,
  kAlgoHdrVIIR = 0x139,
};

// ---- per channel ----

enum : u32 { kAlgoStatBlocks = 3, kAlgoStatComponents = 16, kAlgoSetupChannels = 4 };

// The hardware side of a statistics block. What its windows are fitted to
// (the applied decimation, the crop, the input size) and the windows
// themselves live in the controller's statistics stream of the same index
// (sAlgoControlStatsStream); the header is the channel's header buffer.
struct sAlgoStatBlock {
  u32 fullWidth, fullHeight;
  u8 reqHdec, reqVdec;  // requested
  u8 decimationChanged;
  sBTRect regions[kAlgoStatComponents];
  u16 tileWidth, tileHeight;
  u16 lscGrid[6];  // cell width - 1, cell height - 1, origin x, origin y, spacing x, spacing y
  u16 thumbBlockWidth, thumbBlockHeight;
  u16 localHistBlockWidth, localHistBlockHeight;
  sCFEStatFPNSConfig fpns;
  // Per-frame set-up.
  u8 inUse, active;
  u8 passUndecimated;  // this frame's pass wants the block undecimated
  sBTRect floatingDefault;
  u16 faceWeight;
  u8 afFilterHold, afFlagB;
  u8 configured[4];
  u8 perFrame[2];
  CBuffer* lscBuffer;
  u64 lscTable;
  u32 lscSize, lscStride;   // the record's table pitch; the table's room
  u16 lscColumns, lscRows;  // the record's base grid (nodes)
  u8 lscEnabled;
  u16 lscDma[4];
  u8 rawAverage;
  u8 focusPixel;
  PDAF::Sensor pdpSensor;
  i32 pdpOriginX, pdpOriginY;
  u32 pdpScaleX, pdpScaleY;
  sBTRect lastFloating[16];  // block 0
  // Coefficient bases (from the pipe's initialisation), read from the block
  // once per register configuration: on it the frames leave the bases scaled
  // by their gains, which a later initialisation must not take for a base.
  u8 basesRead;
  i16 ccmBase[9];
  i16 csc2Base[9];
  i16 lumaWeights[3];
  i16 afHorzBase[4][4];
};

struct sAlgoSetupChannel {
  CISPRawProcDrvVuno* rawProc;
  CISPNOIProcDrvVuno* noiProc;
  CISPCLRProcDrvVuno* clrProc;
  CISPBESScalerDrvVuno* besProc;
  CISPBEIFDrvVuno* beif;
  CISPGOCDrv* rsclBlc[2];
  CISPRawScaleDrvVuno* rscl[2];
  CISPLSCDrv* rawLsc;
  CISPGOCDrv* wbg;
  CLensShadingVano* lsProfile;
  CAdaptiveLS2* adaptiveLs;
  CISPFEStatsDrvVuno* feStats[2];
  CISPGOCDrv* feBlc[2];
  CISPGOCDrv* feIblc[2];
  CISPGOCDrv* feAfIblc[2];
  CISPLSCDrv* feLsc[2];
  CISPPDPDrvVuno* fePdp[2];
  CISPNHFD1p4Drv* fd;
  CISPVisionStatsDrvVuno* visStats;
  CISPVisionResDrvVuno* visPipe0Res;
  CISPVisionResDrvVuno* visKeyRes;
  CISPVisionDetKeyDrvVuno* visDetKey;
  // Temporal filter, from the host's commands.
  u16 ctfConfig[2];
  u8 ctfFlag;
  u8 ctfBypass;
  sAlgoStatBlock stats[kAlgoStatBlocks];
  // Per-frame gates and modes (the per-frame initialisation sets them).
  u8 processingUpdateDue;
  u8 statisticsUpdateDue;
  u8 passFlag;
  u32 processingMode;
  u32 rawInputWidth, rawInputHeight;
  u8 ispGain2Scaled;  // this frame's second ISP gain took its excess factor
  // Back-end scalers, vision and destination.
  sAlgoBESChannel bes;
};

// The pure arithmetic of the set-ups, shared with their tests.
namespace AlgoSetup {
// A full-resolution region in block corners (x0, y0, x1, y1) under a crop
// and a decimation; rounded down to multiples of 4.
void RegionToBlock(sBTRect const& r, sBTRect const& crop, u32 hdec, u32 vdec, u32 out[4]);
// The IBLC gain and the excess factor (256 = 1.0) of an ISP digital gain (8.8).
void DigitalGainSplit(u32 ispGain, u32* gain, u32* excess);
// White-balanced statistics gains (0x4000 = 1.0), capped below 0x1fffd.
void WhiteBalancedGains(u32 statsGain, u32 gainScale, u32 excess, u32 ratioR, u32 ratioB, u32* r, u32* g, u32* b);
// Luma weights (sum 2048) from the column sums of a colour matrix.
void LumaWeights(i16 const ccm[9], u32 out[3]);
// A stabilisation lens coordinate (pixels) as the focus-pixel input holds
// it (1/128 pixel), saturated.
i16 LensCoord(float pixels);
// The first set (of 8) whose gain range holds the gain, 0 if none.
template <typename T>
u32 SetForGain(T const* sets, u32 gain) {
  for (u32 i = 0; i < 8; ++i)
    if (gain >= sets[i].gainLow && gain <= sets[i].gainHigh) return i;
  return 0;
}
}  // namespace AlgoSetup
