// Motion capture from the always-on sensor coprocessor: the filter drains
// the coprocessor's shared-memory rings (interrupt 103), checks and converts
// each motion packet into an sMotionDataMeta for the motion service and its
// outputs (0-3 one per channel, 4-7 to the lens controller, pool 0), and is
// the firmware's only way to talk back: the motion-data rate, the I2C proxy
// on the control endpoint, and the proximity reports on the third endpoint.
#pragma once

#include "lumo/CIOPRingBuffer.h"
#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"
#include "service/CMotionService.h"

enum : u32 {
  CMOTIONCAPTURE_OUTPUT_0 = 0,
  CMOTIONCAPTURE_OUTPUT_LC0 = 4,
  CMOTIONCAPTURE_OUTPUT_COUNT = 8,
  CMOTIONCAPTURE_POOL_FRAME = 0,
};

enum eSncEndpoint : u32 {
  CISP_CMD_SNCISP_ENDPOINT_TYPE_MOTIONDATA = 0,
  CISP_CMD_SNCISP_ENDPOINT_TYPE_CONTROL = 1,
  ENDPOINT_GLENT = 2,
  kSncEndpoints = 3,
};

enum eGlentCmd : u32 { kGlentSubReport = 0, kGlentUnsubReport = 1, kGlentSubDetection = 2, kGlentUnsubDetection = 3 };

enum eMotionCaptureCmd : u32 {
  kMcCmdStartCapture = 0,
  kMcCmdStopCapture = 1,
  kMcCmdPropertyWrite = 2,
  kMcCmdPropertyRead = 3,
  kMcCmdAccelerateSet = 4,
  kMcCmdRingBufferSet = 5,
  kMcCmdRingBufferReset = 6,
  kMcCmdRateSet = 7,
  kMcCmdRateGet = 8,
  kMcCmdPostPause = 9,
};

// Motion-capture property ids.
enum : u32 {
  kMcPropLogFlag = 2305,
  kMcPropOutPackType = 2306,
  kMcPropLoopBack = 2307,
  kMcPropProjectorSignal = 2308,
  kMcPropI2CRead = 2309,
  kMcPropI2CWrite = 2310,
  kMcPropSubReport = 2311,
  kMcPropSubDetection = 2312,
  kMcPropI2CReadWrite = 2313,
  kMcPropRateSet = 2314,
  kMcPropRateGet = 2315,
};

class CMotionCaptureBase : public CMultiFilter {
 public:
  CMotionCaptureBase(char const* name, CObject* parent, int priority, unsigned long outputs);
  ~CMotionCaptureBase() override;

  // Command proxies: each runs its handler on the filter's task.
  // Virtual so that a recording stand-in can count its users.
  virtual int StartCapture();
  virtual int StopCapture();
  int PropertyWrite(u32 id, u32 value);
  int PropertyRead(u32 id, u32* value);
  int AccelerateSet(u64 time, i32 x, i32 y, i32 z);
  int SNCRingBufferSet(u64 reader, u32 readerSize, u64 writer, u32 writerSize, u64 doorbell, u32 doorbellValue,
                       u32 endpoint);
  int SNCRingBufferReset();
  int motionDataRateSet(u32* rate);
  int motionDataRateGet(u32* rate);
  int MotionDataPostPause();
  int MotionDataPostUnpause();
  static u32 GetSncIspInt() { return 103; }

  virtual void Reserved() {}
  virtual int SendI2CReadMsgToSNC(u32 selector, u8 option, u8 device, u16 reg, u8 count, u8* data) { return 0; }
  virtual int SendI2CWriteMsgToSNC(u32 selector, u8 option, u8 device, u16 reg, u8 count, u8 const* data) {
    return 0;
  }
  virtual int GlentSubscribeReport() { return 0; }
  virtual int GlentUnsubscribeReport() { return 0; }
  virtual int GlentSubscribeDetection() { return 0; }
  virtual int GlentUnsubscribeDetection() { return 0; }
  virtual int SetMotionDataRate(u32 rate) { return 0; }
  virtual int GetMotionDataRate(u32* rate) { return 0; }

  static CMotionCaptureBase* pInstance;
  static u32 noInstanceDuringChecking;
  static u32 noMcStarted;
  static u32 noMotionData;

 protected:
  int Proxy(u32 id, u64 const* args, unsigned count, u64* back = nullptr, unsigned backCount = 0);
  u32 proxySequence;
};

