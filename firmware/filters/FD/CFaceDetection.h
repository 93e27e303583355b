// Face and vision detection: the channel's face-detection processor (the
// engine filter it works with is in filters/BE/CBEFDProcVuno.h) and the
// keypoint output filter. The channel's face-detection processor
// (CBEFDProcessorVuno) is built but for the kit it runs. The face-detection
// and attention network filters are in filters/DCN/, finger-occlusion
// detection in filters/Algorithm/FingerOcclusionDetection/FOD.h, the body
// detector in filters/DPM/CDpmProcVuno.h.
#pragma once

// The face-detection kit: its records, tables and the patch callbacks the
// detectors provide.
#include <nhfd_abi.h>

#include "lumo/CFilter.h"
#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"
#include "filters/BE/CBEFDProcVuno.h"
#include "filters/BE/NhipNormTable.h"
#include "filters/BE/sCIspFDProc.h"
#include "filters/Algorithm/FingerOcclusionDetection/FOD.h"
#include "filters/DPM/CDpmProcVuno.h"
#include "filters/DCN/CDcnAttnVuno.h"
#include "filters/DCN/CFDDcnProcVuno.h"
#include "service/CProcWindowService.h"

// A detector serving the four channels with `inputs`, `outputs` and `pools`
// on port 0 of each.
class CVisionDetector : public CMultiFilter {
 public:
  enum : u32 { kChannels = 4 };
  CVisionDetector(char const* name, CObject* parent, int priority, u32 inputs, u32 outputs, u32 pools);
  ~CVisionDetector() override;
};


// The face detector of a channel: runs the face-detection kit on the engine
// filter's maps, serves the kit's NORM requests, and reports the faces to
// processing control and region-of-interest history 1. Input 0: maps;
// outputs 0 results, 1 feedback, 2 NORM requests; pools likewise. The kit
// instance lives from the detector's start to its stop and is made again
// after every configuration change; without one a step reports no face.
class CBEFDProcessorVuno : public CFilter {
 public:
  enum : u32 {
    kROIFaceIndex = 1,  // region-of-interest history of the engine's faces
    kResultExtraBytes = 16,
    kFlagsInitial = 0x401,
  };
  CBEFDProcessorVuno(char const* name, CObject* parent, int priority, unsigned long channel, u32 maxFaces);
  ~CBEFDProcessorVuno() override;

  // One detection's result: the kit's tracked faces (none when `status` is
  // not 0) as face records in `result` (from pool 0 when null; nothing is
  // reported without one), posted on output 0 with the frame id, reported
  // size and face count as extra data, and published to region-of-interest
  // history 1.
  virtual void ReportFDLibrary(CBuffer* result, sFDMetaInfo const* meta, int status, u32 micros);
  // One kit rectangle in the reported space and in thousandths of the frame.
  void PrepareRectForReporting(GT_RECT const& in, sCIspFDRect* out, sCIspRectNormalized* norm,
                               sFDMetaInfo const& meta) const;
  // An empty face list to region-of-interest history 1 (when stopping).
  virtual void Clear3AReporting();


  int Started() override;
  int Stopped() override;
  // A map message of the engine filter: every n-th (the detection
  // frequency; none with 0) is detected, the others released.
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  // One detection step on a map buffer of the current feedback generation
  // (others are released unreported), reported into `result` (or a buffer
  // of pool 0). Without a kit instance the step fails and reports no face.
  virtual int ProcessFDLibrary(CBuffer* map, CBuffer* result, sFDMetaInfo* meta);
  // The kit instance made over the kit memory from the configuration record
  // (0), with a new feedback generation sent to the engine filter and the
  // orientation given to the tracker; -1 without kit memory or when the kit
  // refuses (no instance then).
  virtual int StartFDLibrary();
  // The kit instance destroyed (tracker, then heap) and every request entry
  // of this channel free.
  virtual void StopFDLibrary();
  // The kit's current TME programming, the feedback generation and the work
  // size as a 544-byte feedback record on output 1 (nothing without a pipe,
  // a free buffer of pool 1 or a kit instance).
  void SendFeedBackBuffer();
  enum : u32 { kFeedbackBytes = 544 };
  u16 FeedbackGeneration() const { return feedbackGeneration; }

  // NORM requests of the kit's detection step (the kit's callbacks reach
  // them through the registry of detectors): the request for a frame inside
  // the maps of the current step (-2 when it is not), its maps, its end.
  int NormSubmit(sNhipFrame const& frame, sNhipBatch const& batch, void** request);
  int NormResult(_NHIP_NORM_REQ* entry, u64 const** maps);
  int NormFree(_NHIP_NORM_REQ* entry);
  // The end of a detection step: requests still in NORM given up, done and
  // dropped ones free.
  void NormStepEnd();
  // The input of the detection step under way (null between steps) and the
  // size of its PRE output 2, which bound the frames it asks patches of.
  void DetectionInputSet(sNhfdInput const* input, u32 pre2Width, u32 pre2Height);
  bool IsStarted() const { return started; }

  enum : u32 { kChannels = 4, kNormWaitTicks = 200, kNormRequestBytes = 552, kNormMemoryTag = 0x4E4D4150 };
  static CBEFDProcessorVuno* inst[kChannels];
  static u32 instanceCnt;
  // The request table shared by all detectors and the engine filter, and
  // the shared-memory block of its result areas (from the first start to
  // the last detector's end).
  static _NHIP_NORM_REQ* reqEntry;
  static u8* normMapMemBase;
  static bool normMapInited;
  // The table entry a request handle names, null for any other pointer.
  static _NHIP_NORM_REQ* EntryOf(void* request);

