// The focus move driver of a channel whose image capture runs no focus moves
// of its own: it takes focus requests (focus-control messages, LC 67 and the
// position to restore at start), moves the actuator toward the target in
// soft-landing steps through the channel's lens control driver, times each
// request against the frame (how many frames it needs, whether it lands before
// the frame's focus window is read), keeps the requests still settling in a
// delayed list, parks the lens before the channel stops and reports the focus
// state in the frame's focus record and in host section 3. Everything runs on
// the lens controller's task; the step timer's interrupt only signals the
// step semaphore.
#pragma once

#include "drivers/LensCtrlDrv/AfMoveMachine.h"
#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

class CAutoFocusDevice;
class CBuffer;
class CFifo;
class CISPTimer;
class CLensCtrlDrv;
class CPool;
struct sMotionDataMeta;

// A focus command, as a focus filter sends it on the lens controller's
// focus-control input; the frame's focus record has the same layout.
struct sLCFocusCommand {
  u32 focusMode;          // 4: a long move, one frame more
  float windowPerMille;   // the focus window's extent, per mille of the image height
  u16 requestBits;        // the low three are request flags
  u16 requestId;
  u16 target;             // the command's target position
  u16 currentPosition;    // the position the record reports
  u16 referencePosition;  // long moves are measured from here
  u16 longMoveThreshold;
  u16 restoreTarget;
  u8 focusState;  // 0 no focus; 5 and 6 block requests; 8 parked
  u8 fastMove;
  u8 synchronous;
  u8 moving;
  u8 pending;
  u8 present;  // the block is filled: its lens-service fields are valid
  u32 marker[2];
  float sensitivity;
  u32 efl;
  u32 hyperFocal;
  u32 hyperFocalLogical;
  i32 defaultFocus[3];
  // Copied as they are into each lens-service record.
  u32 serviceWord0;
  u8 serviceByte0;
  u16 serviceShort;
  u32 serviceWord1;
  u8 serviceByte1, serviceByte2;
};

// One request still to be reported: its frames, when it was made, how long
// the lens needs and the rows before the focus window's end, and the command.
struct sLCTimeSensitiveUpdate {
  u16 frames;
  u64 requestTime;
  u32 settle;
  u32 rowCorrection;
  sLCFocusCommand command;
};

class CLensCtrlAfDrv : public CObject {
 public:
  enum : u32 { kUpdates = 8, kUnsetPosition = 0xDEADBEEFu };
  enum : u32 { kFocusParked = 8 };
  // Lens-service record kinds.
  enum : u32 { kKindStarted = 1, kKindFinished = 2, kKindStep = 3, kKindCommand = 4 };
  // Host section 3 offsets.
  enum : u32 { kHostPosition = 26, kHostMoving = 424, kHostSetValue = 2724, kHostLogical = 3390, kHostNeed = 3392 };

  CLensCtrlAfDrv(char const* name, CObject* parent, u32 channel, CLensCtrlDrv* lens, long stepSemaphore);
  ~CLensCtrlAfDrv() override;

  int Start();
  int PrepareToStop();
  int Stop();
  int FocusStart(CBuffer* focusMeta);
  int AfControl(u64 tag, void const* command, u32 size);
  int FocusPositionSet(u32 value, u16 position);
  int FocusGravityZOverride(u8 enable, i16 z);
  void MotionDataProcess(sMotionDataMeta const* sample);
  void VBlankProcessingSet(bool inBlank, u64 time);
  int UpdateInternalMetaData(CBuffer* stats, CBuffer* focusMeta);
  int UpdateHostMetaData(void* host, u32 size);
  int CopyHostMetaData(void* dst, u32 dstSize, void const* src, u32 srcSize);
  int SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) override;
  int Info() const override;

  // The step timer ran out (the filter saw the step semaphore).
  void StepTimeElapsed();
  static void TimerISRCallBack(unsigned long calls, void* self);

  void EarlyLandingSet(bool on) { earlyLanding = on ? 1 : 0; }
  void RingingStepsSet(bool on) { ringingSteps = on ? 1 : 0; }
  void OpenLoopReportingSet(bool on) { openLoopReporting = on ? 1 : 0; }
  u8 EarlyLandingGet() const { return earlyLanding; }
  u8 RingingStepsGet() const { return ringingSteps; }
  u8 OpenLoopReportingGet() const { return openLoopReporting; }
  bool StartedGet() const { return started != 0; }
  int MoveStateGet() const { return machine.State(); }
  u32 FramesRemainingGet() const { return framesRemaining; }
  u32 DelayedCountGet() const;
  u32 SetValueGet() const { return setValue; }
  u32 FramePeriodGet() const { return framePeriodUs; }
  sLCFocusCommand const* RecordGet() const { return record; }
  sAfMoveRecord const& MoveGet() { return machine.Record(); }
  bool StepTimerHeld() const { return stepTimer != nullptr; }
  CAutoFocusDevice* FocusGet() const { return focus; }

 private:
  u32 StartMoveToPosition(u16 target, bool sync);
  int ProcessAFSensitiveUpdate(sLCTimeSensitiveUpdate* u);
  void UpdateAFDelayedList();
  void FocusRunTimeInit();
  void Land(sLCTimeSensitiveUpdate* u);
  void RecordInit(sLCFocusCommand* r);
  void RecordForget();
  void DropQueued(char const* where);
  bool InStandby() const;
  void StepInputsRefresh();
  void LensRecord(u32 kind, u16 start, u16 target, u32 us);
  u32 UsSince(u64 t) const;
  void Help() const;

  static void HookTimerStart(void* c, u32 ns);
  static void HookTimerStop(void* c);
  static void HookSleep(void* c, u32 us);
  static void HookMove(void* c, u16 position, u16 fraction, bool withFraction);
  static void HookNote(void* c, u32 kind);
  static void HookParked(void* c);

  u32 channel;
  CLensCtrlDrv* lens;
  CAutoFocusDevice* focus;
  long stepSemaphore;
  u8 started;
  u32 framesRemaining;
  u32 inVerticalBlank;
  CAfMoveMachine machine;
  CPool* pool;
  CFifo* delayed;
  CISPTimer* stepTimer;
  sLCFocusCommand* record;  // the frame's focus record in use
  CBuffer* recordBuffer;    // retained while its record is in use
  u32 setValue, requested;
  u64 frameStart, lastEdge, lastMetaUpdate, lastRequest;
  u32 framePeriodUs;
  u8 ringingSteps, openLoopReporting, fastMove, earlyLanding;
};
