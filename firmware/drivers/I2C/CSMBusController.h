// One I2C master of the ISP. Synchronous transfers wait for their end and are
// retried; queued writes are collected and fired together by Trigger, which
// refuses the whole batch when it does not fit the transmit FIFO or the time
// left in the vertical blank. A task per controller completes the transfers
// the interrupt handler reports.
#pragma once

#include <rtxcapi.h>

#include "bases/CIOController.h"

// Bus speed and timing words of one bus, from the platform tables.
struct sSMBSetupRegs {
  u32 speed;
  u32 timing38;
  u32 timing30;
  u32 timing2C;
};

// What a frame-timed batch updates (the vertical-blank margin depends on it).
enum eDeviceI2CUpdateType : u32 {
  kDeviceI2CUpdateSensor = 0,  // any other sensor write
  kDeviceI2CUpdateExposure = 1,
  kDeviceI2CUpdateFrameLength = 2,
  kDeviceI2CUpdateAnalogGain = 3,
  kDeviceI2CUpdateExposureFrameLength = 4,
  kDeviceI2CUpdateDigitalGain = 5,
  // The kind a capture-side margin check asks about for a whole timed group.
  kDeviceI2CUpdateSensorTimed = kDeviceI2CUpdateExposure,
};

struct sSMBRequest {
  u64 timeCode;
  u16 number;
  u16 kind;  // 1 read, 2 write
  u16 address;
  union {
    u8 const* bytes;
    u32 value;
  } subAddress;
  u64 subLength;
  union {
    u8* buffer;
    u8 const* bytes;
    u32 value;
  } data;
  u64 dataLength;
  SEMA completion;
  u8 synchronous;
  u8 packed;
};

typedef u32 (*SMBVBlankMarginFn)(void* context, eDeviceI2CUpdateType type);

class CSMBusController : public CIOController {
 public:
  using CObject::Info;
  enum : u32 {
    kRequests = 32,
    kDefaultTimeout = 100,
    kForever = 0x7FFFFFFF,
    kRetries = 5,
    kMaxRead = 127,
    kFifoRoom = 120,
    kDebugKey = 0x12C0,
    kStackSize = 2048,
  };
  enum : u16 { kRead = 1, kWrite = 2 };
  // Register offsets and bits of the master.
  enum : u64 {
    kTx = 0x00,
    kRx = 0x04,
    kFifoStatus = 0x08,
    kXferStatus = 0x0C,
    kCommand = 0x10,
    kIntStatus = 0x14,
    kIntEnable = 0x18,
    kControl = 0x1C,
    kTiming2C = 0x2C,
    kTiming30 = 0x30,
    kTiming34 = 0x34,
    kTiming38 = 0x38,
    kTiming3C = 0x3C,
  };
  enum : u32 {
    kStart = 0x100,
    kStop = 0x200,
    kReadCmd = 0x600,
    kMasterReset = 0x700,
    kSample = 0x80000000u,
    kSdaHigh = 1u << 3,
    kSclHigh = 1u << 4,
    kMTF = 0x20000,
    kMRNE = 0x80000,
    kNACK = 0x200000,
    kMTO = 0x800000,
    kJam = 0x1000000,
    kXferEnd = 0x8000000,
    kErrors = 0xA20000,
    kEnabled = 0x8A20000,
  };

  CSMBusController(char const* name, CObject* parent, void* registerBase, u32 line, u32 priority);
  ~CSMBusController() override;

