// The warp agent of the engine's user agent: picture-tile warps on the
// back-end scaler block, one hardware job per tile (data source 26 for the
// two-pass path, 27 for the single-pass path), each tile a homography
// applied by the block's warp unit.
#pragma once

#include <rtxcapi.h>

#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

class CBuffer;
class CIspEngineClientVuno;
class CISPBESScalerDrvVuno;
class CISPLogicalDMAManagerVuno;

// One tile of a request: 10 u16 values.
struct sCBesWarpTile {
  u16 sourceX, sourceY, inputWidth, inputHeight;
  u16 destinationX, destinationY, outputWidth, outputHeight;
  u16 matrixCount, warpMode;
};
static_assert(sizeof(sCBesWarpTile) == 20);

// The tile description: count, path, input layout, up to 32 tiles, then
// the warp matrices (9 floats each) from byte 644, consumed in order.
struct _sCBesWarpPicTileInfo {
  enum : u32 { kMaxTiles = 32, kMatrixBase = 644, kMatrixBytes = 36 };
  u8 count;
  u8 path;    // 0 two-pass (source 26), other single-pass (source 27)
  u8 layout;  // 1 one interleaved plane, other luma and chroma planes
  u8 reserved;
  sCBesWarpTile tiles[kMaxTiles];
};
static_assert(sizeof(_sCBesWarpPicTileInfo) == 644);

// The warp descriptor in the metadata of a request's fourth buffer: the
// strip frame count and the warp's flag byte. The six result buffers of a
// request would be attached to that metadata; the metadata of this image
// attaches none, so the results go out as empty places.
struct sCBesWarpDescriptor {
  u32 stripFrameCount;
  u8 flag;
  u8 reserved[3];
};

class CIspEngineAgentBesVuno : public CMultiFilter {
 public:
  enum : u32 { kScratchBytes = 1791, kCoefficientBytes = 432, kMaxChannels = 4 };
  CIspEngineAgentBesVuno(char const* name, CObject* parent, int priority, u32 channels);
  ~CIspEngineAgentBesVuno() override;

  static int ISRBesProcDone(void* context, u32 status, u32 source, u32 configIndex, u32 userValue);
  int Started() override;
  int Stopped() override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;

  // Runs the tiles of one request; the number of tiles run, or -1 for a
  // description it refuses (tiles beyond the table, matrices beyond the
  // bytes it was given).
  int PicWarpTileProcess(CBuffer* source, CBuffer* destination, _sCBesWarpPicTileInfo const* tiles, u32 bytes,
                         u8 flag);

  static u32 ScalerMode(u32 warpMode) { return warpMode == 16 ? 1 : warpMode == 64 ? 3 : warpMode == 128 ? 4 : 2; }
  static u32 WidthClass(u32 width) { return width > 2304 ? 0 : width > 1536 ? 1 : width > 1152 ? 2 : 3; }

  u32 StripFrameCount() const { return stripFrameCount; }
  u32 RequestCount() const { return requests; }
  u32 TilesRun() const { return tilesRun; }
  void OffsetsSet(float x, float y) { offsetX = x, offsetY = y; }
  CISPBESScalerDrvVuno* Driver() const { return driver; }
  CISPLogicalDMAManagerVuno* DmaManager() const;

 private:
  bool Engine();
  void RunTile(CBuffer* source, CBuffer* destination, _sCBesWarpPicTileInfo const* d, sCBesWarpTile const& t,
               float const* matrices, u8 flag);

  CIspEngineClientVuno* client;
  long configIndex, dmaIndex;
  CISPBESScalerDrvVuno* driver;
  SEMA semaphore;
  u8* scratchBlock;  // host-shared, taken with the engine
  u32 scratchHandle;
  u8* scratch;  // 64-byte aligned inside the block
  float offsetX, offsetY;
  u32 requests, tilesRun;
  u64 firstTime, warpTime, lastTime;
  u32 stripFrameCount;
  u64 outSequence;
};
