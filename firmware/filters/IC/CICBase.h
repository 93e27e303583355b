// The command face of a capture object: one proxy per capture command. A
// proxy packs its arguments into a command message, posts it to the capture
// object's task and, as a rule, waits for the acknowledgement; results and
// the command's status come back in the same message.
#pragma once

#include "lumo/CMultiFilter.h"

// Layout of a capture command inside sCIOObjectCmd::args.
enum : u32 {
  kCICArgChannel = 0,  // u64 absolute channel number
  kCICArgApply = 8,    // u8: 1 = next frame boundary, 0 = hold until a trigger
  kCICArgStatus = 12,  // u32: 0, or the failure the capture task answered
  kCICArgs = 16,       // the argument area
  kCICArgsMax = LUMO_MSG_CMD_ARGS_MAX - kCICArgs,
  kCICCmdBytesEmpty = 0x14,  // byte count of a command without arguments
};

// Status a capture command answers through its message.
enum eCICStatus : u32 {
  kCICStatusOk = 0,
  kCICStatusFailed = 1,      // refused: wrong state, bad arguments, not supported
  kCICStatusDropped = 2,     // no room to queue it
};

enum eCICCmdId : u32 {
  kCICCmdTrigger = 0,
  kCICCmdReset = 1,
  kCICCmdConfigurationSet = 4,
  kCICCmdCaptureStart = 7,
  kCICCmdStreamingStart = 8,
  kCICCmdCaptureStop = 9,
  kCICCmdStreamingModeSet = 16,
  kCICCmdStreamingModeGet = 17,
  kCICCmdManualExposureTimeSet = 18,
  kCICCmdManualFrameRateSet = 24,
  kCICCmdInitFrameRateSet = 88,
  kCICCmdCapturePrepare = 166,
  kCICCmdPostStreamingStart = 195,
  kCICCmdIdMax = 214,
};

class CICBase : public CMultiFilter {
 public:
  CICBase(char const* name, CObject* parent, int priority, unsigned long firstChannel,
          unsigned long channelCount, unsigned long poolCount, int cameraIndex);
  ~CICBase() override;

  virtual int Run() = 0;
  virtual int BindInput(unsigned long channel, unsigned long port, unsigned long index, CPipe* pipe);
  virtual int BindOutput(unsigned long channel, unsigned long port, unsigned long index, CPipe* pipe);
  virtual int BindBufferPool(unsigned long channel, unsigned long port, unsigned long index,
                             CBufferPool* pool);
  virtual int ChannelStart(unsigned long channel);
  virtual int ChannelStop(unsigned long channel, int timeout);
  virtual int SensorPowerStateSet(bool on);
  virtual int ChannelReset(unsigned long channel);
  int Start() override;
  int Stop() override;

  // Any capture command: id, channel, apply flag (negative: left unwritten),
  // argument bytes copied into the argument area and read back from it
  // (results), time-out as for Cmd. Returns the post result when the post
  // failed, else the status the capture task answered.
  int Command(u32 id, unsigned long channel, int flag, void* args, u32 argBytes, int timeout = -1);

  // The proxies.
  int Trigger(unsigned long channel);
  int Reset(unsigned long channel, bool apply);
  int ConfigurationSet(unsigned long channel, u32 index, bool apply);
  int CaptureStart(unsigned long channel);
  int StreamingStart(unsigned long channel);
  int CaptureStop(unsigned long channel, int timeout);
  int StreamingModeSet(unsigned long channel, u32 mode, bool apply);
  int StreamingModeGet(unsigned long channel, u8* mode, bool apply);
  int ManualExposureTimeSet(unsigned long channel, u32 exposure, bool apply);
  int ManualFrameRateSet(unsigned long channel, u16 rate, u32 mode, bool apply);
  int InitFrameRateSet(unsigned long channel, u32 rate);
  int CapturePrepare(unsigned long channel, u32 type, bool apply);
  int PostStreamingStart(unsigned long channel);

  u64 FirstChannel() const { return firstChannel; }
  bool SensorPowered() const { return sensorPowered != 0; }

 protected:
  // Fills the header, id, channel and flag of a message.
  void CmdHeaderFill(sCIOObjectCmd* m, u32 id, unsigned long channel, int flag, u32 argBytes);

  u64 firstChannel;
  int cameraIndex;
  u8 flag;
  u8 sensorPowered;
  u8 tornDown;
  sCIOObjectCmd postStreamingMessage;
};
