// The image sensor as capture drives it. The sensor drivers are not part of
// this image yet: the base answers failure to every operation (no
// configuration, no stream, -1) and does nothing else.
#pragma once

#include "lumo/CObject.h"

// One sensor configuration (mode) as the driver describes it.
struct sCImageSensorConfig {
  u32 id;
  u16 width;
  u16 height;
  u8 binningH;
  u8 binningV;
  u16 reserved0;
  u16 maxFrameRate;  // fps x 256
  u16 reserved1;
  u32 lineLength;    // pixel clocks
  u32 frameLength;   // lines
  u32 pixelClock;    // Hz
  u32 reserved2;
  u16 blackLevel;
  u8 reserved3[14];
  u32 rawPixelFormat;
};
static_assert(offsetof(sCImageSensorConfig, width) == 4);
static_assert(offsetof(sCImageSensorConfig, maxFrameRate) == 12);
static_assert(offsetof(sCImageSensorConfig, lineLength) == 16);
static_assert(offsetof(sCImageSensorConfig, pixelClock) == 24);
static_assert(offsetof(sCImageSensorConfig, blackLevel) == 32);
static_assert(offsetof(sCImageSensorConfig, rawPixelFormat) == 48);

struct sBTRect {
  u32 x;
  u32 y;
  u32 width;
  u32 height;
};

class CImageSensor : public CObject {
 public:
  CImageSensor(char const* name, CObject* parent);
  ~CImageSensor() override;

  virtual sCImageSensorConfig const* ConfigGet(u32 index);
  virtual int ConfigSet(u32 index);
  virtual int ImageDataRegionGet(u32 index, sBTRect* region);
  virtual bool IsSifrOnGet(u32 index);
  virtual u32 PDPPresetGet(u32 index);
  virtual u32 MainClockGet();
  virtual u32 TotalVSizeGet();
  virtual float LineTimeGet();
  virtual u32 FrameTimeGet();
  virtual u16 FrameRateSet(u16 rate);
  virtual int ExposureUpdate(u32 exposure);
  virtual int AnalogGainUpdate(u16 gain);
  virtual int OutputSizeSet(u16 width, u16 height);
  virtual int StreamingStart();
  virtual int StreamingStop();
  virtual u32 IsStreaming();
  virtual bool IsStreamingSimulated();
  virtual u32 GetFrameCount();
  virtual u32 IDGet();
  virtual u32 InterfaceType();
  virtual int AttachSema(long frameStart, long frameEnd, long dmaDone);
  virtual bool IsBootRequired();
  virtual int Boot();
  virtual u32 PendingFramesGet();
  virtual u16 PixelMaxValueGet();
  int SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) override;
};
