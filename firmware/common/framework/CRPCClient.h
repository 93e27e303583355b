// "RPCDaemon": the firmware's only sender on the "IO_T2H" host channel.
// Notifications, the power-control request, batches of trace records, host
// file access and remote procedure calls are records with the host command
// header, sent one at a time; each waits for the host's answer in the same
// record. Producers on any task post work to the client's input 0; the
// client's task does the sending.
#pragma once

#include <rtxcapi.h>

#include "lumo/CFilter.h"

class CChannelManager;
struct sIOProcessorChannel;

class CRPCClient : public CFilter {
 public:
  // A user request (144 bytes), passed by the caller.
  struct _sRPCUserRequestCmd {
    u8 asynchronous;  // 0: the caller waits on `semaphore`
    u8 pad0[7];
    u64 semaphore;
    u32 procedure;
    u32 argumentCount;  // 0-8
    struct {
      u32 address, size, flags;
    } arguments[8];
    void (*completion)(_sRPCUserRequestCmd* request, u32 result);
    u8 caller[16];
  };

  enum : u32 {
    kRecordFrameDoneTimeout = 0x0e00,
    kRecordFocusDriverInitFailed = 0x0e01,
    kRecordErrorNotification = 0x0e02,
    kRecordPowerControl = 0x0e03,
    kRecordTrace = 0x0e04,
    kRecordTraceGroup = 0x0e05,
    kRecordBackChannelRPC = 0x7000,
    kTraceRecords = 64,
    kTraceRecordSize = 48,
    kGroupRecordSize = 16 + kTraceRecords * kTraceRecordSize,  // 3,088
    kCallRecordSize = 196,
    kFileRecordSize = 208,
    kFileRecordOffset = 256,
    kCallBlockSize = 464,
    kAnswerTimeoutTicks = 500000,
    kPropertyPowerState = 0x1601,
    kPropertyTraceMask = 0x1602,
    kPropertyTraceFlush = 0x1603,
  };
  // Framework commands on input 0.
  enum : int32_t {
    kCmdPowerControl = 0,
    kCmdErrorNotification = 1,
    kCmdPropertyWrite = 2,
    kCmdPropertyRead = 3,
    kCmdTracePost = 4,
    kCmdControllerNotification = 8,
  };

  CRPCClient(char const* name, CObject* parent, int priority, CChannelManager* manager, unsigned long index,
             unsigned long unused);
  ~CRPCClient() override;

  using CObject::Info;
  int Info() const override;
  int DataProcessor(unsigned long pin, unsigned long size, void* data) override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args) override;
  int SignalProcessor(long semaphore) override;
  virtual int SendUserRequest(_sRPCUserRequestCmd* request);
  virtual int SendRegisterBankUpdate();

  int ErrorNotification(u32 code, u32 value, u32 channel);
  int ControllerNotification(u32 id, u32 channel);
  void TracePost2Host(u32 group, u32 traceClass, u32 a, u32 b, u32 c, u32 d);
  u32 FileRead(char const* name, u32 nameLength, void* buffer, u32 length, u32 word);
  u32 FileWrite(char const* name, u32 nameLength, void const* buffer, u32 length, bool flag);
  int Suspend();
  int PostCmdSynchronous(void* record, u32 length, u32* answerLength);
  // Property write / read through the client's task (waits for it).
  int PropertyWrite(u32 property, u32 value);
  int PropertyRead(u32 property, u32* value);

  void EnableSet(u32 value) { enabled = value; }
  u32 Enabled() const { return enabled; }
  u64 TraceMask() const { return traceMask; }
  u32 FlushPeriod() const { return flushPeriod; }
  u32 PowerState() const { return powerState; }

  static void Signal(void* semaphore);
  static CRPCClient* instance;

 protected:
  int PostCommand(int32_t id, u32 const* words, unsigned count, bool valid);
  int TraceSend(u32 index);
  int SimpleRecord(u32 id, u32 length, u32 const* words, unsigned count);
  void Property(bool write, u32 property, u32* value);
  u32 FileRequest(u32 procedure, char const* name, u32 nameLength, u32 w196, u32 w200, void* buffer, u32 length);

  u32 enabled;
  u64 traceMask;
  u32 powerState;
  u32 flushPeriod;
  CChannelManager* manager;
  unsigned long index;
  sIOProcessorChannel* channel;
  SEMA answerSema;
  SEMA requestSema;
  SEMA flushSema;
  CLKBLK* flushTimer;
  RESOURCE traceLock;
  RESOURCE requestLock;
  RESOURCE sendLock;
  u8* traceBuffers[2];
  u32 traceCount[2];
  u32 traceIndex;
  u8* callBlock;
  u8* groupBlock;
  CPipe* pipes[2];
  u32 sequence;
};
