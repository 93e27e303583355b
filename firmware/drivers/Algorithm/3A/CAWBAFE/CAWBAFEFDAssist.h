// Face-assisted white balance: statistics tiles under faces (with a memory
// that builds up and decays over frames) give skin colours; their typical
// colour maps to a white point through the skin-to-white table, and that
// point, spread into a probability patch, is added to the chroma histogram
// with a weight that says how far it can be trusted.
#pragma once

#include "filters/BE/sCIspFDProc.h"
#include "filters/FESTAT/FEStatAWBRecords.h"
#include "lumo/lumoTypes.h"

extern u16 const skin2whiteLUTDefault[106][4];

// The face-assist work area the core owns and shares with the assist.
struct fdAWBMetaData {
  enum : u32 { kTiles = 256, kMaxSamples = 258, kMaxFaces = 10 };
  u32 mode;
  float value;
  float tileMean[kTiles][3];
  u16 tilesWithSamples;
  float windowMean[2][3];
  u16 windowCount;
  float samples[kMaxSamples][3];
  float points[kMaxSamples][2];
  u16 sampleCount;
  u16 pointCount;
  sCIspFDProcDescr header;
  u16 imageW, imageH;
  u32 faces[kMaxFaces][4];  // x, y, w, h in image coordinates
  u32 faceFrames;
  u8 previous;
  u8 P[16][16];
  float skinSmooth[2], skinFrame[2], whiteSmooth[2], whiteFrame[2];
  float weight, raw, spread, minDistance, overlap, factors[4];
  u32 sumW, sumH, sumO;
};

class CAWBAFEFDAssist {
 public:
  CAWBAFEFDAssist();
  virtual ~CAWBAFEFDAssist();

  static void GetfdWindowRGB(fdAWBMetaData* a, _TILE_Stat_Elem const* windows, u32 const* windowWords);
  static void GetfdTileRGB_fdProbApproach(fdAWBMetaData* a, _TILE_Stat_Elem const* tiles, u32 count);
  static void UpdateFDTileProbTable(fdAWBMetaData* a, u16 wx0, u16 wy0, u16 width, u16 height, u8 shiftX, u8 shiftY,
                                    u32 scaleX, u32 scaleY, u16, u16);
  void ModifyColorHistogramFD_fdProbApproach(fdAWBMetaData* a, u16 const (*table)[4], u32* W, u16 flashState);
  void MapSkinColorToWhite_weighted(fdAWBMetaData* a, u16 const (*table)[4]);
  void MapSkinColorToWhite_probWeighted(fdAWBMetaData* a, u16 const (*table)[4]);
  void calculateWhiteColorHist(float cx, float cy);

  static float Curve(u32 which, float v);

  u32 mapMode = 0;
  u32 unused[256];
  u32 H[32 * 32];
  float skin[2] = {0, 0};
  float white[2] = {0, 0};

  void* operator new(size_t size) noexcept;
  void operator delete(void* p) noexcept;
};
