// The vision resize filter of a channel: takes the channel's frames through
// the vision statistics block and its resizer and writes a small resized copy
// of each frame (216 by 256 unless configured otherwise) for its consumers.
// CVisionResize holds the settings and serves the setting commands on the
// filter's task; VisionResizeGeometryGet computes the resizer's set-up.
#pragma once

#include "common/BTRect.h"
#include "lumo/CFilter.h"
#include "lumo/lumoTypes.h"

enum eDMAPixelFormat : u32 { kDMAPixelFormatMax = 6 };

// What the statistics block and the resizer are programmed with for a frame.
struct sVisionResizeGeometry {
  bool fixed;            // the focus-pixel sensor mode's fixed set-up
  u32 levelX, levelY;    // subsampling levels
  u32 factorX, factorY;  // subsample factors (level - 1, 0 for level 0)
  bool preDownsize;      // pre-processing down-sizing
  bool wide;             // frame wider than 4096
  sBTRect crop;          // crop in the subsampled frame
  u32 sourceWidth, sourceHeight;
  u32 outputWidth, outputHeight;
  bool upX, upY;  // resizer up-scales in that direction
};

// Subsampling level for a down-scaling factor.
u32 VisionResizeLevel(float factor);
// The set-up for a frame of frameWidth x frameHeight; `pdMode` is the
// metadata's flag of the focus-pixel sensor mode.
sVisionResizeGeometry VisionResizeGeometryGet(sBTRect const& crop, u32 outputWidth, u32 outputHeight, u32 frameWidth,
                                              u32 frameHeight, bool minSubsampling, bool pdMode);

class CVisionResize : public CFilter {
 public:
  enum eCmd : u32 {
    kCmdInputCrop = 0,
    kCmdOutputSize = 1,
    kCmdOutputFormat = 2,
    kCmdMinSubsampling = 3,
    kCmdPDPEnable = 4,
    kCmdPropertyWrite = 5,
    kCmdPropertyRead = 6,
    kCmdRadialGainInit = 7,
  };
  enum : u32 { kPropertyInfraredOutput = 0x1A00, kRadialGains = 257 };

  CVisionResize(char const* name, CObject* parent, int priority);
  ~CVisionResize() override;

  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args) override;

  int InputCropSet(sBTRect const& crop);
  int OutputSizeSet(u16 width, u16 height);
  int OutputFormatSet(eDMAPixelFormat format);
  int PDPEnable(bool on);
  int PropertyWrite(u32 id, u32 value);
  int PropertyRead(u32 id, u32* value);
  int RadialGainInit(u8 count, u16 const* gains);

  sBTRect InputCrop() const { return crop; }
  u16 OutputWidth() const { return outputWidth; }
  u16 OutputHeight() const { return outputHeight; }
  u32 OutputFormat() const { return outputFormat; }
  bool MinSubsampling() const { return minSubsampling != 0; }
  bool PDPEnabled() const { return pdpEnable != 0; }
  bool InfraredOutput() const { return infraredOutput != 0; }
  u8 RadialGainCount() const { return radialGainCount; }
  u16 RadialGain(u32 i) const { return i < kRadialGains ? radialGains[i] : 0; }
  u8 LumaCoefficient(u32 i) const { return i < 3 ? luma[i] : 0; }

  sVisionResizeGeometry Geometry(u32 frameWidth, u32 frameHeight, bool pdMode) const;

 protected:
  int Send(u32 id, void const* args, u32 bytes);

  sBTRect crop;
  u16 outputWidth;
  u16 outputHeight;
  u32 outputFormat;
  u8 luma[3];
  u8 minSubsampling;
  u8 pdpEnable;
  u8 infraredOutput;
  u8 radialGainCount;
  u16 radialGains[kRadialGains];
  u32 sequence;
};

// The vision resize filter of one channel on this generation.
class CVisionResizeVuno : public CVisionResize {
 public:
  CVisionResizeVuno(char const* name, CObject* parent, int priority, u32 queue, unsigned long channel, u32 mode);
  ~CVisionResizeVuno() override;

 protected:
  unsigned long channel;
};
