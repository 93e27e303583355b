// Focus statistics of the statistics block: the filter sets, sums and
// thresholds from the sensor's focus tuning record (chosen by the frame's
// gain), the fixed Bayer-to-Y kernels, the focus tile over the region of
// interest, and the focus windows reported to the host.
#pragma once

#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "filters/FESTAT/FEStatWindows.h"
#include "lumo/lumoTypes.h"

// Words of a focus tuning record (u32, little-endian s16 pairs inside).
enum : u32 { kFEStatAFTuningWords = 699 };

// The gain that picks the filter sets: the product of the three gains
// (8.8) >> 16, at most the larger of the two caps; its low 16 bits.
u16 FEStatAFGain(u16 a, u16 b, u16 c, u32 modeCap, u16 frameCap);
// The first of the eight sets whose range [w[first + stride k], w[first + 1
// + stride k]] holds the gain; 0 when none does.
u32 FEStatAFSetIndex(u32 const* w, u32 first, u32 stride, u32 gain);

struct sFEStatAFFrame {
  u32 gain;           // FEStatAFGain
  bool clipFromTuning;  // the frame takes the clip thresholds of the record
};
// Programs the block from the record; header bytes 0x43C-0x443 get the
// chosen sets. -1 (logged, only the input selection written) for a record
// shorter than kFEStatAFTuningWords.
int FEStatAFStatsConfigApply(CISPFEStatsDrvVuno* d, u8* header, u32 const* w, u32 words, sFEStatAFFrame const& f);
// Both band-pass filters to a pass-through.
void FEStatAFCubrixOverride(CISPFEStatsDrvVuno* d);
// The fixed 3 x 3 kernels of the two filter spaces; pixel pattern 2 gives
// space 1 its own pair.
void FEStatAFBayerYFilter(CISPFEStatsDrvVuno* d, u32 pixelPattern);

// One focus tile over the region of interest (all zero without a region or
// without a crop).
struct sFEStatAFTile {
  sFEStatBlockRect region;
  u32 intervalV, intervalH;
};
sFEStatAFTile FEStatAFTileMap(sFEStatGeometry const& g, sBTRect const* region);
void FEStatAFTileApply(CISPFEStatsDrvVuno* d, sFEStatAFTile const& t);

// The header's focus windows back in input coordinates into the host focus
// section: table at byte 36, second table at byte 296 (16 x {x, y, w, h}).
// With `reportRequested` the windows also go to the second table and to
// `saved`; otherwise the second table gets `saved`. -1 (nothing written)
// for a section too small to hold both tables.
enum : u32 { kFEStatHostAFTable = 36, kFEStatHostAFTable2 = 296, kFEStatHostAFBytes = 296 + 16 * 16 };
int FEStatHostAFWindows(sFEStatGeometry const& g, _FE_3A_Stats_Vuno const& hdr, u8* section, u32 sectionBytes,
                        bool reportRequested, sBTRect saved[16]);

class CSensorTuningParam;

// What the focus programming reads of a frame's metadata.
struct sFEStatAFMeta {
  bool skipAF;         // byte 3596: nothing programmed, requested windows reported
  bool configure;      // byte 3612
  bool passThrough;    // byte 3620
  u16 gains[3];        // u16 at 0xEC, 0xEE, 0xF0
  u16 frameCap;        // u16 at 0x126
  u16 sensorMode;      // u16 at 0x1F38
  u32 sensorId;        // u32 at 0x1EF4
  bool clipFromTuning;  // byte 0xA8 is 1 and byte 0xE1D is 0
  u32 pixelPattern;    // u32 at 300
};
// The fields from metadata bytes; false (all zero) when `size` is too small.
bool FEStatAFMetaFrom(u8 const* meta, u32 size, sFEStatAFMeta* out);
// Per frame: the focus filters of `tuning` (null: no tuning service), or
// focus off when the frame asks for none. 0, or -1 as the tuning refusal.
int FEStatAFMetaDataProcess(CISPFEStatsDrvVuno* d, u8* header, sFEStatAFMeta const& m, CSensorTuningParam* tuning,
                            u32 const* record, u32 words);
