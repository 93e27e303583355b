// Host command buffers of the output configuration, the host pool set-up and
// description and the output buffer geometry (little-endian, as the host
// lays them out).
#pragma once

#include <stddef.h>

#include "common/controller/target/CIspCmd.h"
#include "lumo/lumoTypes.h"

// Output configuration (scaler 0, scaler 1, capture output).
struct sCIspCmdChOutputConfigSet {
  sCIspControllerCmdHdrCh hdr;
  u32 width;
  u32 height;
  u32 colorRange;
  u32 pixelFormat;
  u32 bytesPerRow[3];
  u32 paddingRows;
  u32 bufferHeight;
  u8 compressionEnable;
  u8 reserved[3];
  u32 bufferWidth;
};
static_assert(sizeof(sCIspCmdChOutputConfigSet) == 56);
static_assert(offsetof(sCIspCmdChOutputConfigSet, bufferWidth) == 52);

// One plane of a host pool set-up (32 bytes): uncompressed size and row,
// or the compressed layout.
struct sCIspCmdChBufferPoolPlane {
  union {
    struct {
      u32 size;
      u32 bytesPerRow;
    } plain;
    struct {
      u16 a, b;
      u32 size1;
      u32 bytesPerRow;
      u32 size2;
      u32 word2;
      u32 size3;
      u32 word3;
    } compressed;
    u8 bytes[32];
  };
};
static_assert(sizeof(sCIspCmdChBufferPoolPlane) == 32);

enum : u32 { CISP_COMPRESS_TYPE_NONCOMP = 0, CISP_COMPRESS_TYPE_COMP = 1, CISP_POOL_PLANES_MAX = 4 };

// Host pool set-up: the host's own plane layout for one pool slot.
struct sCIspCmdChBufferPoolInfoSet {
  sCIspControllerCmdHdrCh hdr;
  u16 poolSlot;
  u8 reserved[2];
  sCIspCmdChBufferPoolPlane plane[CISP_POOL_PLANES_MAX];
  u32 alignment;
  u16 planeCount;
  u8 reserved2[2];
  u32 compressionType;
};
static_assert(offsetof(sCIspCmdChBufferPoolInfoSet, plane) == 16);
static_assert(offsetof(sCIspCmdChBufferPoolInfoSet, alignment) == 144);
static_assert(sizeof(sCIspCmdChBufferPoolInfoSet) == 156);

// Host pool description: the host says how many entries it has room for.
struct sCIspCmdChBufferPoolInfoEntry {
  u16 poolType;
  u16 hostPoolIndex;
  u16 sixtyFour;
  u16 granularity;
  u32 bufferSize;  // 0 = decided by the host
  u32 word;        // 0x100000
};
static_assert(sizeof(sCIspCmdChBufferPoolInfoEntry) == 16);

enum : u32 { CISP_POOL_INFO_ENTRIES_MAX = 25 };

struct sCIspCmdChBufferPoolInfoGet {
  sCIspControllerCmdHdrCh hdr;
  u32 count;
  sCIspCmdChBufferPoolInfoEntry entry[CISP_POOL_INFO_ENTRIES_MAX];
};
static_assert(offsetof(sCIspCmdChBufferPoolInfoGet, entry) == 16);

// Output buffer geometry of a pixel format.
struct sCIspCmdNorrowBufferInfoSetGet {
  sCIspControllerCmdHdrCh hdr;
  u32 pixelFormat;
  u32 sixtyFour;
  u16 subsampling[2];
  u16 unitSize;
  u16 width;
  u16 height;
  u16 reserved;
};
static_assert(sizeof(sCIspCmdNorrowBufferInfoSetGet) == 32);

// Statistics pixel output of a source: ratios, bytes per pixel, size.
struct sDSCStatPixelOutputInfo {
  u32 horizontalRatio;
  u32 verticalRatio;
  u32 bytesPerPixel;
  u16 width;
  u16 height;
};

// Face-detection configuration reply.
struct sCIspCmdChFaceDetectionConfigGet {
  sCIspControllerCmdHdrCh hdr;
  u32 state;
  u32 parameter;
  u32 hostValue;
  u32 bufferSize;
};
static_assert(sizeof(sCIspCmdChFaceDetectionConfigGet) == 28);
