// The camera power supply: one driver that switches the supply rails and
// shutdown lines of the four camera channels and their peripherals, keeps
// which rails are on and when each device was powered. Every switching
// command runs in posting order on the driver's task "PowerSupplyDrvTask",
// fed by the pipe "PMUCmdPipe"; synchronous callers wait for their reply.
#pragma once

#include <rtxcapi.h>

#include "bases/CDeviceDriver.h"
#include "lumo/lumoMsg.h"

class CPipe;

// A script step of the chip drivers: a chip register write (0, 1), a delay
// (17), a reset-pin (18) or clock-pin (19) write, a board GPIO (20), the end.
struct sConfigScript {
  u16 argument;
  u8 value;
  u8 command;
};
enum : u8 {
  kScriptWrite = 0,
  kScriptWrite1 = 1,
  kScriptDelay = 17,
  kScriptReset = 18,
  kScriptClock = 19,
  kScriptGpio = 20,
  kScriptEnd = 0xFF
};

struct sInitReg {
  u16 reg;
  u8 value;
};

typedef u32 ePowerRail;
typedef u32 ePowerOutputSrc;

class CPowerSupply : public CDeviceDriverPeripheral {
 public:
  using CObject::Info;
  enum : u32 {
    kChannels = 4,
    kRails = 5,
    kAllRails = 5,
    kReplySemaphores = 8,
    kTimeCodes = 32,
    kPipeDepth = 8,
    kPriority = 55,
    kStackSize = 1024,
    kSynchronous = 0x8000,
    kPowerChannelKey = 0x0D1AC000u,
  };
  enum : u32 {
    kCmdWait = 0,
    kCmdInit = 1,
    kCmdReset = 2,
    kCmdTurnOnPower = 3,
    kCmdTurnOnDevicePower = 4,
    kCmdTurnOffPower = 5,
    kCmdTurnOffDevicePower = 6,
    kCmdTurnOnAllRail = 7,
    kCmdTurnOffSelRail = 8,
    kCmdTurnOffAllRail = 9,
  };
  enum : u64 { kPinBlock = 0x2122A8000ull };
  enum : u32 { kRailListEnd = 0xAA55FFFFu, kRailTokenFirst = 0xAA550001u, kRailTokenLast = 0xAA55000Au };
  // The field of the rail record that each rail token fills, token by token.
  static constexpr u8 kRailField[10] = {8, 9, 0, 1, 2, 3, 4, 5, 6, 7};
  // The line a rail token names in a rail record (0xFFFF: absent).
  static u16 RailLineGet(sPowerRailInfo const& rails, u32 token) {
    return token >= kRailTokenFirst && token <= kRailTokenLast ? rails.gpio[kRailField[token - kRailTokenFirst]]
                                                               : u16(0xFFFF);
  }

  CPowerSupply(char const* name, CObject* parent);
  ~CPowerSupply() override;
  int Info() const override;
  int Reset() override;

  virtual void sendInit(u32 count, sInitReg const* table);
  virtual void readInit(u32 count, u16 const* table);
  virtual void sendScript(u32 count, sConfigScript const* script);
  virtual void deinit() {}
  virtual u32 setCameraEnable(u32 bits, bool on);
  virtual void CmdInit(bool full);
  virtual int Cmd(lumoMsg* message, int timeout);
  virtual u32 CmdTurnOnPower(u64 channel, ePowerRail rail);
  virtual u32 CmdTurnOffPower(u64 channel, ePowerRail rail);
  virtual void CmdTurnOnAllRail();
  virtual void CmdTurnOffAllRail();
  virtual void CmdTurnOffSelRail(u32 mask, u64 count);
  virtual u32 CmdTurnOnDevicePower(u32 bits);
  virtual u32 CmdTurnOffDevicePower(u32 bits) = 0;
  virtual u32 ConvertPowerRailBitfields(u64 channel, ePowerRail rail) = 0;
  virtual int Run();
  virtual int WaitHWReady();
  virtual int WaitTaskReady();
  virtual int RegisterDevice(CDeviceDriverPeripheral* device, u32 channel, ePowerRail rail);
  virtual int TurnOnAllRail();
  virtual int TurnOffAllRail();
  virtual int TurnOffSelRail(u32 mask, u64 count);
  virtual int TurnOnPower(u64 channel, ePowerRail rail);
  virtual int TurnOffPower(u64 channel, ePowerRail rail);
  virtual int TurnOnDevicePower(u32 bits);
  virtual int TurnOffDevicePower(u32 bits);
  virtual bool IsPowerOn(u64 channel, ePowerRail rail);
  virtual int MeasurementsReadGet(void* record);
  virtual u64 GetPowerOnTimeCode(u32 index);
  virtual int Init();
  virtual int GetState();
  virtual int GetBoardInfo(unsigned int* platformID, unsigned int* revision);
  virtual int MiscOutputSet(ePowerOutputSrc source, float level, int value, u64 select);
  virtual int MiscOutputParamGet();
  virtual int ManualConversionRead(u16 channel, u16 flag);
  virtual int GetPowerRail(u32 channel, u32 selector, u32 const** tokens);
  virtual int PowerRailMapping(u32 const* tokens, sPowerRailInfo* info);
  virtual int Reserved() { return 0; }
  virtual int ForceTurnOnPowerRail(bool on, u32 const* tokens);
  // The projector's supply as the power supply reads it: non-zero with the
  // value on success. The base has nothing to measure it with and refuses;
  // the power-management chip's driver measures it with its ADC.
  virtual int ProjectorQuery(i32* value);

  // Pin writes in the ISP pin-control block (only while the configurator exists).
  void ResetPinSet(u32 channel, u32 value);
  void ClockPinSet(u32 channel, u32 value);
  u32 ResetPinGet(u32 channel) const;
  u32 ClockPinGet(u32 channel) const;
  u32 CameraPowerBitsGet() const { return cameraPowerBitEnable; }
  // Replies handed out and refused since start (for diagnostics).
  u32 ReplyRefusedGet() const { return replyRefused; }

  static CPowerSupply* instance;

 protected:
  static void Task();
  void Handle(lumoMsg const& m);
  int Post(u32 id, u32 size, u64 first, u64 second, bool synchronous);
  u64 PowerChannelGet(u64 channel) const;
  void TimeCodesSet(u32 bits, u64 value, u32 mask = 0x3F);
  static double Seconds();
  void Delay(u32 ms);

  CPipe* pipe;
  TASK task;
  SEMA reply[kReplySemaphores];
  SEMA ready;
  u64 powerOnTime[kTimeCodes];
  u32 cameraPowerBitEnable;
  u32 spare[2];
  u8 rails[kChannels][kRails];
  CDeviceDriverPeripheral* devices[kChannels][kRails];
  RESOURCE replyLock;
  u8 replyBusy[kReplySemaphores];
  u32 replyRefused;
  u32 signalsTaken;
  bool driverReady;
};
