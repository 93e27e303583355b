// The image flow of this generation, as the camera controller uses it: the
// per-channel objects it builds, the back end, channel set-up, start and stop.
// The pipeline assembly that implements it is not part of this image yet:
// every operation answers failure (-1, or a null object) and does nothing.
#pragma once

#include "lumo/CObject.h"

class CBufferPoolDynamicManager;
class CPipe;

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

 protected:
  int priority;
  CBufferPoolDynamicManager* poolManager;
  unsigned long channelCount;
};

class CImageFlowVuno : public CImageFlow {
 public:
  CImageFlowVuno(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* poolManager,
                 unsigned long channelCount);
  ~CImageFlowVuno() override;
};
