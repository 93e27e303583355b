// The image flow of this generation, as the camera controller uses it: the
// per-channel objects it builds, the back end, channel set-up, start and stop.
// Built so far: the output sink, the channel descriptors and each channel's
// named pipes (set up, bound to the sink, torn down). Operations whose
// filters are not part of this image yet answer failure (-1, or a null
// object) and do nothing.
#pragma once

#include "common/imageflow/ImageFlowPipeTable.h"
#include "lumo/CObject.h"

class CBufferPoolDynamicManager;
class CPipe;
class CSyncSink;

// One camera channel of the image flow.
struct sImageFlowChannelDescr {
  u32 streamingMode;
  u32 sensorWord;
  u8 sensorBytes[4];
  u32 depth;
  u32 constant2;
  CPipe** (*pipe)[FILTER_COUNT];  // null while the channel is not set up
  u8 initialised;
  u8 streaming;
  u8 generalProcess;
  u8 dual;
  u8 fdEnabled;
  u8 further[3];
  u8 commonHRBuffer;
  u8 bound;
};

class CImageFlow : public CObject {
 public:
  CImageFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* poolManager,
             unsigned long channelCount);
  ~CImageFlow() override;

  // Per-channel objects (null when not built).
  virtual CObject* ICGet(unsigned long channel);
  virtual CObject* AEGet(unsigned long channel);
  virtual CObject* AFGet(unsigned long channel);
  virtual CObject* AWBGet(unsigned long channel);
  virtual CObject* MotionCaptureGet();
  virtual CObject* LensControllerGet();
  // Sensor information of a channel (null when none), its presence and the
  // hardware set-up of a channel.
  virtual void const* GetSensorInfo(unsigned long channel);
  virtual bool SensorAvailable(unsigned long channel) const;
  virtual int SetupHardware(unsigned long channel);

  virtual int Setup();
  virtual int SetupAE();
  virtual int SetupAWB();
  virtual int TearDown();
  virtual int Start();
  virtual int Stop();
  virtual int Reset(unsigned long channel);
  virtual int ChannelSetup(unsigned long channel, int mode);
  virtual int ChannelTearDown(unsigned long channel);
  virtual int ChannelStart(unsigned long channel, int mode);
  virtual int ChannelStop(unsigned long channel);
  virtual int BindNotificationChannel(unsigned long channel, CPipe* pipe);
  virtual int CreateProcessBackEnd();
  virtual int DeleteProcessBackEnd();
  // Wires a set-up channel's pipes to their ends (built: the sink's inputs).
  virtual int Bind(unsigned long channel);
  virtual int Unbind(unsigned long channel);

  CSyncSink* SinkGet() const { return sink; }
  sImageFlowChannelDescr const* ChannelDescrGet(unsigned long channel) const;
  CPipe* ChannelPipeGet(unsigned long channel, u32 filter, u32 index) const;
  unsigned long ChannelCount() const { return channelCount; }

  enum : u32 { kChannelsMax = 4 };
  static u64 channelSetupCnt;
  static constexpr u32 rawAlignment = 64;
  static constexpr u32 rawCompAlignment = 128;
  static constexpr u32 nhfdSize = 4599936;
  static constexpr u32 fdAlignment = 8;

 protected:
  bool ChannelValid(unsigned long channel, char const* what) const;

  int priority;
  CBufferPoolDynamicManager* poolManager;
  unsigned long channelCount;
  CSyncSink* sink;
  sImageFlowChannelDescr* chDescr;
  void* mpStillFlow;  // the still flow, not built: its pipes are not created
};

class CImageFlowVuno : public CImageFlow {
 public:
  CImageFlowVuno(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* poolManager,
                 unsigned long channelCount);
  ~CImageFlowVuno() override;

  int ChannelSetup(unsigned long channel, int depth) override;
  int ChannelTearDown(unsigned long channel) override;
  int ChannelStart(unsigned long channel, int mode) override;
  int ChannelStop(unsigned long channel) override;
};
