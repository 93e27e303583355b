// Per-channel lens control driver: the core that holds the channel's focus
// (absolute position sensing, APS) and stabilisation loops together. It
// chooses at construction which actuator read a control tick starts, runs the
// tick's work in a fixed order once the read is in, handles vertical syncs,
// frames and focus moves, and enters and leaves thermal-shutdown (TSD) safe
// mode. Everything runs on the lens controller's task.
#pragma once

#include "drivers/LensCtrlDrv/ApsStabilityMonitor.h"
#include "drivers/LensCtrlDrv/COisModelDrv.h"
#include "drivers/LensCtrlDrv/OisLoopMath.h"
#include "drivers/NVMParser/NVMCalData.h"
#include "filters/LensController/LensCtrlCmd.h"
#include "lumo/CFSM.h"
#include "lumo/CObject.h"
#include "rtxcapi.h"

class CAutoFocusDevice;
class DegradedOISMode;
struct sMotionDataMeta;
struct sLCSphEndStopCalibration;
class COisDevice;
class CImageSensor;
class CApsModelDrv;

class CLensCtrlDrv : public CObject {
 public:
  // Per-tick action, fixed at construction by the actuators' capabilities.
  enum eTickMode : u32 {
    kTickNone = 0,       // no APS, no stabilisation
    kTickOis = 1,        // stabilisation actuator without APS
    kTickAps = 2,        // focus actuator with APS, no stabilisation actuator
    kTickApsOis = 3,     // stabilisation actuator that also reports APS
    kTickOpenLoop = 4,   // gravity-compensated open loop: no read, signal only
  };
  enum : u32 { kReadPending = 1, kReadConsumed = 2 };
  enum : u32 { kOisModeOff = 4 };
  // The focus loop's status word: why closed loop is not (yet) trusted.
  enum : u32 {
    kApsStatusSaturationReading = 0x2,
    kApsStatusTimeout = 0x4,
    kApsStatusTimeoutMotion = 0x8,
    kApsStatusConvergedOnce = 0x10,
    kApsStatusOffsetTooLarge = 0x20,
    kApsStatusNotBegun = 0x80,
    kApsStatusForcedBackup = 0x100,
    kApsStatusSensorStuck = 0x200,
    kApsStatusSafeMode = 0x400,
  };

  CLensCtrlDrv(char const* name, CObject* parent, CAutoFocusDevice* focus, COisDevice* stabilisation,
               CImageSensor* sensor, void* focusFsm, long readDone, long modeSwitch, u32 channel);
  ~CLensCtrlDrv() override;

