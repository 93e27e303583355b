// The vision resize filter of a channel: takes the channel's frames through
// the vision statistics block and its resizer and writes a small resized copy
// of each frame (216 by 256 unless configured otherwise) for its consumers.
// CVisionResize holds the settings and serves the setting commands on the
// filter's task; VisionResizeGeometryGet computes the resizer's set-up.
#pragma once

#include "common/BTRect.h"
#include "lumo/CFSM.h"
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

class CMsgQueue;
class CPool;
class CBufferPool;
class CVisionStatsDrvVuno;
class CIspHwResourceServiceVuno;
class CDMADrv;
struct sEntry;
struct sCIOObjectCmd;

// One frame in the filter's hands: the queued input record, a metadata
// byte, the source select, the output buffers and the frame number.
struct sVisionResizeFrameDescr {
  sEntry* input;
  u32 metaByte;
  u32 sourceSelect;
  CBuffer* output;
  CBuffer* infraredOutput;
  u32 frameNumber;
};

// The vision resize filter of one channel on this generation: each queued
// frame's image goes from memory through the vision block's pre-processing
// and pipe-0 resizer into an output buffer, one frame at a time; the block's
// done interrupt (source 97, bit 4) completes it. Engine jobs run source 28
// on the same registers: before it programs the block the filter takes the
// source's section, in a bank and for execution, from the engine's resource
// service, as the engine's own users do, and gives both back when its frame
// is done.
class CVisionResizeVuno : public CVisionResize {
 public:
  enum eEvent : u32 { kEvStart = 0, kEvStop = 1, kEvFrame = 2, kEvNext = 3, kEvDone = 4 };
  enum eState : u32 {
    kStIdle = 0,
    kStReady = 1,
    kStProcessing = 2,
    kStProcessingNext = 3,
    kStStopping = 4,
    kStStoppingTwo = 5,
  };
  enum : u32 {
    kQueueDepth = 4,
    kIrqSource = 97,
    kDoneBit = 1u << 4,
    kJobSource = 28,  // the vision pipes' memory-to-memory source
    kReleaseMax = 14,
    kUserTag = 0x56495352,  // "VISR", its resource-service slot
  };
  static constexpr u64 kBlock0 = 0x212013000ull, kBlock1 = 0x212113000ull;

  CVisionResizeVuno(char const* name, CObject* parent, int priority, u32 queue, unsigned long channel, u32 mode);
  ~CVisionResizeVuno() override;

  using CObject::Info;
  int Info() const override;
  int Started() override;
  int Stopped() override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  int SignalProcessor(long semaphore) override;
  virtual int DMAInfo() { return 0; }
  virtual void InterruptsMask();
  virtual void InterruptsUnmask();

  u32 State() const;
  // Resized frames sent on output 0, and frames refused by a full queue.
  u64 FramesDone() const { return framesDone; }
  u64 FramesRefused() const { return framesRefused; }
  CVisionStatsDrvVuno* StatsDriver() const { return stats; }

 protected:
  static int ISRDone(void* context, u32 status, u32 source);
  void Post(u32 event);
  // State machine actions.
  static int EnterReady(void* self, long repeat);
  static int ActStart(void* self);
  static int ActStopReady(void* self);
  static int ActProcess(void* self);
  static int ActMaybeNext(void* self);
  static int ActSetupNext(void* self);
  static int ActComplete(void* self);
  static int ActCompleteStop(void* self);
  static int ActStopping(void* self);
  static int ActFlush(void* self);
  static int ActNone(void* self);
  static sCFSMElem const vsionResFSMDefinition[];

  // Gives `d` the next queued frame when it has none: whether it has one.
  bool Take(sVisionResizeFrameDescr* d);
  void ProcessFrame(sVisionResizeFrameDescr* d);
  // The phase-detection stage from the frame's parameter set, or off.
  void PDPFromFrame(struct sMetaData const* m);
  void CompleteFrame();
  void FlushQueue();
  void ReleaseInput(sEntry* e);
  CDMADrv* Destination() const;
  // Takes source 28's section in a bank and for execution, waiting for the
  // engine's jobs that hold it; false (logged) when the service refuses.
  // Without an engine (a bare board) the block is the filter's alone.
  bool Claim(u32 sourceSelect);
  void Unclaim();
  // Whether the filter may write the block's registers now.
  bool BlockHeld() const;

  unsigned long channel;
  void* fsm;
  sVisionResizeFrameDescr* current;
  sVisionResizeFrameDescr* next;
  CPool* queuePool;
  CMsgQueue* queue;
  CVisionStatsDrvVuno* stats;
  CVisionStatsDrvVuno* stats1;  // the infrared set: only on the constructor's request
  long semaphore;
  u32 irqHandle;
  u8 twoFrames;
  sCIOObjectCmd* stopCmd;
  u64 framesDone, framesRefused;
  CIspHwResourceServiceVuno* service;
  u32 userSlot;
  u8 sections[2];
  u32 sectionCount;
  u8 banks[2];
  u32 bank;
  bool claimed;
  // A frame's job is in the block: the done interrupt is the filter's (an
  // engine job on pipe 0 raises it too).
  volatile bool inFlight;
};
