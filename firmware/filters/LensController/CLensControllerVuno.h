// The lens controller shared by the four camera channels. `CLensController`
// is its command face: every operation packs a lens-control (LC) command and
// posts it to the filter's own mailbox, so all lens work runs on the one
// filter task. `CLensControllerVuno` owns that task, the 1 kHz control timer,
// the sensor-interface interrupts of the started channels and per channel the
// lens control driver. Inputs per channel: 0 frames from image capture, 1
// motion samples, 2 unused, 3 focus control.
#pragma once

#include "filters/LensController/LensCtrlCmd.h"
#include "filters/LensController/LensCtrlEndStopCmd.h"
#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

class CLensCtrlAfDrv;
class CLensCtrlDrv;
class CISPTimer;

// The parameters of the actuators' dynamic supply voltage (ohms and volts).
struct sLCDynamicVoltageParams {
  float coil[2][3];      // coil resistance of channels 0 and 1, coils 1 to 3
  float series[2][5];    // series resistances of channels 0 and 1
  float shared;          // resistance common to both channels
  float lower[2], upper[2], drop[2];
};

class CLensController : public CMultiFilter {
 public:
  enum : u32 { kInputs = 4, kChannels = 4 };
  enum : u32 { kInputFrame = 0, kInputMotion = 1, kInputFocusControl = 3 };
  CLensController(char const* name, CObject* parent, int priority, u64 reserved, u32 channels);
  ~CLensController() override;

  // Waiting command: lock, post, wait for the filter's acknowledgement.
  int Cmd(sCIOObjectCmd* cmd, int timeout) override;
  using CIOObject::Cmd;

  // LC 1: the channel's focus actuator, stabilisation actuator, sensor and
  // image capture's focus state machine (any but the focus may be null).
  virtual int SetupLensDeviceByChannel(unsigned long channel, void* focus, void* stabilisation, void* sensor,
                                       void* context);
  virtual int NVMDataExchange();
  // The controller's own tear-down of its lens drivers (not the framework's).
  virtual int TearDown();
  virtual int Suspend(unsigned long channel);  // LC 68
  virtual int ChannelPrepareToStop(unsigned long channel);  // LC 59
  virtual int ApsMotionProcessStart(unsigned long channel, bool on);  // LC 60
  virtual int OisMotionProcessStart(unsigned long channel, bool on);  // LC 61
  // The channel's stabilisation filter and lens driver (null: none).
  virtual CObject* StabilisationFilterGet(unsigned long channel) const;
  virtual CObject* LensDriverGet(unsigned long channel) const;
  // The channel's focus move driver (null: image capture moves the focus).
  CLensCtrlAfDrv* FocusMoveDriverGet(unsigned long channel) const;

