// The per-channel camera controller "MSC" as the top controller drives it:
// channel records, the channel word expansion, the channel command entry of
// the lowest command layer (support check, no-op ids, installed handlers,
// unknown commands) and the life-cycle operations that the firmware and
// channel state machines call. The generation classes fill the rest.
#pragma once

#include "common/controller/target/CIspCmd.h"
#include "lumo/CObject.h"

class CBufferPoolDynamicManager;
struct lumoInterProcMsgBuff;
class CPipe;
class CSystemConfigurator;
class CImageFlow;

// One camera channel as the controller keeps it.
struct sDSCChannelInfo {
  u64 channel;
  CObject* imageCapture;    // the channel's image capture, from the image flow
  CObject* awb;             // white-balance filter (support check)
  bool hasFocus;            // the module has a focus actuator (support check)
  u8 started;               // set by the channel start, cleared by its stop
  CPipe* notificationPipe;  // installed at channel set-up
};

class CDSControllerBase : public CObject {
 public:
  CDSControllerBase(char const* name, CObject* parent, bool sharedCached, CBufferPoolDynamicManager* poolManager,
                    unsigned long channelCount, bool verbose, bool flag3);
  ~CDSControllerBase() override;

  using CObject::Info;
  int Info() const override;

  // The channel command entry (command, length, reply length, extra status,
  // set-file flag): 0 done, non-zero failed.
  virtual u32 ChannelCommand(uCIspCmd* cmd, u32 length, u32* replyLength, u32* extraStatus, bool setFile);
  // Target channels of a channel command (at most 3); 0 = none.
  virtual u32 MultiChannelCommandCheck(void const* cmd, u32 length, u64* channels);

  virtual int Reset();
  virtual int Resume();
  virtual int Start();
  virtual int Stop();
  virtual int Setup(u32 mask);
  virtual int TearDown(u32 mask);
  virtual void const* SensorInfoGet(unsigned long channel);
  virtual bool SensorAvailableGet(unsigned long channel);
  virtual int HardwareSetup(unsigned long channel);
  virtual int ChannelSetup(unsigned long channel);
  virtual int ChannelTearDown(unsigned long channel);
  virtual int ChannelStart(unsigned long channel);
  virtual int ChannelStop(unsigned long channel, bool standby);
  virtual int ChannelReset(unsigned long channel, int mode);
  virtual int ContextSwitchNotificaiton(unsigned long channel, void const* parameters);
  virtual int NotificationAckProcess(unsigned long channel, int kind);
  virtual int DMAInfo();
  virtual int SetPreviewFrameRate(u16 rate);
  virtual int SetStatsMaster(unsigned long channel, unsigned int mode);
  virtual int EnableMultiCamSession(bool on, void const* session);
  virtual int SetMultiCamBit(unsigned long channel, unsigned long count, bool on);
  virtual int MaxDataRateGet(u32 mask, u32 count);
  virtual int ProcessMulitCamZoomCommand(void* cmd, u8 const* flags);
  virtual int ProcessMultiCamSessionStatusCommand(void* cmd);

  // Installs the channel's notification pipe in its filters (none = remove).
  int NotificationPipeInstall(unsigned long channel, CPipe* pipe);
  // A delivery of finished host buffers from the pool manager.
  static int BuffersToHost(void* context, lumoInterProcMsgBuff const* message);

  int Print(char const* format, ...) __attribute__((format(printf, 2, 3)));

  void VerboseSet(bool on) { verbose = on; }
  // Master/slave sync of the channels (set by the multi-camera commands).
  void SyncModeSet(bool on) { syncMode = on; }
  bool Verbose() const { return verbose; }
  void CurrentChannelSet(u64 channel) { currentChannel = channel; }
  u64 CurrentChannel() const { return currentChannel; }
  unsigned long ChannelCount() const { return channelCount; }
  sDSCChannelInfo* ChannelRecord(unsigned long channel) {
    return channel < channelCount ? &channelInfo[channel] : nullptr;
  }
  CSystemConfigurator* Configurator() const { return configurator; }
  CImageFlow* ImageFlow() const { return imageFlow; }

 protected:
  int CommonInitialization();

  CBufferPoolDynamicManager* poolManager;
  unsigned long channelCount;
  bool sharedCached;
  bool verbose;
  bool flag3;
  bool syncMode;
  u64 currentChannel;
  sDSCChannelInfo* channelInfo;
  CSystemConfigurator* configurator;
  CImageFlow* imageFlow;
};