  int SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) override;
  virtual int I2CEventApsOnly();
  virtual int I2CEventApsOis();
  virtual int TimerEvent();
  virtual int I2CEvent();
  virtual int PropertyAccess(u32 property, u32 value, bool write);

  // Whole copies of the module's focus and stabiliser calibration.
  virtual int APSCalibrationDataSet(sApsCalData const* data);
  virtual int OisCalibrationDataSet(sOisCalData const* data);
  virtual int Start(bool warm = false);
  virtual int Stop();
  int Suspend();
  int RecoverFromSafeMode();
  void ProcessFVSync();
  void ProcessRVSync();
  void TemperatureReadout();
  void NewFrame(void* meta);

  // Host metadata: the per-tick focus sample logs, the per-frame statistics
  // and lens words, handed over into each frame's host record.
  enum : u32 {
    kApsLogCapacity = 510,
    kApsSampleSize = 120,
    kApsSectionSize = 61208,
    kApsStatusOffset = 61204,
    kApsReducedSampleSize = 12,
    kApsReducedSectionSize = 6124,
    kApsStatsSize = 40,
    kLensWordsSize = 760,
    // Section 0's stabilisation status word: bits 1-3, and the
    // stabiliser's own bit 4.
    kOisStatusAtStop = 0x2,
    kOisStatusSaturated = 0x4,
    kOisStatusManualDrive = 0x8,
    kOisStatusGravityHold = 0x10,
    kSafeModeByte = 3392,
    kOisSampleSize = 80,
    kOisSectionSize = 54888,
    kOisSamplesOffset = 8,
  };
  void EnableOisMetaData(bool on) { metaEnable[0] = on ? 1 : 0; }
  void EnableApsMetaData(bool on) { metaEnable[1] = on ? 1 : 0; }
  void EnableApsReducedMetaData(bool on) { metaEnable[2] = on ? 1 : 0; }
  void EnableStatsMetaData(bool on) { metaEnable[3] = on ? 1 : 0; }
  // The frame's internal record (`size` bytes): the driver's share of it,
  // from the words the last FVSYNC latched. 1 for a null or short record,
  // else 0.
  int UpdateInternalMetaData(void* meta, u32 size);
  // The host record is `size` bytes; sections are reached through its own
  // offsets, checked against that size. 1 for a null record, else 0.
  int UpdateHostMetaData(void* host, u32 size, u64 frameTime);
  int CopyHostMetaData(void* dst, u32 dstSize, void const* src, u32 srcSize);
  u16 ApsLogCountGet() const;
  // Moves the samples of a time-ordered log (a section's layout: u16
  // version, u16 count, records from byte 4 that start with a u64 time code)
  // with a time code up to t into `section`, and the rest to the log's
  // front. Returns the count delivered; a log whose first sample is newer
  // than t is left whole and the section's count unwritten.
  static u32 LogHandOver(u8* log, u8* section, u32 recordSize, u64 t);

  // The focus test script: a host text of setpoints and disturbances, one
  // entry replayed per control tick; started, stopped and cleaned through
  // property 1840. Results: 0, -5 bad parameters, -2 running, -1 no memory.
  enum : u32 { kScriptFields = 8 };
  int CmdAFTestScriptSet(u32 channel, u32 size, u32 address, bool append);
  // Parses one line into up to maxFields numbers (floats for base 10, ints
  // for base 0); returns the fields that were followed by a space.
  static int ParseScriptCmd(char* line, void* fields, int maxFields, int base);
  void RunAFTestScript(void*);
  u32 ScriptCountGet() const { return scriptCount; }
  u32 ScriptRunningGet() const { return scriptRunning; }
  u32 ScriptIndexGet() const { return scriptIndex; }
  i32 const* ScriptEntryGet(u32 i) const { return scriptTable != nullptr && i < scriptCount ? scriptTable + i * kScriptFields : nullptr; }
  // LC 62: a logical position (0 to 255). In the closed-loop and open-loop
  // backup modes it becomes the loop's targets across the focus range; in
  // mode 9 the velocity open loop's; otherwise an open-loop move.
  void MoveToPosition(sLCCmdMoveToPosition const* record);
  // Closed-loop moves take their position through the actuator's
  // closed-to-open-loop mapping first.
  void EnableCLToOLFocusPosMapping(bool on) { clToOlMapping = on ? 1 : 0; }
  // The hardware inner loop of an actuator that has one: a state machine
  // (made only for such an actuator) enables the loop, closes it once the
  // actuator reports it settled, and opens and disables it again.
  enum : int {
    kIlStopped = 0,         // stopped, loop disabled
    kIlStoppedEnable = 1,   // stopped, enable pending
    kIlRunningOpen = 16,    // running, loop disabled
    kIlRunningClosed = 17,  // running, loop closed
    kIlRunningEnabled = 18, // running, loop enabled but not closed
  };
  enum : int { kIlEventStop = 0, kIlEventStart = 1, kIlEventEnable = 2, kIlEventClose = 3, kIlEventDisable = 4 };
  static sCFSMElem const m_apsInnerLoopFSMDefinition[];
  // The machine's actions (context: the driver); 0 done, -1 when the
  // actuator refused, which keeps the machine in its state.
  static int ApsInnerLoopEnable(void* context);
  static int ApsInnerLoopDisable(void* context);
  static int ApsInnerLoopClose(void* context);
  // Posts disable, or enable unless a backup is forced; 0 when queued or
  // without a machine, -1 when the machine's queue is full.
  int ApsInnerLoopSet(bool enable);
  // Once per tick while the loop is enabled but not closed: every 20 ticks
  // (at once when forced) asks the actuator whether the loop has settled,
  // and if so sets its gain and closes it.
  void ApsInnerLoopCheckSettle(bool force);
  void* ApsInnerLoopFsmGet() const { return apsInnerLoopFsm; }
  float ApsInnerLoopGainGet() const { return ilGain; }
  u32 ApsInnerLoopSettleCountGet() const { return ilSettle; }
  // The hardware inner loop's gain (Q8) for a new target, applied only while
  // the loop is closed and when it differs by more than 0.2 from the gain in
  // force.
  void ApsILGainSet(u32 gainQ8);
  // The host's override: kept (Q8) for the gains that follow and applied at
  // once as given.
  void ApsILGainSetManual(u32 gain);
  // The model driver's control architecture (observer and feed-forward
  // paths) for the controller selected now and those selected later.
  void ApsControlArchSet(u32 arch);
  // The host's optical offset, handed to the actuator as a signed integer.
  void ApsOpticalOffsetSetManual(u32 value);
  // Host verbosity: the focus loop's (setting it prints the model driver and
  // the actuator), the calibrations' (the backup fall-back's line) and the
  // stability monitor's word (the estimator's applications).
  void ApsVerboseFlag(bool on);
  u8 ApsVerboseGet() const { return apsVerbose; }
  void ApsCalVerboseSet(bool on) { calVerbose = on ? 1 : 0; }
  u8 ApsCalVerboseGet() const { return calVerbose; }
  void ApsMonitorVerboseSet(u32 word) { monitorVerbose = word; }
  u32 ApsMonitorVerboseGet() const { return monitorVerbose; }
  // Whether the open-loop modes run the model's open-loop controller: set
  // from the calibration (an open-loop controller named) and by the host.
  void ApsModelOpenLoopSet(bool on) { modelOpenLoop = on ? 1 : 0; }
  u8 ApsModelOpenLoopGet() const { return modelOpenLoop; }
  // Run mode 6 steps the model only while its open-loop law is the one
  // selected (a module without one keeps the plain backup).
  bool ApsModelOpenLoopRuns() const;
  void ApsModelOpenLoopPrime();
  // Factory focus sync: a run-mode change re-issues the lens position as a
  // move when the image sensor wants frame-synchronised focus moves.
  void AFSyncForFactoryEnableSet(bool on) { afSyncForFactory = on ? 1 : 0; }
  u32 AFSyncForFactoryEnableGet() const { return afSyncForFactory; }
  // A new closed-loop target reschedules the model and the inner-loop gain.
  void ApsScheduleTarget();
  // Selects a focus controller version (0 to 22) on the model driver,
  // resetting it when the version changes; 1 when out of range or without a
  // model driver.
  int ApsSelectController(u32 version);
  // The controller the run mode and the inner loop call for, as the
  // actuator's calibration names them: the open-loop one in run mode 6, the
  // inner-loop one while the inner loop is closed or pending, else the main
  // one; a version the calibration leaves at none changes nothing.
  void ApsSelectControllerRunTime();
  // The state of an inner-loop state machine; the largest positive 32-bit
  // value for none.
  static int InnerLoopState(void* fsm);
  int ApsInnerLoopStateGet() const { return InnerLoopState(apsInnerLoopFsm); }
  void PWMModeset(i8 af, i8 ois);
  int EnableAFRingingControlSet(u8 on);
  int EnableAFRingingControlGet(u8* on);
  int LensTemperatureGet(i32* hundredths);
  u64 getCurret() const;
  void SetPowerRegOffset(u32 v) { powerRegWord = v; }
  void MetaLogCollectSet(bool on);
  u32 MetaLogCounterGet(u32 i) const { return i < 4 ? metaLogCounter[i] : 0; }

  // The absolute-position focus loop (run modes 0 to 9; 1 closed loop on the
  // position target, 2 and 4 raw drive, 6 open-loop backup, 8 automatic).
  virtual int ApsModeSet(u32 mode);
  void ApsAutoModeUpdate(u32 request);
  // The actuator's drive-mode assists (ringing control and the
  // current-source mode) on or off, and its assist-active flag.
  void ApsAssistSet(bool on, bool active);
  void ApsInitParameter();
  void ApsStart(bool keepTarget);
  void ApsStop();
  void ApsUpdateTemperatureDisturbanceEst(float t);
  void ApsInputDisturbanceSet(i32 v) { inputDisturbance = v; }
  void ApsOutputDisturbanceSet(i32 v) { outputDisturbance = v; }
  i32 ApsTargetGet() const { return clTarget; }
  i32 ApsOpenLoopTargetGet() const { return olTarget; }
  i32 ApsSensedPositionGet() const { return sensedPosition; }
  i32 ApsDriveGet() const { return lastDrive; }
  float FilteredTemperatureGet() const { return filteredTemperature; }
  u64 ApsTicksGet() const { return apsTicks; }
  enum : i32 { kApsTargetLimit = 256000, kDefaultObjectDistance = 25600 };
  virtual u32 ApsRequestedModeGet() const { return apsRequestedMode; }
  virtual u32 ApsModeGet() const;
  virtual int ApsPositionSet(i32 target);
  virtual int ApsPositionGet(sLCApsPosition* position);
  virtual int ApsActuatorSet(i16 drive);
  virtual int ApsActuatorGet(i16* drive);
  // The object distance (Q8) the targets follow in run mode 3; refused
  // below 1.0, where its reciprocal has no value.
  int ApsDistanceSet(i32 distance);
  // Of the last tick: the object distance (Q8) and the optical focus
  // position (Q16) of the sensed position.
  int ApsDistanceGet(i32* distance, i32* optical) const;
  i32 ApsObjectDistanceTargetGet() const { return objectDistance; }
  // The host's recalibrated focus offset, relative or absolute.
  int ApsFocusOffsetOverwrite(i32 offset, bool relative);
  // The host's raw sensor offsets: W, E, temperature (Q8), the drive and the
  // stabiliser position they were taken at.
  int ApsRawOffset(i16 w, i16 e, i16 temperature, i16 drive, i32 oisX, i32 oisY);
  // The actuator's end-stop clamping of closed-loop targets.
  int APSClampingModeSet(u32 mode);
  int APSClampingModeGet(u32* mode) const;
  // The focus step of one tick: position, controller, drive.
  virtual int RunAps(u32 mode, u64 now);
  // Falls back to the open-loop backup (mode 6) and ends every calibration.
  void APSDoModeSwitch(bool force);

  // Offset correction: the scheme (0 to 4) chooses which calibrations run
  // and whether a failure forces the backup; the estimator integrates the
  // settled difference between the model position and the sensed one.
  void ApsOffsetSelectCorrMode(u32 scheme);
  int ApsOffsetCorrModeSet(u32 scheme);
  // A host recalibration entry, in the layout the camera project uses.
  struct sApsRecalibration {
    i16 e, w, code;
    u8 kind;
    float temperature, second, oisX, oisY;
    i32 offset;
  };
  // Picks the layout for the project and version and decodes the entry into
  // `out`: 0 done, 1 a project with no layout (out unchanged), -1 a block too
  // short for its layout (out unchanged).
  static int ApsRecalibrationParse(u32 project, u32 version, u8 const* info, u64 size, sApsRecalibration* out);
  // LC 36: stores the host's entry and applies it to the actuator.
  int ApsReCalSet(void const* info, u64 size);
  sApsRecalibration const& ApsRecalibrationGet() const { return recal; }
  // LC 39: the field end-stop calibration, run to completion in the command
  // (about 1.2 s of waits, no tick meanwhile): a raw sweep onto the bottom
  // end stop, whose edge becomes the actuator's new raw offsets, and the
  // end stop's regression on gravity advanced by this run. 1 without APS.
  int ApsFieldCalibration(sLCApsFieldCalibration* record);
  void FieldEndstopCalibration(sLCApsFieldCalibration* record);
  // LC 40: the host gives a calibration back; taken (its raw offsets applied
  // and the record kept for the next run's regression) only for the module
  // it was made on. 0 taken, 1 refused.
  int ApsFieldCalibrationSet(sLCApsFieldCalibration const* record);
  sLCApsFieldCalibration const& ApsFieldCalibrationGet() const { return fieldCal; }
  // The sweep sample the lens came to rest on the end stop at.
  static int Convolution(float* samples, int count, float scale);
  // The focus plant identification: a rest, a step of 50 codes and a 10 Hz
  // sine on the raw drive, sampled each millisecond; fills a cleared record.
  void AFPlantCal(sLCAfIdentCalibration* record);
  // The stabiliser plant identification: a rest, a diagonal step of 50 um
  // and a 10 Hz circle on the stabiliser's targets, sampled each
  // millisecond; fills a cleared record with both axes' figures.
  void SpherePlantCal(sLCSphIdentCalibration* record);
  // The focus-sensor and stabiliser interaction calibration: the focus held
  // near each of its end stops while the stabiliser visits nine points;
  // fills a cleared record with the interaction's coefficients at both stops.
  void APSSPhereCal(sLCApsSphIntrCalibration* record);
  // The stabiliser end-stop calibration: each half-axis swept outward in
  // steps of 1280 until a coil saturates, held and read; fills a cleared
  // record with the four positions and their distances from the nominal
  // stops.
  void SphereEndStopCal(sLCSphEndStopCalibration* record);
  // The motion abort check of the calibrations: true when the device moved
  // (an acceleration component above 1.2) since the last check.
  bool CalMotionCheck();
  void EnableOffsetCorrection(bool on);
  void ApsOffsetCalculationEnable(bool on);
  void ApsOffsetForceBackupMode(bool on);
  int ApsOffsetCalParamSet(sLCApsOffsetEstCal const* cal);
  int ApsOffsetCalParamGet(sLCApsOffsetEstCal* cal) const;
  int ApsStartupCalStatsGet(sLCApsStartupCalStats* stats) const;
  // One integrator step, fed by the stability monitor with the offset to
  // apply (Z units) and its count of valid samples.
  void APSEstimateOffset(i16 validCount);
  void ApsOffsetToApplySet(float v) { corr.toApply = v; }
  // One stability-monitor sample of the closed-loop tick: zt the tick's
  // target, zG the model position and z the sensed one (Q8), valid the
  // actuator's count of valid model samples. Feeds the estimator and ends
  // its calibration on convergence or timeout.
  void ApsUpdateStabilityMonitor(i32 zt, i32 zG, i32 z, i16 valid);
  // A motion record's share of the focus loop: the acceleration's norm
  // holds the offset estimation off while the module moves.
  void ApsMotionDataProcess(sMotionDataMeta const* record);
  CApsStabilityMonitor const& ApsMonitorGet() const { return apsMonitor; }
  u32 ApsConvergenceCountGet() const { return corr.convergenceCount; }
  u32 ApsMotionHoldOffGet() const { return apsMotionHoldOff; }
  void BackupOnFailureSet(bool on) { corr.backupOnFailure = on ? 1 : 0; }
  u32 ApsStatusGet() const { return apsStatus; }
  u32 ApsOffsetSchemeGet() const { return corr.scheme; }
  u8 ApsOffsetEstimatedGet() const { return corr.offsetEstimated; }
  u8 ApsForceBackupGet() const { return corr.forceBackup; }
  u8 ApsSwitchOnFailureGet() const { return corr.switchOnFailure; }
  u8 ApsOffsetCalActiveGet() const { return corr.offsetCalActive; }
  u8 ApsMonitorEnabledGet() const { return corr.monitorEnable; }
  u8 ApsEndStopRequestGet() const { return corr.esRequest; }
  u8 ApsEndStopRunningGet() const { return corr.esRunning; }
  float ApsEndStopBestMeanGet() const { return corr.esBestMean; }
  u8 ApsSaturationRequestGet() const { return corr.satRequest; }
  float ApsMaxOffsetGet() const { return corr.maxOffset; }
  float ApsOffsetAccumGet() const { return corr.accum; }

  CAutoFocusDevice* FocusGet() const { return focus; }
  COisDevice* StabilisationGet() const { return stabilisation; }
  CImageSensor* SensorGet() const { return sensor; }
  CApsModelDrv* ApsModelGet() const { return apsModel; }
  u32 TickModeGet() const { return tickMode; }
  u32 TsdCountGet() const { return tsdCount; }
  u8 InSafeModeGet() const { return inSafeMode; }
  u16 ApsMissGet() const { return apsMiss; }
  u16 OisMissGet() const { return oisMiss; }
  u32 ApsReadStateGet() const { return apsReadState; }
  u64 ReadsStartedGet() const { return readsStarted; }
  u64 ReadsDoneGet() const { return readsDone; }
  // Read ends that came with no read of this driver's own under way.
  u64 ReadsForeignGet() const { return readsForeign; }
  float RawTemperatureGet() const { return rawTemperature; }
  void AdjacentLensPositionSet(i32 x, i32 y) { adjacent[0] = x, adjacent[1] = y; }
  void ActivePreviewLimitSet(u32 v) { activePreviewLimit = v; }
  u32 ChannelGet() const { return channel; }

  // ---- stabilisation (CLensCtrlOis.cpp) ----
  // Run modes 0 to 9 (0 direct drive, 1 stabilisation, 2 disturbance hold,
  // 3 position hold, 4 off, 5 video, 6 last target, 7 constrained hold,
  // 8 degraded, 9 active preview); positions Q24.8 um.
  enum : u32 { kOisModes = 10, kOisControllers = 26, kOisFullRange = 25600 };
  void OisInit();
  void OisInitParameter();
  int OisSelectController(u32 version);
  int OisModeSet(u32 mode);
  u32 OisModeGet() const { return oisMode; }
  void OisModeSwitchEnter(u32 mode);
  void OisModeSwitchExit();
  int OisBoostModeSet(u32 mode);
  u32 OisBoostModeGet() const { return oisBoost; }
  int OisPositionSet(i32 x, i32 y);
  int OisPositionGet(sLCOisPosition* position);
  int OisActuatorSet(i16 x, i16 y);
  int OisActuatorGet(i16* x, i16* y);
  // x maximum, x minimum, y maximum, y minimum.
  int OisEndstopGet(u32 words[4]);
  u16 OisTemperatureGet();
  void OisOutputDisturbanceSet(i32 x, i32 y);
  void OisInputDisturbanceSet(i32 x, i32 y);
  int OisContactStopValueSet(u32 um);
  u32 OisContactStopValueGet() const { return (u32)(contactStopBuffer / 256); }
  // The actuator's end stops (the module calibration's hard stops; the
  // contact stops for the alternative set), less the dynamic margins when
  // enabled, limited to +-100 um when clamp is asked. 1 when there is no
  // stabilisation actuator (the defaults +-100 um are given). In video
  // stabilisation (mode 5) the alternative set is taken.
  int OisHardStopPosGet(sOisEndStops* stops, bool clamp, bool alternative = false) const;
  // The same with the set named, whatever the mode.
  int OisHardStopQuery(sOisEndStops* stops, bool clamp, bool alternative) const;
  // The stabilisation status bits of a tick (target at a stop, saturation).
  void OisStatusBitsRaise();
  // The stabiliser's own bits of a frame's status word: 0x10 once a
  // gravity-hold switch was seen (sticky).
  void OisUpdateSphereStatus(u32& status) const;
  void OisGravityOffsetConstrained(i32* x, i32* y, bool clamp) const;
  void OisGravityOffsetConstrainedVideo(i32* x, i32* y, bool preset) const;
  void OisUpdateExternalDisturbanceEst(i32 px, i32 py, i32 dx, i32 dy);
  void OisMotionDataProcess(sMotionDataMeta const* record);
  void OisMotionDataToTarget(_sQuaternion const* d, i32* x, i32* y);
  void DegOisMotionDataToTargetRates(_sQuaternion const* r, float* rx, float* ry, double seconds);
  // Focal length, um x 256.
  double OisFocalLength();
  void OisSettlingRequest() { oisSettleRequest = 1; }
  // Off posts the stabiliser inner loop's disable, on its enable unless
  // the stabiliser is in its safe state; 0 when queued or without a
  // machine, -1 when the machine's queue is full.
  int OisInnerLoopSet(bool on);
  void OisInnerLoopParamApply();
  // The stabiliser's hardware inner loop, on an actuator that has one: a
  // machine of the same states and events as the focus axis's (made only
  // for such an actuator). Its actions (context: the driver) answer 0 when
  // done and -1 when the actuator refused, which keeps the machine in its
  // state.
  static sCFSMElem const m_oisInnerLoopFSMDefinition[];
  static int OisInnerLoopEnable(void* context);
  static int OisInnerLoopDisable(void* context);
  static int OisInnerLoopClose(void* context);
  // Once per tick while the loop is enabled but not closed: every 20 ticks
  // asks the actuator whether the loop has settled, and if so closes it.
  void OisInnerLoopCheckSettle();
  void* OisInnerLoopFsmGet() const { return oisInnerLoopFsm; }
  int OisInnerLoopStateGet() const { return InnerLoopState(oisInnerLoopFsm); }
  u16 OisInnerLoopSettleCountGet() const { return oisIlSettle; }
  int OisStart();
  int OisStop();
  void OisVerboseFlag(u32 flags) { oisVerbose = flags; }
  // Feed-forward override of the model's load controllers.
  void OisSetFFWOverride(bool on) {
    if (oisModel != nullptr) oisModel->SetUseFFWOverride(on);
  }
  COisModelDrv* OisModelGet() const { return oisModel; }
  DegradedOISMode* OisDegradedGet() const { return oisDegraded; }
  i32 OisTargetGet(int axis) const { return oisTarget[axis != 0]; }
  // The tracking-error sum of an axis (Q8) and the ticks summed since the
  // last re-initialisation.
  i64 OisTrackingErrorGet(int axis) const { return oisTracking.error[axis != 0]; }
  u64 OisTrackingTicksGet() const { return oisTracking.ticks; }
  i32 OisUnclampedTargetGet(int axis) const { return oisUnclamped[axis != 0]; }
  i32 OisCurrentGet(int axis) const { return oisCurrent[axis != 0]; }
  i32 OisGravityOffsetGet(int axis) const { return oisGravity[axis != 0]; }
  i32 OisDisturbanceGet(int axis) const { return axis == 0 ? oisDisturbance.X() : oisDisturbance.Y(); }
  COisSettlingEstimator const& OisSettlingGet() const { return oisSettling; }
  u8 OisSwitchEnteredGet() const { return oisSwitchEntered; }
  u8 OisGravityHoldSeenGet() const { return oisGravityHoldSeen; }
  u64 OisStepsGet() const { return oisSteps; }
  u32 OisNoMotionCountGet() const { return oisNoMotionCount; }
  u16 OisLogCountGet() const;
  // The mode-switch timer ran out: the switch is no longer pending.
  void OisModeSwitchTimerDone() { oisSwitchPending = 0; }
  u8 OisSwitchPendingGet() const { return oisSwitchPending; }

 protected:
  int DetectTSDEvent();
  int ScriptProperty(u32 value, bool write);
  void ApsMetaDataAppend(u64 now, i32 target, i32 clamped, i32 u, i32 drive, i16 raw);
  void ApsStatsAccumulate(i32 target);
  void FrameStatsLatch();
  void FrameStatsRestart();
  void LensWordsWrite(u8* section0, u8 const* words) const;

  void EnterSafeMode();
  u32 ApsRunMode() const;
  void ApsStartupCalSnapshot();
  void ApsEndStopCalReset();
  // One tick of the start-up end-stop calibration, with the actuator's Bz
  // value (Q8).
  void ApsEndStopCalibration(int bz);
  // One tick of the check of the raw W and E readings against their limits.
  void ApsSaturationCheck(i32 w, i32 e);

  CAutoFocusDevice* focus;
  COisDevice* stabilisation;
  CImageSensor* sensor;
  CApsModelDrv* apsModel;
  void* focusFsm;
  long readDoneSema, modeSwitchSema;
  u32 channel;
  u32 tickMode;
  u32 apsReadState, oisReadState;
  u64 readsForeign;
  u16 apsMiss, oisMiss;
  u32 oisMode;
  u32 apsRequestedMode;
  u32 tsdCount;
  u8 inSafeMode, forceTsd, oisSafeState, firstCheckDone, tsdDetected;
  u8 frameLatch, metaLogCollect, temperatureValid, temperatureOverride;
  float rawTemperature;
  i16 coilDrive[3];
  i32 apsRaw[2];
  i32 hall[2];
  u32 powerRegWord;
  u32 metaLogCounter[4];
  i32 adjacent[2];
  u32 activePreviewLimit;
  u32 apsStatus;
  i32 apsHold;
  u64 readsStarted, readsDone;
  u32 neutralPosition;
  // Focus loop.
  sApsCalData apsCal;
  u8 apsGelFlag = 0;  // the focus actuator has gel damping: the plant identification adds the gel fit
  u8 apsCalValid;
  i32 clTarget, olTarget;
  i32 objectDistance, opticalNow, distanceNow;
  i32 refOffset, driveOffset, refAtStart;
  u32 settle;
  u8 firstRun, modelOpenLoop, ffEnabled;
  u8 clToOlMapping = 0;
  u8 apsVerbose = 0, calVerbose = 0, afSyncForFactory = 0;
  u32 monitorVerbose = 0;
  // The hardware inner loop: its state machine (none without one), the gain
  // in force and the host's override (Q8).
  void* apsInnerLoopFsm = nullptr;
  float ilGain = 0.0f, ilOverride = 0.0f, ilInitialGain = 0.0f;
  u8 ilOverrideOn = 0;
  u32 ilSettle = 0;
  int ApsInnerLoopPost(int event);
  i32 driveError, inputDisturbance, outputDisturbance;
  i32 sensedPosition, lastDrive, lastU;
  float filteredTemperature;
  u64 apsTicks;
  // Host metadata.
  u8 metaEnable[4];  // sections 13, 25, 56 and 49-51
  u8* apsLog;        // section 25's layout: version, count, samples
  u8* apsReducedLog; // section 56's layout
  u8 apsStats[kApsStatsSize];
  u8 lensWords[kLensWordsSize];  // section 0's shadow
  struct sApsFrameSums {
    u64 n;
    i64 pos, raw[2], drive, temperature, distance;
    double posSq, err, errSq;
    i32 posMax, posMin;
    u32 errMax;
  } apsSums;
  u8 apsModeOpenFrame;  // a tick of this frame ran in APS mode 6 or 7
  // The frame's closed-loop stabilisation ticks: the position as the loop
  // used it (Q8).
  struct sOisFrameSums {
    u64 n;
    i64 pos[2];
  } oisSums;
  // The loop's tracking error, |position - the target it tracked| per axis
  // (Q8), summed over its closed-loop ticks since the last
  // OisInitParameter, and the sums at the last frame latch (a frame's
  // deviation mean is the growth since then).
  struct sOisTracking {
    i64 error[2];
    u64 ticks;
  } oisTracking{}, oisTrackingLatched{};
  // The target the loop tracked at the last tick and the position it used.
  i32 oisTickTarget[2] = {0, 0}, oisTickPosition[2] = {0, 0};
  void OisFrameAccumulate(i32 px, i32 py, i32 tx, i32 ty);
  // The tick's stabilisation sample for the lens service.
  void OisPositionSampleAdd(u64 now);
  // The stabiliser's mean coil current as a record's u16 (saturated).
  static u16 SphereCurrentWord(float current);
  // A safe-mode entry not yet reported in a host record; kept apart from
  // inSafeMode, which goes on forcing the backup modes until recovery.
  u8 safeModeReport;
  u32 motionStatus, oisStatusWord;
  // Stabilisation status bits raised since the last latch, which takes
  // them into the frame's word: a tick's target at or beyond a hard stop
  // (bit 1), its drive saturated (bit 2), a host position set or position
  // read (bit 3).
  u32 oisStatusRaised = 0;
  // Offset correction, its calibrations' parameters and the estimator.
  struct sApsOffsetCorr {
    u32 scheme = 0;
    u8 backupOnFailure = 0, offsetCalActive = 0, switchOnFailure = 0, forceBackup = 0;
    u8 backupForcedByFailure = 0, monitorEnable = 0, esRequest = 0, esRunning = 0;
    u8 offsetEstimated = 0, satRequest = 0, satRunning = 0, satDone = 0, hardSaturation = 0;
    u8 autoUnknownOffset = 0;
    u32 convergenceCount = 0;
    // Estimator.
    float toApply = 0.0f, accum = 0.0f, accumAtCheck = 0.0f, largestChange = 0.0f, gain = 0.05f;
    float maxOffset = 40.0f;
    u32 applications = 0, applicationsSinceCheck = 0, timeoutCount = 0, timeoutLimit = 4000;
    // End-stop calibration.
    u32 esK = 0, esFirstCommandTick = 12, esSettleTicks = 30, esTimeout = 150;
    float esVarianceThreshold = 4.0f, esRampStep = 5.0f, esBestVariance = 1000.0f, esBestMean = 0.0f;
    float esCommand = 0.0f, esAccelerationMax = 1.0f, esGravityRange = 0.0f;
    i32 esDirection = -1;
    u8 esFirstSent = 0, esAssistOff = 0;
    u32 esFirstTickReached = 0;
    i16 esFirstCode = 0, esEndStopCode = 0, esCode = 0;
    float esWindowLow = 0.0f, esWindowHigh = 0.0f, esGravityMin = 0.0f, esGravityMax = 0.0f;
    // Moving windows of the Bz value, the acceleration norm and the rotation
    // norm: a ring of the last 24 samples with running sums.
    struct Window {
      float ring[24];
      u32 fill, at;
      float sum, sumSq, mean, variance;
      void Clear();
      void Push(float v);
    } esBz, esAccel, esRot;
    // Saturation check.
    u32 satSamples = 100, satCounter = 0;
    i32 satHighMargin = 600, satLowMargin = 600, satLow[2] = {-1446, -1446}, satHigh[2] = {1446, 1446};
    i32 satPeak[3] = {0, 0, 0};  // larger, E, W
    i32 satMin[2] = {0, 0}, satMax[2] = {0, 0};  // W, E
  } corr;
  CApsStabilityMonitor apsMonitor;
  u32 apsMotionHoldOff = 1;
  sLCApsStartupCalStats startupStats;
  sApsRecalibration recal = {0, 0, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0};
  sLCApsFieldCalibration fieldCal;  // the last record the host gave back
  u64 calMotionCursor = 0;           // the last motion record the calibrations looked at
  // Test script, under scriptLock.
  long scriptLock;
  i32* scriptTable;
  u32 scriptCount, scriptRunning, scriptIndex;
  // Stabilisation.
  void OisStep();
  COisModelDrv* oisModel;
  DegradedOISMode* oisDegraded;
  sOisCalData oisCal;
  u8 oisCalValid;
  u32 oisPreviousMode, oisBoost, oisVerbose;
  u64 oisLastMotionTime, oisLastSampleTime;
  u8 oisExitPending, oisSwitchEntered, oisGravityHoldSeen, oisHostPosition, oisEndStopQuery;
  u8 oisSettleRequest, oisEsEnable, oisEsBufferEnable, oisEsdRecovery;
  _sQuaternion oisReference, oisRateReference, oisAbwState, oisAbwOutput;
  ABWC_WorkerStruct oisWorkers;
  COisRateFromAttitude oisRates;
  i32 oisGravity[2], oisPreviewCarry[2], oisTarget[2], oisUnclamped[2], oisCurrent[2], oisFeedback[2];
  i32 oisOutputDisturbance[2], oisInputDisturbance[2];
  sLCDynamicEsBuffer oisEsMargins;
  COisDisturbanceEstimator oisDisturbance;
  COisSettlingEstimator oisSettling;
  i32 contactStopBuffer;
  u64 oisSteps;
  u8 oisFfwSelector, oisMotionRateBit;
  u32 oisNoMotionCount;
  u8* oisLog;  // the stabilisation samples of section 13: version, count, samples
  CLKBLK* oisSwitchTimer;  // 50 ms after a switch's entry or exit, signals the mode-switch semaphore
  u8 oisSwitchPending;
  void OisSwitchTimerStart();
  void OisMetaDataAppend(u64 now);
  // The stabiliser's inner-loop machine (none without a hardware inner
  // loop) and its settle tick counter.
  void* oisInnerLoopFsm = nullptr;
  u16 oisIlSettle = 0;
  int OisInnerLoopPost(int event);
};