  int PropertyWrite(unsigned long channel, u32 property, u32 value);
  int PropertyRead(unsigned long channel, u32 property, u32* value);
  int LensTemperatureGet(unsigned long channel, i32* hundredths);
  int ApsRunModeSet(unsigned long channel, u32 mode);
  int ApsRunModeGet(unsigned long channel, u32* mode);
  int ApsRunModeInUseGet(unsigned long channel, u32* mode);
  int ApsPositionSet(unsigned long channel, i32 target);
  int ApsPositionGet(unsigned long channel, sLCApsPosition* position);
  int ApsActuatorSet(unsigned long channel, i16 drive);
  int ApsActuatorGet(unsigned long channel, i16* drive);
  // The focus loop's offset correction: parameter record, start-up
  // statistics (copied to the caller's buffer) and the scheme.
  int ApsOffsetEstCalibrationSet(unsigned long channel, sLCApsOffsetEstCal const* cal);
  int ApsOffsetEstCalibrationGet(unsigned long channel, sLCApsOffsetEstCal* cal);
  int ApsStartupCalibrationGet(unsigned long channel, sLCApsStartupCalStats* stats);
  int ApsFieldCalibration(unsigned long channel, sLCApsFieldCalibration* record);           // LC 39
  int ApsFieldCalibrationSet(unsigned long channel, sLCApsFieldCalibration const* record);  // LC 40
  int SphEndStopCalibration(unsigned long channel, sLCSphEndStopCalibration* record);           // LC 55
  int SphEndStopCalibrationSet(unsigned long channel, sLCSphEndStopCalibration const* record);  // LC 56
  int SphIdentCalibration(unsigned long channel, sLCSphIdentCalibration* record);           // LC 49
  int SphIdentCalibrationSet(unsigned long channel, sLCSphIdentCalibration const* record);  // LC 50
  int AfIdentCalibration(unsigned long channel, sLCAfIdentCalibration* record);             // LC 51
  int AfIdentCalibrationSet(unsigned long channel, sLCAfIdentCalibration const* record);    // LC 52
  int ApsSphIntrCalibration(unsigned long channel, sLCApsSphIntrCalibration* record);           // LC 53
  int ApsSphIntrCalibrationSet(unsigned long channel, sLCApsSphIntrCalibration const* record);  // LC 54
  int ApsOffsetCorrectionSchemeSet(unsigned long channel, u32 scheme);
  int PWMModeSet(unsigned long channel, i8 af, i8 ois);
  // The stabilisation loop's commands (LC 10-21).
  int OisRunModeSet(unsigned long channel, u32 mode);
  int OisRunModeGet(unsigned long channel, u32* mode);
  int OisPositionSet(unsigned long channel, i32 x, i32 y);
  int OisPositionGet(unsigned long channel, sLCOisPosition* position);
  int OisActuatorSet(unsigned long channel, i16 x, i16 y);
  int OisActuatorGet(unsigned long channel, i16* x, i16* y);
  int OisBoostModeSet(unsigned long channel, u32 mode);
  int OisBoostModeGet(unsigned long channel, u32* mode);
  int OisAFEOn(unsigned long channel, bool on);
  int ApsAFEOn(unsigned long channel, bool on);                    // LC 31
  int ApsDistanceSet(unsigned long channel, i32 distance);          // LC 32
  // The last tick's object distance and optical focus position.
  int ApsDistanceGet(unsigned long channel, i32 words[2]);          // LC 33
  int ApsGetEFL(unsigned long channel, u32* efl);                    // LC 34
  int ApsFocusOffsetOverwrite(unsigned long channel, i32 offset, bool relative);  // LC 35
  int ApsRawOffset(unsigned long channel, i16 w, i16 e, i16 temperature, i16 unused, i16 drive, i32 oisX,
                   i32 oisY);  // LC 37
  int APSClampingModeSet(unsigned long channel, u32 mode);   // LC 41
  int APSClampingModeGet(unsigned long channel, u32* mode);  // LC 42
  int AFSearchLimitsSet(unsigned long channel, u32 low, u32 high);  // LC 38
  int OisTemperatureGet(unsigned long channel, i16* temperature);
  int OisEndstopGet(unsigned long channel, u32 words[4]);
  int OisActivePreviewLimit(unsigned long channel, u32 limit);
  int PflDacFitGet(unsigned long channel, sLCPflDacGet* fit);
  int EnableAFRingingControlSet(unsigned long channel, u8 on);
  int EnableAFRingingControlGet(unsigned long channel, u8* on);
  int Recover(unsigned long channel);  // LC 66
  int FocusPositionSet(unsigned long channel, u32 position, u16 step);
  int FocusGravityZOverride(unsigned long channel, u8 enable, i16 z);
  // LC 62, not waited for: the channel's own message carries the latest move.
  int MoveToPosition(unsigned long channel, u16 position);
  int MoveToPosition(unsigned long channel, u16 position, u16 step);
  // Any LC command by id with a record that starts with its head.
  int Post(u32 id, void* record, u32 size);
  // Posts record type R for the channel with its `cal` field holding the
  // caller's record (a copy of it, or its address where the field is a
  // pointer); refused (-1) without a record.
  template <class R, class T>
  int PostCal(u32 id, unsigned long channel, T* record);

  // Switches a lens-metadata field of the channel's lens driver on or off
  // (called directly, not a command).
  int HostMetaDataEnable(unsigned long channel, u32 field, bool on);
  // Image capture's stabilisation interrupt of the channel (0: none),
  // raised when a mode switch it posted has run its course (called
  // directly, not a command); -1 for a channel out of range.
  int OisInterruptAttach(unsigned long channel, long semaphore);
  long OisInterruptGet(unsigned long channel) const { return channel < kChannels ? oisInterrupt[channel] : 0; }
  virtual int ApsReCalSet(unsigned long channel, void const* data, u32 size);  // LC 36
  virtual int DynamicVoltageEnable(u8 enable);                                 // LC 47
  virtual int DynamicVoltageMarginSet(i16 margin);                             // LC 48

  u16 StartedCountGet() const { return startedCount; }
  bool ChannelStartedGet(unsigned long ch) const { return ch < kChannels && channelStarted[ch] != 0; }
  u8 DynamicVoltageEnableGet() const { return dvEnable; }
  float DynamicVoltageMarginGet() const { return dvMargin; }
  u32 DynamicVoltageCodeGet() const { return dvLastCode; }