  // The kit instance the reports walk (made by the kit's start; tests put a
  // stand-in in its place).
  void KitTrackerSet(sNhfdTracker* t) { tracker = t; }
  void KitVersionSet(u32 v) { kitVersion = v; }
  sNhfdTracker* KitTracker() const { return tracker; }
  sNhfdState* KitState() const { return kitState; }
  u32 KitVersion() const { return kitVersion; }
  u64 KitMemoryBytes() const { return kitMemory != nullptr ? kitMemoryBytes : 0; }
  u32 Channel() const { return channel; }
  u32 ConfigurationFlags() const { return config.flag; }
  u32 MaxFaces() const { return u32(maxFaces); }
  // Command proxies: each carries the "now" flag first; the detector runs
  // every command on its task as it arrives (its queue of deferred commands
  // is not run). Configuration flags, orientation and mapping region do not
  // wait; the others wait for the detector. 0 once sent.
  virtual int SetDetectionFreq(u32 frames, bool now);
  // The work image size (the two further words are carried, not read).
  int SetInputImageSize(u16 width, u16 height, u16 mapWidth, u16 mapHeight, bool now);
  // Stored only, in time-base ticks.
  int MaxProcessingTimeSet(u32 microseconds);
  int SetConfigurationFlags(bool a, bool b, bool c, u32 faces, bool now);
  // Degrees, clamped to -179..180.
  int SetImageOrientation(i32 degrees, bool now);
  int SetDetectionMode(bool on, bool now);
  int SetRectMappingRegion(sCBEFDProcMappingRegion const& region, bool now);
  int GetRectMappingRegion(sCBEFDProcMappingRegion* region);
  // Properties 0xB00 (boostFDvsFP) and 0xB01 (smoothing); others ignored.
  int PropertyWrite(u32 property, u32 value);
  int PropertyRead(u32 property, u32* value);

  int CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) override;
  int Info() const override;
  using CObject::Info;

  enum : u32 {
    kCmdConfigurationFlags = 0,
    kCmdTuningParameter = 1,
    kCmdMinFaceSize = 2,
    kCmdImageOrientation = 3,
    kCmdDetectionMode = 4,
    kCmdSetRectMappingRegion = 5,
    kCmdGetRectMappingRegion = 6,
    kCmdDetectionFreq = 7,
    kCmdInputImageSize = 8,
    kCmdPropertyWrite = 9,
    kCmdPropertyRead = 10,
    kCmdMaxProcessTime = 11,
    kPropBoost = 0xB00,
    kPropSmoothing = 0xB01,
  };
  sNhfdConfig const& KitConfiguration() const { return config; }
  i32 ImageOrientation() const { return orientation; }
  u32 DetectionFreq() const { return detectionFreq; }
  u32 MaxProcessingTime() const { return maxProcessingTime; }

 private:
  u32 channel;
  u64 maxFaces;
  u32 kitVersion = 0;
  sNhfdConfig config;
  void ConfigDefaults();
  i32 orientation = 0;
  u32 detectionFreq = 1, detectionCount = 0;
  u32 maxProcessingTime = 0;
  u64 cmdSequence = 0;
  // Sends command `id` with the now flag and `bytes` of arguments; waits
  // when asked.
  int Send(u32 id, bool now, void const* data, u32 bytes, bool wait);
  sNhfdLibDescriptor const* kit = nullptr;
  void* kitMemory = nullptr;
  u64 kitMemoryBytes = 0;
  sNhfdHeap* heap = nullptr;
  sNhfdState* kitState = nullptr;
  sNhfdTracker* tracker = nullptr;
  sCBEFDProcMappingRegion region = {};
  bool regionSet = false;
  u64 messageCounter = 0;
  u64 normSequence = 0;
  u16 feedbackGeneration = 0;
  sNhfdInput kitInput = {};
  bool started = false;
  sNhfdInput const* currentInput = nullptr;
  u32 currentPre2Width = 0, currentPre2Height = 0;
};


// The keypoint output filter (its work in CKeypointVuno.cpp): per frame it
// derives the detector's next thresholds and shifts from the keypoint
// output, sends them back as a configuration buffer and copies the key list
// into the frame's keypoint section.
class CKeypointVuno : public CVisionDetector {
 public:
  CKeypointVuno(char const* name, CObject* parent, int priority, u32 queue, u32 channels);
  ~CKeypointVuno() override;
  // The filter's properties: 0, or -1 for a channel it does not serve.
  virtual int PropertyWrite(unsigned long channel, u32 property, u32 value);
  virtual int PropertyRead(unsigned long channel, u32 property, u32* value);

  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args) override;
  int Started() override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  // The configuration id a channel's next output must carry.
  u32 ConfigurationId(u32 channel) const;
  u32 FramesUsed() const { return framesUsed; }

 private:
  bool RequestOutputBuffer(unsigned long channel);
  void ReleaseOutputBuffer();
  void* control;  // the channels' control records
  CBuffer* configBuffer;
  u8* configAddress;
  u64 sequence;
  u32 framesUsed;
};