class CMotionCaptureSNC : public CMotionCaptureBase {
 public:
  CMotionCaptureSNC(char const* name, CObject* parent, int priority, u32 outputs, bool initWriteRings);
  ~CMotionCaptureSNC() override;
  using CObject::Info;
  int Info() const override;
  // Short of its failed-post counters, the filter is not made.
  bool Ready() const override { return CMotionCaptureBase::Ready() && failedSendReport != nullptr; }
  // Samples are held back from the output pipes (the motion service still
  // gets them).
  bool PostPaused() const { return paused != 0; }

  int SendI2CReadMsgToSNC(u32 selector, u8 option, u8 device, u16 reg, u8 count, u8* data) override;
  int SendI2CWriteMsgToSNC(u32 selector, u8 option, u8 device, u16 reg, u8 count, u8 const* data) override;
  int GlentSubscribeReport() override { return SendGlentCmdToSNC(kGlentSubReport); }
  int GlentUnsubscribeReport() override { return SendGlentCmdToSNC(kGlentUnsubReport); }
  int GlentSubscribeDetection() override { return SendGlentCmdToSNC(kGlentSubDetection); }
  int GlentUnsubscribeDetection() override { return SendGlentCmdToSNC(kGlentUnsubDetection); }
  int SetMotionDataRate(u32 rate) override;
  int GetMotionDataRate(u32* rate) override;
  int SendGlentSignalToRundel(u32 mode, u32 state, u32 value);
  int SendGlentCmdToSNC(u32 cmd);
  // The face-authentication flow's start ({0, flow type, parameter}) and
  // stop, told to the coprocessor by the infrared exposure filter.
  virtual int FlowStart(u32 const words[3]);
  virtual int FlowStop();

  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args) override;
  int SignalProcessor(long semaphore) override;

  // Read-outs for the host's property reads and for tests.
  u32 PacketErrStat() const { return packetErrStat; }
  u32 FrameSkipped() const { return frameSkipped; }
  u32 ReceivedFrames() const { return receivedFrames; }
  u32 FailedSendReport(u32 output) const { return output < outputCount && failedSendReport != nullptr ? failedSendReport[output] : 0; }
  bool EndpointAttached(u32 e) const { return e < kSncEndpoints && readers[e] != nullptr; }

  static CMotionCaptureSNC* instance;

 private:
  enum { kPacketBuffer = 256, kWakeups = 4, kReplySemas = 5, kLocks = 9 };
  enum { kSemaGlentReply, kSemaI2CRead, kSemaI2CWrite, kSemaRateSet, kSemaRateGet };
  enum {
    kLockGlentMsg,
    kLockGlentWriter,
    kLockGlentSeq,
    kLockCtrlRead,
    kLockCtrlWrite,
    kLockCtrlWriter,
    kLockRateSet,
    kLockRateGet,
    kLockMotionWriter
  };

  int CmdSNCRingBufferSet(u64 const* a);
  int CmdSNCRingBufferReset();
  void ProcessMotionData();
  void ProcessControlData();
  void ProcessGlentData();
  void PingReply(u32 endpoint, u8* message, u32 length);
  void procOutput(sMotionDataMeta* record);
  void WatchdogRestart();
  // A long-framing request written to an endpoint's writer; the sequence
  // number comes back for the reply's check. -1 when it could not be written.
  int WriteRequest(u32 endpoint, u32 writerLock, u16 type, u16 sequence, bool wantReply, u8 kind, void const* body,
                   u32 bodyLength, u32 messageLength);
  void Lock(u32 k) const;
  void Unlock(u32 k) const;
  void DumpRings(char const* why);

  u32 startReceiving;
  u16 glentCmdSequence, glentMsgSequence, controlSequence, motionSequence;
  long locks[kLocks];
  long replySemas[kReplySemas];
  long wakeups[kWakeups];
  u8 paused;
  float maxInterval, minInterval;
  u32 frameSkipped;
  u32 detectContinousFrame;
  u32* failedSendReport;
  u32 receivedFrames;
  u32 outputCount;
  CIOPRingBuffer* readers[kSncEndpoints];
  CIOPRingBuffer* writers[kSncEndpoints];
  CLKBLK* watchdog;
  u8 packet[kPacketBuffer];
  u32 lastPacketType, lastPacketSize;
  u32 packetErrStat;
  u16 lastMotionSequence;
  u32 receivedReport;
  u64 lastTime;
  _sQuaternion attitude, previousAttitude;
  float acceleration[3];
  u32 rateRead;
  u32 logFlag;
  u32 mcOutPackType;
  bool loopBackTest;
  u64 lastTsOfInputMotion;
  bool initedWriteRinbBuffer;
  u32 glentStatus, controlStatus;
  u32 i2cReadLength;
  u8 i2cReadData[128];
  sRundelState latestRundel;
  u8 endpointsAttached;
  u16 lastGlentSequence;
  bool lastGlentWasReply;
  ringbufferInfo ringInfo[4];
};
