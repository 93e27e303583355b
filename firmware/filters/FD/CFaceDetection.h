// Face and vision detection: the face-detection map filter and the channel's
// face-detection processor, the part-model and keypoint detectors, the
// face-detection and attention networks and finger-occlusion detection. Not
// part of this image yet: each serves the pins the graph wires (per channel,
// port 0) and every operation of its own answers -1.
#pragma once

#include "lumo/CFilter.h"
#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

// A detector serving the four channels with `inputs`, `outputs` and `pools`
// on port 0 of each.
class CVisionDetector : public CMultiFilter {
 public:
  enum : u32 { kChannels = 4 };
  CVisionDetector(char const* name, CObject* parent, int priority, u32 inputs, u32 outputs, u32 pools);
  ~CVisionDetector() override;
};

class CBEFDProcVuno : public CVisionDetector {
 public:
  CBEFDProcVuno(char const* name, CObject* parent, int priority, u32 queue, unsigned long channels, u32 mode);
  int RegisterBankOpModeSet(unsigned long channel, u32 mode);
  int ParamReset(unsigned long channel);
  int FlushQueues(unsigned long channel);
  int PREControlEnable(bool on);
  // Streaming (0) or offline (1) input, from the next frame when `apply`.
  int ModeSet(u32 mode, bool apply);
};

class CBEFDProcessorVuno : public CFilter {
 public:
  CBEFDProcessorVuno(char const* name, CObject* parent, int priority, unsigned long channel, u32 queue);
  ~CBEFDProcessorVuno() override;
  // Detections per processed frames, set at a configuration select; the
  // detector is not built: -1.
  virtual int SetDetectionFreq(u32 frames, bool apply);

  // The input image and map sizes the controller gives the processor (not
  // built in this image: refused).
  int SetInputImageSize(u16 width, u16 height, u16 mapWidth, u16 mapHeight, bool apply) { return -1; }
  // The longest a detection may take, in microseconds (not built: -1).
  int MaxProcessingTimeSet(u32) { return -1; }
  // The detector's configuration flags and face count, the picture's
  // orientation in degrees and the detection mode (not built: -1).
  int SetConfigurationFlags(bool a, bool b, bool c, u32 faces, bool apply);
  int SetImageOrientation(i32 degrees, bool apply);
  int SetDetectionMode(bool on, bool apply);
};

class CDpmProcVuno : public CVisionDetector {
 public:
  CDpmProcVuno(char const* name, CObject* parent, int priority, u32 queue, u32 channels);
  // The part-model detector's properties (not built: -1).
  virtual int PropertyWrite(unsigned long channel, u32 property, u32 value);
  virtual int PropertyRead(unsigned long channel, u32 property, u32* value);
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

class CFDDcnProc : public CVisionDetector {
 public:
  CFDDcnProc(char const* name, CObject* parent, int priority);
  virtual int PropertyWrite(unsigned long channel, u32 property, u32 value);
};

// The host's online customisation of a network (a 128-byte block).
enum : u32 { kDcnOnlineCustomBytes = 128 };

class CFDDcnProcVuno : public CFDDcnProc {
 public:
  CFDDcnProcVuno(char const* name, CObject* parent, int priority, u32 queue, u32 channels);
  // Not built: -1.
  virtual int SendCmdOnlineCustomizationSet(unsigned long channel, u8 const* block);
};

// The attention network processor.
class CDcnAttnVuno : public CVisionDetector {
 public:
  CDcnAttnVuno(char const* name, CObject* parent, u32 kind, int priority, u32 queue, u32 channels);
  // Not built: -1.
  virtual int PropertyWrite(unsigned long channel, u32 property, u32 value);
  virtual int SendCmdOnlineCustomizationSet(unsigned long channel, u8 const* block);
};

class FOD : public CVisionDetector {
 public:
  FOD(char const* name, CObject* parent, int priority, u32 channels);
  // The synchronised camera's exposure ratio.
  void SetSyncExposureRatio(float ratio) { syncExposureRatio = ratio; }
  float SyncExposureRatioGet() const { return syncExposureRatio; }

 private:
  float syncExposureRatio = 1.0f;
};