  int Info() const override;
  int SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) override;
  int Reset() override;
  int Standby(bool enter) override;

  int Read(u16 address, u8 const* subAddress, u64 subLength, u8* buffer, u64 length, u32 timeout) override;
  int Write(u16 address, u8 const* subAddress, u64 subLength, u8 const* data, u64 length, u32 timeout) override;
  int Write(u16 address, u16 reg, u8 value, u32 timeout) override;
  int Write(u16 address, u16 reg, u16 value, u32 timeout) override;
  int Write(u16 address, u16 reg, u32 value, u32 timeout) override;
  virtual int ReadAsync(u16 address, u8 const* subAddress, u64 subLength, u8* buffer, u64 length, SEMA sema,
                        u32 timeout);
  virtual int ReadAlt(u16 address, u8 const* subAddress, u64 subLength, u8* buffer, u64 length, u32 extra, u32 timeout);
  virtual int WriteAlt(u16 address, u8 const* subAddress, u64 subLength, u8 const* data, u64 length, u32 extra,
                       u32 timeout);
  // One register byte and one value byte, not waiting for the acknowledgement.
  virtual int WriteNoAck(u8 address, u8 reg, u8 value, u32 timeout);
  virtual int EnqueueWrite(u16 address, u8 const* subAddress, u64 subLength, u8 const* data, u64 length, u32 timeout);
  virtual int EnqueueQuickWrite(u16 address, u32 subAddress, u64 subLength, u32 data, u64 length, u32 timeout);
  virtual int Trigger(bool checkTime, eDeviceI2CUpdateType type, SEMA sema);
  virtual int Wait(u32 ignored, u32 limit);
  virtual void RegisterVBlankMargin(SMBVBlankMarginFn fn, void* context);
  virtual u8 SmbHwOK();
  virtual void SetSMBRegisters(u32 index, bool flag);
  virtual void SetOutputClockFrequency(u32 hz);
  virtual int IsDummy();

  // Loads a register map already fetched from the platform tables.
  void SetSMBRegisters(sSMBSetupRegs const& map, bool platform174);

  u32 BusSpeedGet() const { return busSpeed; }
  u32 ClockDividerGet() const { return clockDivider; }
  u32 RequestQueueCount() const { return requestCount; }
  u32 TriggerQueueCount() const { return triggerCount; }
  u32 PoolFree() const { return poolFree; }
  u16 ErrorsDetectedGet() const { return errorsDetected; }
  // Requests handed to the master so far, and whether every one of the
  // first `issued` has ended (completed, failed or given up). Requests end
  // in the order they were handed over, so the count read just after a
  // request was queued tells later when that request is over.
  u32 RequestsIssuedGet() const { return requestsIssued; }
  bool RequestsEndedUpTo(u32 issued) const { return i32(requestsEnded - issued) >= 0; }
  // How long (ns) what the master still has to send takes at the bus
  // speed: the transmit FIFO's words and the one on the wire, nine bit times
  // each (0 on the dummy controller). A write just triggered has reached its
  // chip about this long after.
  u64 TransmitBacklogNs();

 protected:
  // No kernel objects, no task (the dummy controller).
  CSMBusController(char const* name, CObject* parent);

  static void Task();
  static int InterruptHandler(void* self);
  u32 Reg(u64 offset) const;
  void RegSet(u64 offset, u32 value) const;
  sSMBRequest* Take();
  void Give(sSMBRequest* r);
  int Enqueue(u16 kind, u16 address, u8 const* sub, u32 subValue, u64 subLength, u8* buffer, u8 const* data,
              u32 dataValue, u64 dataLength, bool synchronous, bool packed);
  void PushRequest(sSMBRequest* r);
  sSMBRequest* PopRequest();
  void DiscardRequests(char const* tag);
  void Complete(sSMBRequest* r);
  bool CompleteEnded();
  void OnTransferEnd();
  void OnError();
  void AfterTimeout();
  bool BusTimedOut(char const* what, u16 address);
  int WaitFor(u32 timeout);
  void QueueLock() const;
  void QueueUnlock() const;
  void BusLock() const;
  void BusUnlock() const;
  u32 Pins();
  static u32 Ticks(u32 timeout);
  double Seconds() const;

  u32 line;
  u32 isrHandle;
  SEMA xferSema, errorSema, jamSema;
  TASK task;
  RESOURCE busLock, queueLock;
  u32 savedStatus, savedXferStatus, errorStatus;
  u8 drain[256];
  volatile u32 completionStatus;
  SEMA syncSema;
  volatile u32 xferEndCount;
  u32 processedCount;
  u32 clockDivider;
  u32 busSpeed;
  sSMBRequest pool[kRequests];
  sSMBRequest* freeList[kRequests];
  u32 poolFree;
  sSMBRequest* requestQueue[kRequests];
  u32 requestHead, requestCount;
  u32 requestsIssued = 0, requestsEnded = 0;  // wrap
  sSMBRequest* triggerQueue[kRequests];
  u32 triggerHead, triggerCount;
  u8 hardwareOK;
  volatile u8 errorPending;
  u16 errorsDetected;
  u64 dumpAddresses;
  sSMBSetupRegs registerMap;
  SMBVBlankMarginFn marginFn;
  void* marginContext;
  u32 signals;
  bool lastHandledSynchronous;
};

class CSMBusControllerDummy : public CSMBusController {
 public:
  using CObject::Info;
  CSMBusControllerDummy(char const* name, CObject* parent, void* registerBase, u32 line, u32 priority);
  ~CSMBusControllerDummy() override {}
  int Info() const override { return 0; }
  int Read(u16, u8 const*, u64, u8* buffer, u64 length, u32) override;
  int Write(u16, u8 const*, u64, u8 const*, u64, u32) override { return 0; }
  int Write(u16, u16, u8, u32) override { return 0; }
  int Write(u16, u16, u16, u32) override { return 0; }
  int Write(u16, u16, u32, u32) override { return 0; }
  int ReadAsync(u16, u8 const*, u64, u8* buffer, u64 length, SEMA, u32) override;
  int ReadAlt(u16, u8 const*, u64, u8* buffer, u64 length, u32, u32) override;
  int WriteAlt(u16, u8 const*, u64, u8 const*, u64, u32, u32) override { return 0; }
  int WriteNoAck(u8, u8, u8, u32) override { return 0; }
  int EnqueueWrite(u16, u8 const*, u64, u8 const*, u64, u32) override { return 0; }
  int EnqueueQuickWrite(u16, u32, u64, u32, u64, u32) override { return 0; }
  int Trigger(bool, eDeviceI2CUpdateType, SEMA) override { return 0; }
  int Wait(u32, u32) override { return 0; }
  void RegisterVBlankMargin(SMBVBlankMarginFn, void*) override {}
  u8 SmbHwOK() override { return 1; }
  void SetSMBRegisters(u32, bool) override {}
  void SetOutputClockFrequency(u32) override {}
  int IsDummy() override { return 1; }
  int Reset() override { return 0; }
  int Standby(bool enter) override {
    powerState = enter ? 1 : 2;
    return 0;
  }
};