 protected:
  long cmdLock;
  CObject* stabilisationFilter[kChannels];
  CLensCtrlDrv* lensDriver[kChannels];
  CLensCtrlAfDrv* afDriver[kChannels];
  sLCCmdMoveToPosition moveRecord[kChannels];
  sCIOObjectCmd moveCmd[kChannels];
  volatile u8 movePending[kChannels];  // the channel's move message is queued
  u8 channelStarted[kChannels], apsMotion[kChannels], oisMotion[kChannels];
  long oisInterrupt[kChannels];
  u16 startedCount;
  u8 dvEnable;
  float dvMargin;
  u32 dvLastCode;
};

class CLensControllerVuno : public CLensController {
 public:
  enum : u32 { kRoles = 6, kSemaphores = kChannels * kRoles + 1, kStack = 4608, kRate = 1000 };
  enum : u32 { kRoleReadDone = 0, kRoleRVSync = 1, kRoleFVSync = 2, kRoleModeSwitch = 3, kRoleFocusEvent = 4,
               kRolePrepareToStop = 5 };
  CLensControllerVuno(char const* name, CObject* parent, int priority, u64 reserved, u32 channels);
  ~CLensControllerVuno() override;

  int SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) override;
  int ChannelStarted(unsigned long channel) override;
  int ChannelStopped(unsigned long channel) override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  int DataProcessor(unsigned long pin, unsigned long size, void* data) override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args) override;
  int SignalProcessor(long semaphore) override;
  int TearDown() override;
  int NVMDataExchange() override;

  virtual int InterruptsRegister(unsigned long channel);
  virtual int InterruptsUnregister(unsigned long channel);
  virtual int LensCtrlStart(u32 rateHz);
  virtual int LensCtrlStop();
  virtual void CommonInit();
  virtual void DynamicVoltage(u64 currents0, u64 currents1, float temperature, float margin, u64 time);

  // The supply code for the coil currents (three signed 16-bit currents per
  // channel, 0.15/1024 A each) at a temperature with a margin in volts.
  static u32 DynamicVoltageCode(sLCDynamicVoltageParams const& p, u64 currents0, u64 currents1, float temperature,
                                float margin);
  static sLCDynamicVoltageParams const* DynamicVoltageParams(u32 platform);

  u32 RateGet() const { return timerRate; }
  u64 TicksGet() const { return tickCount; }
  u32 RVSyncCountGet(unsigned long ch) const { return ch < kChannels ? rvsyncCount[ch] : 0; }
  u8 InVBlankGet(unsigned long ch) const { return ch < kChannels ? inVBlank[ch] : 0; }
  CISPTimer* TimerGet() const { return timer; }

 private:
  static void TimerCallBack(unsigned long calls, void* self);
  static int SensorInterfaceISR(void* self, u32 status, u32 source);
  int CmdRun(unsigned long id, void* args);
  int CmdChannel(u32 id, CLensCtrlDrv* d, unsigned long ch, void* args);
  void PropertyCmd(CLensCtrlDrv* d, sLCCmdProperty* r, bool write);
  int FieldCalibrationCmd(CLensCtrlDrv* d, unsigned long ch, sLCApsFieldCalibration* record);
  int SphEndStopCalibrationCmd(CLensCtrlDrv* d, sLCSphEndStopCalibration* record);
  int AfIdentCalibrationCmd(CLensCtrlDrv* d, sLCAfIdentCalibration* record);
  int SphIdentCalibrationCmd(CLensCtrlDrv* d, sLCSphIdentCalibration* record);
  int ApsSphIntrCalibrationCmd(CLensCtrlDrv* d, sLCApsSphIntrCalibration* record);
  // The device rail around a plant calibration's measurement.
  template <typename Record, typename Measure>
  int PlantCalibrationRun(Record* record, Measure measure);
  // PlantCalibrationRun for a calibration of the stabiliser, which also needs
  // a focus actuator with position sensing.
  template <typename Record, typename Measure>
  int StageCalibrationRun(CLensCtrlDrv* d, char const* fn, Record* record, Measure measure);

  CISPTimer* timer;
  u32 timerRate;
  long semas[kSemaphores];
  u32 irqHandle[kChannels];
  u64 fvsyncTime[kChannels], rvsyncTime[kChannels];
  u32 rvsyncCount[kChannels];
  volatile u8 inVBlank[kChannels];
  u64 tickCount;
  sLCDynamicVoltageParams dvParams;
  u8 dvParamsValid;
};
