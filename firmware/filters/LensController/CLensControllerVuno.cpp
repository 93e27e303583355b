/*
 * Runs the lens side of up to kChannels cameras on one filter task: focus and stabilisation
 * drivers are fed from queued commands, interrupts, a periodic timer and frame or motion buffers.
 * The CLensController half runs on the caller's task and packs each request into a record that
 * Post sends and waits for. The CLensControllerVuno half takes it in CmdProcessor, and CmdRun and
 * CmdChannel lead it to the channel's CLensCtrlDrv or CLensCtrlAfDrv. Interrupt code only stamps
 * times and signals semaphores, which SignalProcessor turns into driver calls. A channel needs
 * LC_CMD_SETUP_LENS_DEVICE before ChannelStarted, frames or most commands have any effect on it.
 * While a channel runs, the timer also drives the calculation of the actuators' supply voltage
 * from their currents and temperatures.
 */
#include "filters/LensController/CLensControllerVuno.h"

#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "bases/CAutoFocusDevice.h"
#include "bases/CImageSensor.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/misc/IspTimeBase.h"
#include "common/misc/IspUtilities.h"
#include "drivers/LensCtrlDrv/CLensCtrlAfDrv.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "drivers/POWER/CPowerSupply.h"
#include "drivers/isp/CISPTimerVuno.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFormat.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "service/CMotionService.h"

// ---- the command face ----

CLensController::CLensController(char const* name, CObject* parent, int priority, u64, u32)
    : CMultiFilter(name, parent, priority, kChannels, kChannels, 1, 1, kInputs, 0, 0),
      cmdLock(0),
      startedCount(0),
      dvEnable(0),
      dvMargin(0.0f),
      dvLastCode(0) {
  // A value of 0 stands for no lock. Each user of cmdLock tests for that, so commands can still be
  // sent when the resource pool does not exist; senders are then not serialised here.
  cmdLock = CResourcePool::instance != nullptr ? CResourcePool::instance->ObjectAcquire() : 0;
  if (cmdLock != 0) KS_defres(cmdLock, 1);
  for (u32 c = 0; c < kChannels; ++c) {
    stabilisationFilter[c] = nullptr;
    lensDriver[c] = nullptr;
    afDriver[c] = nullptr;
    channelStarted[c] = apsMotion[c] = oisMotion[c] = 0;
    oisInterrupt[c] = 0;
    movePending[c] = 0;
    memset(&moveRecord[c], 0, sizeof moveRecord[c]);
    memset(&moveCmd[c], 0, sizeof moveCmd[c]);
  }
}

CLensController::~CLensController() {
  if (cmdLock != 0 && CResourcePool::instance != nullptr) CResourcePool::instance->Return(cmdLock);
}

// The lock is held until CIOObject::Cmd returns, so senders on different tasks go through one at a
// time. With a timeout of -1, a long calibration on one channel therefore also holds up a command
// for another channel.
int CLensController::Cmd(sCIOObjectCmd* cmd, int timeout) {
  if (cmdLock != 0) KS_lockw(cmdLock);
  int rc = CIOObject::Cmd(cmd, timeout);
  if (cmdLock != 0) KS_unlock(cmdLock);
  return (int)(u32)rc;
}

// The caller gets the handler's result (0 when the filter has no handler
// for the channel's command), written into the command by the filter.
int CLensController::Post(u32 id, void* record, u32 size) {
  // The handler's result lies in the same argument area at kLCResultAt. A longer record would
  // overlap that slot and be damaged by the result, so it is refused before anything is sent.
  if (record == nullptr || size > kLCResultAt) return -1;
  sCIOObjectCmd cmd;
  memset(&cmd, 0, sizeof cmd);
  // The header packs 0x04 in the top byte, a 16-bit sequence number in the middle and the length
  // in the low byte, where the 4 counts the id word. Sequence 1 with a 24-byte record gives
  // 0x0400011C.
  cmd.header = 0x04u << 24 | (u32)(++cmdSequence & 0xFFFF) << 8 | ((4 + size) & 0xFF);
  cmd.id = (i32)id;
  memcpy(cmd.args, record, size);
  int rc = Cmd(&cmd, -1);
  // The record goes back to the caller before rc is looked at. This is how the getters receive
  // what the handler wrote, and it also means that a getter has some value to hand on when the
  // command failed.
  memcpy(record, cmd.args, size);
  if (rc != 0) return rc;
  // The slot was cleared with the rest of the command, so a handler side that writes no result
  // reads as 0. A send failure was returned above and takes precedence over it.
  i32 result;
  memcpy(&result, cmd.args + kLCResultAt, sizeof result);
  return result;
}

namespace {
// Builds a cleared record addressed to one channel. Fields the caller does not set travel as zero,
// which is what many getters report when the handler writes nothing. The flag starts at 1, and the
// methods that need 0 overwrite it afterwards.
template <class R>
R Head(unsigned long ch) {
  R r;
  memset(&r, 0, sizeof r);
  r.head.channel = ch;
  r.head.flag = 1;
  return r;
}
// A record field takes the caller's record by address or by copy.
template <class T>
void CalFill(T*& field, T* record) {
  field = record;
}
// The type of the record's field picks the overload: a field of type X* fits only the first
// template, a field of type X only this one. Changing a record's cal field from value to pointer
// thus silently changes who owns the data.
template <class T>
void CalFill(T& field, T const* record) {
  field = *record;
}
}  // namespace

// Shared by the calibration calls. With a pointer field the handler writes straight into the
// caller's record, which works because Post waits for it; with a value field the whole record must
// fit below kLCResultAt. Null is refused here since both forms would use it.
template <class R, class T>
int CLensController::PostCal(u32 id, unsigned long ch, T* record) {
  if (record == nullptr) return -1;
  auto r = Head<R>(ch);
  CalFill(r.cal, record);
  return Post(id, &r, sizeof r);
}

// The pointers travel as void* and are cast back in CmdRun to CAutoFocusDevice, COisDevice and
// CImageSensor, so each must have been converted from exactly that type. A null c makes the
// handler build a CLensCtrlAfDrv beside the lens driver.
int CLensController::SetupLensDeviceByChannel(unsigned long ch, void* f, void* s, void* n, void* c) {
  auto r = Head<sLCCmdSetupLensDevice>(ch);
  r.focus = f, r.stabilisation = s, r.sensor = n, r.focusFsm = c;
  return Post(LC_CMD_SETUP_LENS_DEVICE, &r, sizeof r);
}
// These two do nothing at this level; CLensControllerVuno defines its own pair with the real work.
int CLensController::NVMDataExchange() { return 0; }
int CLensController::TearDown() { return 0; }
int CLensController::Suspend(unsigned long ch) {
  auto r = Head<sLCCmdWord>(ch);
  return Post(LC_CMD_SUSPEND, &r, sizeof r);
}
// Returns once the request is signalled, not once it is carried out: the handler only raises the
// channel's kRolePrepareToStop semaphore, and the focus move driver is prepared when
// SignalProcessor takes it.
int CLensController::ChannelPrepareToStop(unsigned long ch) {
  auto r = Head<sLCCmdWord>(ch);
  return Post(LC_CMD_CHANNEL_PREPARE_TO_STOP, &r, sizeof r);
}
int CLensController::ApsMotionProcessStart(unsigned long ch, bool on) {
  auto r = Head<sLCCmdByte>(ch);
  r.value = on;
  return Post(LC_CMD_APS_MOTION_PROCESS_START, &r, sizeof r);
}
// Sets the flag BufferProcessor checks before it hands motion samples to the stabilisation loop.
// It is kept per channel in this object, so it can be set before the channel has a lens driver.
int CLensController::OisMotionProcessStart(unsigned long ch, bool on) {
  auto r = Head<sLCCmdByte>(ch);
  r.value = on;
  return Post(LC_CMD_OIS_MOTION_PROCESS_START, &r, sizeof r);
}
CObject* CLensController::StabilisationFilterGet(unsigned long c) const {
  return c < kChannels ? stabilisationFilter[c] : nullptr;
}
CObject* CLensController::LensDriverGet(unsigned long c) const { return c < kChannels ? lensDriver[c] : nullptr; }
CLensCtrlAfDrv* CLensController::FocusMoveDriverGet(unsigned long c) const {
  return c < kChannels ? afDriver[c] : nullptr;
}

int CLensController::PropertyWrite(unsigned long ch, u32 property, u32 value) {
  auto r = Head<sLCCmdProperty>(ch);
  r.property = property, r.value = value;
  return Post(LC_CMD_PROPERTY_WRITE, &r, sizeof r);
}
int CLensController::PropertyRead(unsigned long ch, u32 property, u32* value) {
  auto r = Head<sLCCmdProperty>(ch);
  r.property = property;
  // A property nobody answers leaves the caller's value as it was.
  if (value != nullptr) r.value = *value;
  int rc = Post(LC_CMD_PROPERTY_READ, &r, sizeof r);
  // Copied only on success, so a failed read leaves the caller's value alone too. Since an
  // unanswered property also returns 0, the caller can tell it apart only by presetting a value
  // the property cannot have.
  if (rc == 0 && value != nullptr) *value = r.value;
  return rc;
}
// The output is written whatever the result, and a failed reading delivers 0, because the handler
// fills the value only on success. Check the return code first. A channel without a lens driver
// also gives 0 with result 0.
int CLensController::LensTemperatureGet(unsigned long ch, i32* out) {
  auto r = Head<sLCCmdSigned>(ch);
  int rc = Post(LC_CMD_LENS_TEMPERATURE_GET, &r, sizeof r);
  if (out != nullptr) *out = r.value;
  return rc;
}
int CLensController::ApsRunModeSet(unsigned long ch, u32 mode) {
  auto r = Head<sLCCmdWord>(ch);
  r.value = mode;
  return Post(LC_CMD_APS_RUN_MODE_SET, &r, sizeof r);
}
int CLensController::ApsRunModeGet(unsigned long ch, u32* mode) {
  auto r = Head<sLCCmdWord>(ch);
  int rc = Post(LC_CMD_APS_RUN_MODE_GET, &r, sizeof r);
  if (mode != nullptr) *mode = r.value;
  return rc;
}
int CLensController::ApsRunModeInUseGet(unsigned long ch, u32* mode) {
  auto r = Head<sLCCmdWord>(ch);
  int rc = Post(LC_CMD_APS_RUN_MODE_IN_USE_GET, &r, sizeof r);
  if (mode != nullptr) *mode = r.value;
  return rc;
}
int CLensController::ApsPositionSet(unsigned long ch, i32 target) {
  auto r = Head<sLCCmdSigned>(ch);
  r.value = target;
  return Post(LC_CMD_APS_POSITION_SET, &r, sizeof r);
}
int CLensController::ApsPositionGet(unsigned long ch, sLCApsPosition* position) {
  auto r = Head<sLCCmdApsPositionGet>(ch);
  int rc = Post(LC_CMD_APS_POSITION_GET, &r, sizeof r);
  if (position != nullptr) *position = r.position;
  return rc;
}
int CLensController::ApsOffsetEstCalibrationSet(unsigned long ch, sLCApsOffsetEstCal const* cal) {
  return PostCal<sLCCmdChApsOffsetEstCal>(LC_CMD_APS_OFFSET_EST_CAL_SET, ch, cal);
}
int CLensController::ApsOffsetEstCalibrationGet(unsigned long ch, sLCApsOffsetEstCal* cal) {
  return PostCal<sLCCmdChApsOffsetEstCalP>(LC_CMD_APS_OFFSET_EST_CAL_GET, ch, cal);
}
int CLensController::ApsStartupCalibrationGet(unsigned long ch, sLCApsStartupCalStats* stats) {
  if (stats == nullptr) return -1;
  auto r = Head<sLCCmdChApsStartupCalStatsP>(ch);
  r.stats = stats;
  return Post(LC_CMD_APS_STARTUP_CAL_STATS_GET, &r, sizeof r);
}
int CLensController::ApsFieldCalibration(unsigned long ch, sLCApsFieldCalibration* record) {
  return PostCal<sLCCmdChApsFieldCalibrationP>(LC_CMD_APS_FIELD_CALIBRATION, ch, record);
}
int CLensController::ApsFieldCalibrationSet(unsigned long ch, sLCApsFieldCalibration const* record) {
  return PostCal<sLCCmdChApsFieldCalibration>(LC_CMD_APS_FIELD_CALIBRATION_SET, ch, record);
}
int CLensController::SphEndStopCalibration(unsigned long ch, sLCSphEndStopCalibration* record) {
  return PostCal<sLCCmdChSphEndStopCalibrationP>(LC_CMD_SPH_END_STOP_CALIBRATION, ch, record);
}
int CLensController::SphEndStopCalibrationSet(unsigned long ch, sLCSphEndStopCalibration const* record) {
  return PostCal<sLCCmdChSphEndStopCalibration>(LC_CMD_SPH_END_STOP_CALIBRATION_SET, ch, record);
}
int CLensController::SphIdentCalibration(unsigned long ch, sLCSphIdentCalibration* record) {
  return PostCal<sLCCmdChSphIdentCalibrationP>(LC_CMD_SPH_IDENT_CALIBRATION, ch, record);
}
int CLensController::SphIdentCalibrationSet(unsigned long ch, sLCSphIdentCalibration const* record) {
  return PostCal<sLCCmdChSphIdentCalibration>(LC_CMD_SPH_IDENT_CALIBRATION_SET, ch, record);
}
int CLensController::AfIdentCalibration(unsigned long ch, sLCAfIdentCalibration* record) {
  return PostCal<sLCCmdChAfIdentCalibrationP>(LC_CMD_AF_IDENT_CALIBRATION, ch, record);
}
int CLensController::AfIdentCalibrationSet(unsigned long ch, sLCAfIdentCalibration const* record) {
  return PostCal<sLCCmdChAfIdentCalibration>(LC_CMD_AF_IDENT_CALIBRATION_SET, ch, record);
}
int CLensController::ApsSphIntrCalibration(unsigned long ch, sLCApsSphIntrCalibration* record) {
  return PostCal<sLCCmdChApsSphIntrCalibrationP>(LC_CMD_APS_SPH_INTR_CALIBRATION, ch, record);
}
int CLensController::ApsSphIntrCalibrationSet(unsigned long ch, sLCApsSphIntrCalibration const* record) {
  return PostCal<sLCCmdChApsSphIntrCalibration>(LC_CMD_APS_SPH_INTR_CALIBRATION_SET, ch, record);
}
int CLensController::ApsOffsetCorrectionSchemeSet(unsigned long ch, u32 scheme) {
  auto r = Head<sLCCmdWord>(ch);
  r.value = scheme;
  return Post(LC_CMD_APS_OFFSET_CORR_SCHEME_SET, &r, sizeof r);
}
int CLensController::ApsActuatorSet(unsigned long ch, i16 drive) {
  auto r = Head<sLCCmdShort>(ch);
  r.value = drive;
  return Post(LC_CMD_APS_ACTUATOR_SET, &r, sizeof r);
}
int CLensController::ApsActuatorGet(unsigned long ch, i16* drive) {
  auto r = Head<sLCCmdShort>(ch);
  int rc = Post(LC_CMD_APS_ACTUATOR_GET, &r, sizeof r);
  if (drive != nullptr) *drive = r.value;
  return rc;
}
int CLensController::OisRunModeSet(unsigned long ch, u32 mode) {
  auto r = Head<sLCCmdWord>(ch);
  r.value = mode;
  return Post(LC_CMD_OIS_RUN_MODE_SET, &r, sizeof r);
}
int CLensController::OisRunModeGet(unsigned long ch, u32* mode) {
  auto r = Head<sLCCmdWord>(ch);
  int rc = Post(LC_CMD_OIS_RUN_MODE_GET, &r, sizeof r);
  if (mode != nullptr) *mode = r.value;
  return rc;
}
int CLensController::OisPositionSet(unsigned long ch, i32 x, i32 y) {
  auto r = Head<sLCCmdPair32>(ch);
  r.a = x;
  r.b = y;
  return Post(LC_CMD_OIS_POSITION_SET, &r, sizeof r);
}
int CLensController::OisPositionGet(unsigned long ch, sLCOisPosition* position) {
  auto r = Head<sLCCmdOisPositionGet>(ch);
  int rc = Post(LC_CMD_OIS_POSITION_GET, &r, sizeof r);
  if (position != nullptr) *position = r.position;
  return rc;
}
int CLensController::OisActuatorSet(unsigned long ch, i16 x, i16 y) {
  auto r = Head<sLCCmdPair16>(ch);
  r.a = x;
  r.b = y;
  return Post(LC_CMD_OIS_ACTUATOR_SET, &r, sizeof r);
}
int CLensController::OisActuatorGet(unsigned long ch, i16* x, i16* y) {
  auto r = Head<sLCCmdPair16>(ch);
  int rc = Post(LC_CMD_OIS_ACTUATOR_GET, &r, sizeof r);
  if (x != nullptr) *x = r.a;
  if (y != nullptr) *y = r.b;
  return rc;
}
int CLensController::OisBoostModeSet(unsigned long ch, u32 mode) {
  auto r = Head<sLCCmdWord>(ch);
  r.value = mode;
  return Post(LC_CMD_OIS_BOOST_MODE_SET, &r, sizeof r);
}
int CLensController::OisBoostModeGet(unsigned long ch, u32* mode) {
  auto r = Head<sLCCmdWord>(ch);
  int rc = Post(LC_CMD_OIS_BOOST_MODE_GET, &r, sizeof r);
  if (mode != nullptr) *mode = r.value;
  return rc;
}
int CLensController::ApsAFEOn(unsigned long ch, bool on) {
  auto r = Head<sLCCmdByte>(ch);
  r.value = on ? 1 : 0;
  return Post(LC_CMD_APS_AFE_ON, &r, sizeof r);
}
// A value of 0 with result 0 means that the channel has no lens driver or its driver has no focus
// device.
int CLensController::ApsGetEFL(unsigned long ch, u32* efl) {
  if (efl == nullptr) return -1;
  auto r = Head<sLCCmdWord>(ch);
  int const rc = Post(LC_CMD_APS_GET_EFL, &r, sizeof r);
  *efl = r.value;
  return rc;
}
int CLensController::ApsDistanceSet(unsigned long ch, i32 distance) {
  auto r = Head<sLCCmdSigned>(ch);
  r.value = distance;
  return Post(LC_CMD_APS_DISTANCE_SET, &r, sizeof r);
}
int CLensController::ApsDistanceGet(unsigned long ch, i32 words[2]) {
  if (words == nullptr) return -1;
  auto r = Head<sLCCmdPair32>(ch);
  // The caller's words go in with the request, so they come back unchanged when no lens driver is
  // there to replace them. The array is therefore an input as well and must be initialised.
  r.a = words[0], r.b = words[1];
  int const rc = Post(LC_CMD_APS_DISTANCE_GET, &r, sizeof r);
  words[0] = r.a, words[1] = r.b;
  return rc;
}
int CLensController::ApsFocusOffsetOverwrite(unsigned long ch, i32 offset, bool relative) {
  auto r = Head<sLCCmdApsFocusOffsetOverwrite>(ch);
  r.head.flag = 0;
  r.offset = offset, r.relative = relative ? 1 : 0;
  return Post(LC_CMD_APS_FOCUS_OFFSET_OVERWRITE, &r, sizeof r);
}
int CLensController::ApsRawOffset(unsigned long ch, i16 w, i16 e, i16 temperature, i16 unused, i16 drive, i32 oisX,
                                  i32 oisY) {
  auto r = Head<sLCCmdApsRawOffset>(ch);
  r.head.flag = 0;
  r.w = w, r.e = e, r.temperature = temperature, r.unused = unused, r.drive = drive, r.oisX = oisX, r.oisY = oisY;
  return Post(LC_CMD_APS_RAW_OFFSET, &r, sizeof r);
}
int CLensController::APSClampingModeSet(unsigned long ch, u32 mode) {
  auto r = Head<sLCCmdWord>(ch);
  r.value = mode;
  return Post(LC_CMD_APS_CLAMPING_MODE_SET, &r, sizeof r);
}
int CLensController::APSClampingModeGet(unsigned long ch, u32* mode) {
  if (mode == nullptr) return -1;
  auto r = Head<sLCCmdWord>(ch);
  // Seeded like PropertyRead: without a lens driver the command is acknowledged with 0 and the
  // caller finds its own mode again.
  r.value = *mode;
  int const rc = Post(LC_CMD_APS_CLAMPING_MODE_GET, &r, sizeof r);
  *mode = r.value;
  return rc;
}
// The handler applies the limits only when the focus device reports position sensing or
// GCOLEnableGet is nonzero. Otherwise they are dropped and the call still returns 0. The casts to
// i32 are undone there, so the full u32 range survives.
int CLensController::AFSearchLimitsSet(unsigned long ch, u32 low, u32 high) {
  auto r = Head<sLCCmdPair32>(ch);
  r.a = (i32)low, r.b = (i32)high;
  return Post(LC_CMD_AF_SEARCH_LIMITS_SET, &r, sizeof r);
}
int CLensController::OisAFEOn(unsigned long ch, bool on) {
  auto r = Head<sLCCmdByte>(ch);
  r.head.flag = 0;
  r.value = on ? 1 : 0;
  return Post(LC_CMD_OIS_AFE_ON, &r, sizeof r);
}
int CLensController::OisTemperatureGet(unsigned long ch, i16* temperature) {
  auto r = Head<sLCCmdShort>(ch);
  int rc = Post(LC_CMD_OIS_TEMPERATURE_GET, &r, sizeof r);
  if (temperature != nullptr) *temperature = r.value;
  return rc;
}
// The whole of r.word is copied out, so a non-null buffer needs room for all four words even when
// the command failed; in that case it gets what the record held, starting from zeros.
int CLensController::OisEndstopGet(unsigned long ch, u32 words[4]) {
  auto r = Head<sLCCmdOisEndstopGet>(ch);
  int rc = Post(LC_CMD_OIS_ENDSTOP_GET, &r, sizeof r);
  if (words != nullptr) memcpy(words, r.word, sizeof r.word);
  return rc;
}
int CLensController::OisActivePreviewLimit(unsigned long ch, u32 limit) {
  auto r = Head<sLCCmdWord>(ch);
  r.head.flag = 0;
  r.value = limit;
  return Post(LC_CMD_OIS_ACTIVE_PREVIEW_LIMIT, &r, sizeof r);
}
int CLensController::PWMModeSet(unsigned long ch, i8 af, i8 ois) {
  auto r = Head<sLCCmdPair8>(ch);
  r.head.flag = 0;
  r.a = af, r.b = ois;
  return Post(LC_CMD_PWM_MODE_SET, &r, sizeof r);
}
int CLensController::PflDacFitGet(unsigned long ch, sLCPflDacGet* fit) {
  auto r = Head<sLCCmdPflDacGet>(ch);
  int rc = Post(LC_CMD_PFL_DAC_FIT_GET, &r, sizeof r);
  if (fit != nullptr) *fit = r.fit;
  return rc;
}
int CLensController::EnableAFRingingControlSet(unsigned long ch, u8 on) {
  auto r = Head<sLCCmdByte>(ch);
  r.value = on;
  return Post(LC_CMD_AF_RINGING_CONTROL_SET, &r, sizeof r);
}
int CLensController::EnableAFRingingControlGet(unsigned long ch, u8* on) {
  auto r = Head<sLCCmdByte>(ch);
  int rc = Post(LC_CMD_AF_RINGING_CONTROL_GET, &r, sizeof r);
  if (on != nullptr) *on = r.value;
  return rc;
}
int CLensController::Recover(unsigned long ch) {
  auto r = Head<sLCCmdWord>(ch);
  return Post(LC_CMD_RECOVER, &r, sizeof r);
}
// Goes to the focus move driver and not to the lens driver. A channel set up with its own focusFsm
// has no such driver, and the call then returns 0 without moving anything.
int CLensController::FocusPositionSet(unsigned long ch, u32 position, u16 step) {
  auto r = Head<sLCCmdFocusPosition>(ch);
  r.position = position, r.step = step;
  return Post(LC_CMD_FOCUS_POSITION_SET, &r, sizeof r);
}
int CLensController::FocusGravityZOverride(unsigned long ch, u8 enable, i16 z) {
  auto r = Head<sLCCmdGravity>(ch);
  r.enable = enable, r.z = z;
  return Post(LC_CMD_FOCUS_GRAVITY_Z_OVERRIDE, &r, sizeof r);
}
// 0xFFFF marks a move without a step and so cannot be used as a real step. It becomes step 0 with
// stepGiven 0, while an explicit step of 0 becomes step 0 with stepGiven 1, which lets the driver
// tell them apart.
int CLensController::MoveToPosition(unsigned long ch, u16 position) { return MoveToPosition(ch, position, 0xFFFF); }
int CLensController::MoveToPosition(unsigned long ch, u16 position, u16 step) {
  if (ch >= kChannels) return -1;
  // The channel's own message: a move not yet handled is overwritten, so the
  // filter acts on the latest position.
  sCIOObjectCmd& cmd = moveCmd[ch];
  sLCCmdMoveToPosition r;
  memset(&r, 0, sizeof r);
  r.head.channel = ch;
  r.head.flag = 1;
  r.position = position;
  r.step = step == 0xFFFF ? 0 : step;
  r.stepGiven = step == 0xFFFF ? 0 : 1;
  memcpy(cmd.args, &r, sizeof r);
  // The message is already on its way and has just received the new position, so nothing more is
  // sent. With moves to 100 and then 250 before the filter runs, the driver sees a single move to
  // 250.
  if (movePending[ch]) return 0;
  movePending[ch] = 1;
  cmd.header = 0x04u << 24 | (u32)(++cmdSequence & 0xFFFF) << 8 | ((4 + sizeof r) & 0xFF);
  cmd.id = (i32)LC_CMD_MOVE_TO_POSITION;
  if (cmdLock != 0) KS_lockw(cmdLock);
  int rc = CIOObject::Cmd(&cmd, 0);
  // Without this reset a failed send would leave the channel marked as pending. Each later move
  // would then only overwrite the arguments and return 0, and the lens would stop following.
  if (rc != 0) movePending[ch] = 0;
  if (cmdLock != 0) KS_unlock(cmdLock);
  return rc;
}

// Called on the caller's task before the channel streams (and with 0 before
// the capture object goes); the filter task reads it at the switch's end.
int CLensController::OisInterruptAttach(unsigned long ch, long semaphore) {
  if (ch >= kChannels) {
    LUMO_ERR("%s: %s: channel %zu out of range\n", name, "OisInterruptAttach", (size_t)ch);
    return -1;
  }
  // A value of 0 detaches. Both places that signal the semaphore, the end of a mode switch and a
  // request on a channel without a stabiliser, test for 0 first.
  oisInterrupt[ch] = semaphore;
  return 0;
}

// Called on the caller's task: only the driver's enable byte changes, which
// the filter task reads once per frame.
int CLensController::HostMetaDataEnable(unsigned long ch, u32 field, bool on) {
  CLensCtrlDrv* d = LensDriverGet(ch) != nullptr ? static_cast<CLensCtrlDrv*>(LensDriverGet(ch)) : nullptr;
  // With no lens driver the request is dropped and still reported as 0, and it is not remembered.
  // Callers must enable the metadata after the channel's setup.
  if (d == nullptr) return 0;
  switch (field) {
    case 13: d->EnableOisMetaData(on); break;
    case 25: d->EnableApsMetaData(on); break;
    case 56: d->EnableApsReducedMetaData(on); break;
    // Fields 49, 50 and 51 share one enable in the driver, so the last call for any of them
    // decides for all three.
    case 49:
    case 50:
    case 51: d->EnableStatsMetaData(on); break;
    default: break;
  }
  return 0;
}
// Only the address travels, not the data. The buffer must stay valid until the call returns, which
// is after the driver has had it.
int CLensController::ApsReCalSet(unsigned long ch, void const* data, u32 size) {
  auto r = Head<sLCCmdRecal>(ch);
  r.data = data, r.size = size;
  return Post(LC_CMD_APS_RECAL_SET, &r, sizeof r);
}
// Channel 0 is only a filler, as the setting is common to all channels and CmdRun handles it
// before it looks at the channel. On a platform without parameters enabling has no effect, because
// DynamicVoltage returns early while dvParamsValid is 0.
int CLensController::DynamicVoltageEnable(u8 enable) {
  auto r = Head<sLCCmdByte>(0);
  r.head.flag = 0;
  r.value = enable;
  return Post(LC_CMD_DYNAMIC_VOLTAGE_ENABLE, &r, sizeof r);
}
// The margin is in 1/256 of a volt and is added to the computed voltage before the limits apply:
// 64 means 0.25 V. Negative values are accepted and lower the result.
int CLensController::DynamicVoltageMarginSet(i16 margin) {
  auto r = Head<sLCCmdShort>(0);
  r.head.flag = 0;
  r.value = margin;
  return Post(LC_CMD_DYNAMIC_VOLTAGE_MARGIN_SET, &r, sizeof r);
}

// ---- the filter ----

CLensControllerVuno::CLensControllerVuno(char const* name, CObject* parent, int priority, u64 reserved, u32 channels)
    : CLensController(name, parent, priority, reserved, channels),
      timer(nullptr),
      timerRate(0),
      irqHandle{0, 0, 0, 0},
      fvsyncTime{0, 0, 0, 0},
      rvsyncTime{0, 0, 0, 0},
      rvsyncCount{0, 0, 0, 0},
      inVBlank{0, 0, 0, 0},
      tickCount(0),
      dvParamsValid(0) {
  DbgLevelSet(0);
  if (CSystemConfigurator::instance != nullptr) timer = CSystemConfigurator::instance->ISPTimerGet();
  // The list holds kRoles semaphores for each channel, found at channel * kRoles + role, and the
  // timer's as the last entry. SignalProcessor finds out what happened purely from this position,
  // so the order must match the role constants.
  for (long& s : semas) s = CSemaphorePool::instance != nullptr ? CSemaphorePool::instance->ObjectAcquire() : 0;
  // Spawn receives the semaphore list, so the list has to be filled before this call.
  Spawn(kStack, kSemaphores, semas, true);
  CommonInit();
}

CLensControllerVuno::~CLensControllerVuno() {
  // The timer and the interrupts are shut off before the drivers go, since their callbacks hold a
  // bare pointer to this object and could otherwise signal work for drivers already deleted.
  if (timer != nullptr) {
    timer->Stop();
    if (CSystemConfigurator::instance != nullptr) CSystemConfigurator::instance->ISPTimerReturn(timer);
  }
  for (u32 c = 0; c < kChannels; ++c) InterruptsUnregister(c);
  for (u32 c = 0; c < kChannels; ++c) {
    delete lensDriver[c];
    lensDriver[c] = nullptr;
    delete afDriver[c];
    afDriver[c] = nullptr;
  }
}

// The pointers are cleared because the setup command builds a driver only where none exists. After
// this call a channel can be set up again with other devices.
int CLensControllerVuno::TearDown() {
  for (u32 c = 0; c < kChannels; ++c) {
    delete lensDriver[c];
    lensDriver[c] = nullptr;
    delete afDriver[c];
    afDriver[c] = nullptr;
  }
  return Stop();
}

// Gives the first camera's sensor the second one's extrinsic calibration when it has none of its
// own. Both channels need a lens driver with a sensor. Each outcome returns 0, so the caller
// learns of a failed exchange only from the log.
int CLensControllerVuno::NVMDataExchange() {
  if (lensDriver[0] == nullptr || lensDriver[1] == nullptr) return 0;
  CImageSensor* s0 = lensDriver[0]->SensorGet();
  CImageSensor* s1 = lensDriver[1]->SensorGet();
  if (s0 == nullptr || s1 == nullptr) return 0;
  sExtBaseCalData ext;
  // A result of 0 means that the first sensor already has a valid record. It is then left alone,
  // and the second sensor is not even asked.
  if (s0->ExtBaseCalDataGet(&ext) == 0) {
    CLogger::Print("%s: Valid WIDE Extrinsic Cal data, void exchange\n", "NVMDataExchange");
    return 0;
  }
  if (s1->ExtBaseCalDataGet(&ext) != 0) {
    CLogger::Print("%s: Blank TELE Extrinsic Cal data, exchange failed\n", "NVMDataExchange");
    return 0;
  }
  s0->ExtBaseCalDataSet(&ext);
  // Read only after the extrinsic record is in place, then handed to the focus device. If the
  // sensor has no such data the exchange already made above stays.
  sApsCalData aps;
  if (s0->ApsCalDataGet(&aps) != 0) return 0;
  if (CAutoFocusDevice* f = lensDriver[0]->FocusGet()) f->APSCalibrationDataSet(&aps);
  return 0;
}

int CLensControllerVuno::SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                                   unsigned long long d) {
  // Only the arguments (0, 0, 0, 1) and (0, 0, 0, 2) send a command, and CmdRun acknowledges both
  // with 0. Any other combination returns 0 without sending.
  if (a != 0 || b != 0 || c != 0 || (d != 1 && d != 2)) return 0;
  auto r = Head<sLCCmdWord>(0);
  r.head.flag = 1;
  return Post(d == 1 ? LC_CMD_SPECIAL_1 : LC_CMD_SPECIAL_2, &r, sizeof r);
}

// ---- timer and interrupts ----

void CLensControllerVuno::TimerCallBack(unsigned long, void* self) {
  // Runs in interrupt context, hence the ISR form of the signal and no driver call here.
  // SignalProcessor does the tick's work on the filter's task.
  auto* me = static_cast<CLensControllerVuno*>(self);
  KS_ISRsignal(me->semas[kSemaphores - 1]);
}

// Called in interrupt context with the object as its context pointer. Both event bits may be set
// in one call; they are handled in a fixed order, so inVBlank then ends at 1.
int CLensControllerVuno::SensorInterfaceISR(void* self, u32 status, u32 source) {
  auto* me = static_cast<CLensControllerVuno*>(self);
  // InterruptsRegister uses source 55 + channel, and this undoes it: 57 gives channel 2. Any
  // source outside 56 to 58 maps to channel 0, which keeps the index within the four entries of
  // the per-channel arrays.
  u32 const ch = source >= 56 && source <= 58 ? source - 55 : 0;
  if (status & 0x4) {
    ++me->rvsyncCount[ch];
    me->inVBlank[ch] = 0;
    // The time is stored before the signal, so that the task it wakes reads the time of this event
    // and not of the one before.
    me->rvsyncTime[ch] = IspTimeCodeGet();
    KS_ISRsignal(me->semas[ch * kRoles + kRoleRVSync]);
  }
  if (status & 0x8) {
    me->inVBlank[ch] = 1;
    me->fvsyncTime[ch] = IspTimeCodeGet();
    KS_ISRsignal(me->semas[ch * kRoles + kRoleFVSync]);
  }
  return 1;
}

int CLensControllerVuno::InterruptsRegister(unsigned long ch) {
  if (ch >= kChannels) return -1;
  CConfigDrv* cfg = CConfigDrv::Instance(this);
  // A nonzero handle means that the interrupt is already registered, so a second start of the
  // channel does not register it twice. Without a configuration driver the channel runs without
  // these interrupts, and this too returns 0.
  if (cfg == nullptr || irqHandle[ch] != 0) return 0;
  irqHandle[ch] = cfg->InterruptRegister((u32)ch + 55, &SensorInterfaceISR, this);
  return 0;
}

int CLensControllerVuno::InterruptsUnregister(unsigned long ch) {
  if (ch >= kChannels || irqHandle[ch] == 0) return 0;
  if (CConfigDrv::instance != nullptr) CConfigDrv::instance->InterruptUnregister(irqHandle[ch]);
  // Clearing the handle makes a repeated call harmless, which the destructor relies on when it
  // runs through all channels, started or not.
  irqHandle[ch] = 0;
  return 0;
}

// One timer serves all channels, so a second channel asking for the same rate finds it running and
// changes nothing. A different rate restarts it for everyone. The period passed on is 1000000000 /
// rate, so a rate of 1000 gives 1000000.
int CLensControllerVuno::LensCtrlStart(u32 rate) {
  if (timer == nullptr || rate == 0) return -1;
  if (timerRate != 0 && timerRate != rate) LensCtrlStop();
  if (timerRate == rate) return 0;
  if (timer->Start(1000000000u / rate, -1, &TimerCallBack, this, kTimerFreeRunning, 0, 0) != 0) return -1;
  // Set only after the timer has started. timerRate 0 means stopped, so a failed start leaves it
  // at 0 and the next channel start tries again.
  timerRate = rate;
  return 0;
}

int CLensControllerVuno::LensCtrlStop() {
  if (timer != nullptr) timer->Stop();
  timerRate = 0;
  return 0;
}

// A driver that fails to start is logged, but the channel still counts as started, with timer and
// interrupts on, so that ChannelStopped later undoes the whole. Without a lens driver nothing
// happens and the call returns 0.
int CLensControllerVuno::ChannelStarted(unsigned long ch) {
  if (ch >= kChannels || lensDriver[ch] == nullptr) return 0;
  if (lensDriver[ch]->Start(false) != 0)
    LUMO_ERR("%s: %s: %s start failed\n", name, "ChannelStarted", lensDriver[ch]->Name());
  if (afDriver[ch] != nullptr && afDriver[ch]->Start() != 0)
    LUMO_ERR("%s: %s: %s start failed\n", name, "ChannelStarted", afDriver[ch]->Name());
  LensCtrlStart(kRate);
  InterruptsRegister(ch);
  // Tested before the flag is set, so starting a running channel again does not count it twice.
  // startedCount must equal the number of set flags, because the timer stops when it reaches 0.
  if (!channelStarted[ch]) ++startedCount;
  channelStarted[ch] = 1;
  return 0;
}

// A channel that is not started is ignored, which makes a second stop harmless. The timer goes
// only with the last running channel, since the others still need its ticks. The focus move driver
// stops before the lens driver it was built on.
int CLensControllerVuno::ChannelStopped(unsigned long ch) {
  if (ch >= kChannels || lensDriver[ch] == nullptr || !channelStarted[ch]) return 0;
  if (startedCount > 0) --startedCount;
  InterruptsUnregister(ch);
  if (startedCount == 0) LensCtrlStop();
  if (afDriver[ch] != nullptr && afDriver[ch]->Stop() != 0)
    LUMO_ERR("%s: %s: %s stop failed\n", name, "ChannelStopped", afDriver[ch]->Name());
  if (lensDriver[ch]->Stop() != 0)
    LUMO_ERR("%s: %s: %s stop failed\n", name, "ChannelStopped", lensDriver[ch]->Name());
  channelStarted[ch] = 0;
  return 0;
}

int CLensControllerVuno::SignalProcessor(long s) {
  // Drops signals that were still waiting when the last channel stopped, so no stopped driver is
  // called for them. This applies to every role, a mode switch's end and a prepare-to-stop request
  // included.
  if (startedCount == 0) return 0;
  if (s == semas[kSemaphores - 1]) {
    for (u32 c = 0; c < kChannels; ++c)
      if (channelStarted[c] && lensDriver[c] != nullptr) lensDriver[c]->TimerEvent();
    // The supply voltage follows at a fifth of the timer's rate, on ticks 0, 5, 10 and so on. The
    // tick count is kept even while the control is disabled.
    if (tickCount % 5 == 0 && dvEnable) {
      // Each value packs three signed 16-bit axis currents, which DynamicVoltageCode takes apart.
      // A channel without a driver counts as drawing nothing.
      u64 const a = lensDriver[0] != nullptr ? lensDriver[0]->getCurret() : 0;
      u64 b = lensDriver[1] != nullptr ? lensDriver[1]->getCurret() : 0;
      // 25 degrees is the reference of the voltage formula, where its temperature factor is
      // exactly 1, so an unread sensor leaves the resistances uncorrected. A reading comes in
      // hundredths: 3150 becomes 31.5.
      float t0 = 25.0f, t1 = 25.0f;
      i32 h = 0;
      if (lensDriver[0] != nullptr && lensDriver[0]->LensTemperatureGet(&h) == 0) t0 = (float)h / 100.0f;
      if (lensDriver[1] != nullptr && lensDriver[1]->LensTemperatureGet(&h) == 0) t1 = (float)h / 100.0f;
      u32 const platform = CEnvironment::instance != nullptr ? CEnvironment::instance->platformID : 0;
      // On this platform the second channel is left out of the calculation. Its temperature of 0
      // lets the first channel's win the comparison below whenever that is above 0.
      if (platform == 161) b = 0, t1 = 0.0f;
      DynamicVoltage(a, b, t0 > t1 ? t0 : t1, dvMargin, IspTimeCodeGet());
    }
    ++tickCount;
    return 0;
  }
  for (u32 c = 0; c < kChannels; ++c)
    for (u32 k = 0; k < kRoles; ++k) {
      // The matching entry gives both channel and role. The search ends with that entry, since a
      // semaphore appears once in the list.
      if (s != semas[c * kRoles + k]) continue;
      CLensCtrlDrv* d = lensDriver[c];
      CLensCtrlAfDrv* af = afDriver[c];
      if (d == nullptr) return 0;
      switch (k) {
        case kRoleReadDone:
          if (channelStarted[c]) d->I2CEvent();
          break;
        // The focus move driver gets the time stamped by the interrupt and not the current one, so
        // a delay in scheduling this task does not shift its timing. The FVSync role does the same
        // with its own stamp.
        case kRoleRVSync:
          d->ProcessRVSync();
          d->TemperatureReadout();
          if (af != nullptr) af->VBlankProcessingSet(false, rvsyncTime[c]);
          break;
        case kRoleFVSync:
          d->ProcessFVSync();
          if (af != nullptr) af->VBlankProcessingSet(true, fvsyncTime[c]);
          break;
        case kRoleModeSwitch:
          // The switch has run its course: image capture hears of it.
          d->OisModeSwitchTimerDone();
          if (oisInterrupt[c] != 0) KS_signal(oisInterrupt[c]);
          break;
        // The semaphore was handed to the focus move driver when it was built, so the driver's own
        // step timing comes back here and continues on the filter's task.
        case kRoleFocusEvent:
          if (af != nullptr) af->StepTimeElapsed();
          break;
        case kRolePrepareToStop:
          if (af != nullptr && af->PrepareToStop() != 0)
            LUMO_ERR("%s: %s: %s failed\n", name, "SignalProcessor", af->Name());
          break;
        default:
          break;
      }
      return 0;
    }
  return 0;
}

int CLensControllerVuno::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long,
                                         void*) {
  // Each channel owns kInputs consecutive pins. The port within the channel chooses between motion
  // samples, focus control records and frames; the channel index is tested in each branch before
  // it is used on an array.
  unsigned long const ch = IndexChannel(pin);
  unsigned long const port = pin % kInputs;
  if (ch < kChannels && port == kInputMotion && buffers != nullptr && lensDriver[ch] != nullptr) {
    // Motion samples: each buffer holds one record; the focus loop takes
    // every one, the stabilisation loop while its motion processing runs.
    for (unsigned long i = 0; i < count; ++i) {
      CBuffer* b = buffers[i];
      // Empty or short buffers are skipped one by one without losing the rest of the batch. The
      // record is copied into a local, so the buffer's address needs no particular alignment.
      if (b == nullptr || b->address[0] == nullptr || b->size[0] < sizeof(sMotionDataMeta)) continue;
      sMotionDataMeta m;
      memcpy(&m, b->address[0], sizeof m);
      lensDriver[ch]->ApsMotionDataProcess(&m);
      if (oisMotion[ch]) lensDriver[ch]->OisMotionDataProcess(&m);
    }
  }
  // The focus move driver takes only the first buffer's sample of a batch, whereas the lens driver
  // above has been given each valid one.
  if (ch < kChannels && port == kInputMotion && buffers != nullptr && count > 0 && afDriver[ch] != nullptr) {
    CBuffer* b = buffers[0];
    if (b != nullptr && b->address[0] != nullptr && b->size[0] >= sizeof(sMotionDataMeta)) {
      sMotionDataMeta m;
      memcpy(&m, b->address[0], sizeof m);
      afDriver[ch]->MotionDataProcess(&m);
    }
  }
  if (ch < kChannels && port == kInputFocusControl && buffers != nullptr && count > 0 && afDriver[ch] != nullptr &&
      buffers[0] != nullptr && buffers[0]->address[0] != nullptr)
    afDriver[ch]->AfControl(buffers[0]->tag, buffers[0]->address[0], (u32)buffers[0]->size[0]);
  // The focus move driver's first frame: the frame's focus record, carried
  // in the list's focus metadata buffer, becomes the record it reports in.
  CLensCtrlAfDrv* af = ch < kChannels ? afDriver[ch] : nullptr;
  // This stands before the frame handling below, so that a driver which starts successfully here
  // already reports on the same frame. A failed start is tried again with the next frame, because
  // StartedGet is still false.
  if (port == kInputFrame && af != nullptr && buffers != nullptr && count > 4 && buffers[1] != nullptr &&
      buffers[4] != nullptr && !af->StartedGet()) {
    if (af->FocusStart(buffers[4]) != 0) LUMO_ERR("%s: %s: focus start failed\n", name, "BufferProcessor");
  }
  if (ch < kChannels && port == kInputFrame && count > 1 && buffers != nullptr) {
    CLensCtrlDrv* d = lensDriver[ch];
    if (d != nullptr) {
      // The order matters from here on: the internal metadata is updated first, then the host
      // record is filled, and only then copied from. NewFrame comes last and gets null when the
      // frame has no metadata buffer.
      d->ProcessFVSync();
      CBuffer* meta = buffers[1];
      if (meta != nullptr) d->UpdateInternalMetaData(meta->address[0], (u32)meta->size[0]);
      // The frame's host record and the second one that takes a copy. A
      // channel whose frame interrupt was not seen yet hands over up to now.
      CBuffer* host = count > 2 ? buffers[2] : nullptr;
      CBuffer* copy = count > 5 ? buffers[5] : nullptr;
      u64 const t = fvsyncTime[ch] != 0 ? fvsyncTime[ch] : IspTimeCodeGet();
      if (host != nullptr) {
        d->UpdateHostMetaData(host->address[0], host->size[0], t);
        if (copy != nullptr)
          d->CopyHostMetaData(copy->address[0], copy->size[0], host->address[0], host->size[0]);
      }
      d->NewFrame(meta != nullptr ? meta->address[0] : nullptr);
      // The focus move driver adds to the host record only when its own update from buffers 3 and
      // 4 succeeded. It follows the lens driver, and the second copy is made after its part has
      // been written.
      if (af != nullptr && af->StartedGet() && count > 4 && buffers[3] != nullptr && buffers[4] != nullptr &&
          af->UpdateInternalMetaData(buffers[3], buffers[4]) == 0 && host != nullptr) {
        af->UpdateHostMetaData(host->address[0], host->size[0]);
        if (copy != nullptr) af->CopyHostMetaData(copy->address[0], copy->size[0], host->address[0], host->size[0]);
      }
    } else {
      LUMO_WRN("LensC (ch %zu): previous frame not done yet, input dropped", (size_t)ch);
    }
  }
  // Each non-null buffer is released exactly once here, including those that were malformed or had
  // no driver to take them. A return added further up would leak the whole list.
  for (unsigned long i = 0; buffers != nullptr && i < count; ++i)
    if (buffers[i] != nullptr) buffers[i]->Release();
  return 0;
}

// Stabilisation mode-switch requests on a channel's frame input: {u32 mode,
// u8 enter}; enter 0 leaves the switch.
int CLensControllerVuno::DataProcessor(unsigned long pin, unsigned long size, void* data) {
  unsigned long const ch = IndexChannel(pin);
  if (ch >= kChannels || pin % kInputs != kInputFrame || data == nullptr || size < 5) return 0;
  CLensCtrlDrv* d = lensDriver[ch];
  if (d == nullptr || d->StabilisationGet() == nullptr) {
    // No stabiliser to switch: the switch is over at once, and capture,
    // which waits for its end, hears so now.
    if (oisInterrupt[ch] != 0) KS_signal(oisInterrupt[ch]);
    return 0;
  }
  u32 mode = 0;
  u8 enter = 0;
  // The request is read bytewise, with the mode at bytes 0 to 3 and the enter flag at byte 4. That
  // explains the minimum size of 5, which is less than a padded struct of the two would have.
  memcpy(&mode, data, sizeof mode);
  memcpy(&enter, static_cast<u8 const*>(data) + 4, 1);
  // With a stabiliser present, capture is not told here. It is signalled later, when the driver's
  // mode-switch semaphore reaches SignalProcessor.
  if (enter == 0)
    d->OisModeSwitchExit();
  else
    d->OisModeSwitchEnter(mode);
  return 0;
}

// ---- commands ----

int CLensControllerVuno::CmdProcessor(unsigned long id, unsigned long size, unsigned long reply, void* args) {
  // The lens commands use ids up to 0x7FFFFFFF. Anything above belongs to the base class, which
  // also deals with its own reply, so no result is written for it here.
  if (id > 0x7FFFFFFFul) return CIOObject::CmdProcessor(id, size, reply, args);  // framework commands
  i32 const rc = CmdRun(id, args);
  // A waiting sender reads the result after the acknowledgement.
  if (args != nullptr && reply >= kLCResultAt + sizeof rc) memcpy(static_cast<u8*>(args) + kLCResultAt, &rc, sizeof rc);
  return rc;
}

int CLensControllerVuno::CmdRun(unsigned long id, void* args) {
  // Dispatch goes in stages: commands without a channel, then the channel check, then those that
  // work without a lens driver, and last the driver's own. A new command must go in at the stage
  // whose guarantees it needs.
  if (args == nullptr) return -1;
  auto* head = static_cast<sLCCmdHead*>(args);
  switch (id) {
    // Acknowledged with no effect, before the channel is checked, so they succeed even with a
    // channel out of range.
    case 4: case 5: case 7: case 8: case 9: case 57: case LC_CMD_SPECIAL_2: case LC_CMD_SPECIAL_1:
      return 0;
    case LC_CMD_DYNAMIC_VOLTAGE_ENABLE:
      dvEnable = static_cast<sLCCmdByte*>(args)->value;
      return 0;
    case LC_CMD_DYNAMIC_VOLTAGE_MARGIN_SET:
      dvMargin = (float)static_cast<sLCCmdShort*>(args)->value / 256.0f;
      return 0;
    default:
      break;
  }
  unsigned long const ch = (unsigned long)head->channel;
  if (ch >= kChannels) {
    LUMO_ERR("%s: %s: channel %zu out of range\n", name, "CmdProcessorCommon", (size_t)ch);
    return -1;
  }
  if (id == LC_CMD_SETUP_LENS_DEVICE) {
    auto* r = static_cast<sLCCmdSetupLensDevice*>(args);
    // A second setup leaves the existing driver as it is, and one without a focus device builds
    // nothing. Both return 0, so success does not prove that the channel now has a driver for
    // these devices.
    if (lensDriver[ch] != nullptr || r->focus == nullptr) return 0;
    char n[32];
    lumo_snprintf(n, sizeof n, "LensDrv%zu", (size_t)ch);
    // The driver gets two of the channel's semaphores. What it signals on them returns through
    // SignalProcessor as the read-done and mode-switch roles.
    lensDriver[ch] = new CLensCtrlDrv(n, this, static_cast<CAutoFocusDevice*>(r->focus),
                                      static_cast<COisDevice*>(r->stabilisation),
                                      static_cast<CImageSensor*>(r->sensor), r->focusFsm,
                                      semas[ch * kRoles + kRoleReadDone], semas[ch * kRoles + kRoleModeSwitch],
                                      (u32)ch);
    // A channel with its own focusFsm leaves afDriver null. Frames, signals and focus commands
    // test for that and pass over it.
    if (r->focusFsm == nullptr) {
      lumo_snprintf(n, sizeof n, "LensAfDrv%zu", (size_t)ch);
      afDriver[ch] = new CLensCtrlAfDrv(n, this, (u32)ch, lensDriver[ch], semas[ch * kRoles + kRoleFocusEvent]);
    }
    return 0;
  }
  // There is no return here on purpose of the flow: the value is set at the power supply and then
  // goes on to the driver in CmdChannel. The supply is thus switched even for a channel that has
  // no lens driver.
  if (id == LC_CMD_OIS_BOOST_MODE_SET && CPowerSupply::instance != nullptr) {
    i32 const mode = (i32)static_cast<sLCCmdWord*>(args)->value;  // the chip takes the value, not the level
    CPowerSupply::instance->MiscOutputSet(2, (float)mode, mode, 0);
  }
  if (id == LC_CMD_CHANNEL_PREPARE_TO_STOP) {
    // The work is left to SignalProcessor, so the sender is not kept waiting for it. With no
    // channel started the signal would only be dropped there, so it is not raised.
    if (startedCount != 0) KS_signal(semas[ch * kRoles + kRolePrepareToStop]);
    return 0;
  }
  if (id == LC_CMD_APS_MOTION_PROCESS_START || id == LC_CMD_OIS_MOTION_PROCESS_START) {
    (id == LC_CMD_APS_MOTION_PROCESS_START ? apsMotion : oisMotion)[ch] = static_cast<sLCCmdByte*>(args)->value;
    return 0;
  }
  CLensCtrlDrv* d = lensDriver[ch];
  if (id > LC_CMD_LAST || id == 6 || id == 58) {
    LUMO_ERR("%s: %s: Unsupported command %zu\n", name, "CmdProcessorCommon", (size_t)id);
    return -1;
  }
  if (d == nullptr) {
    if (id == LC_CMD_AF_RINGING_CONTROL_SET) CLogger::Print("LC_CMD_AF_RINGING_CONTROL_SET pCtrlDrvArray = null\n");
    if (id == LC_CMD_AF_RINGING_CONTROL_GET) CLogger::Print("LC_CMD_AF_RINGING_CONTROL_GET pCtrlDrvArray = null\n");
    // A calibration or calibration record asked of a channel without a lens
    // driver would come back empty: refused, so that no caller takes the
    // empty record for a result.
    if (id == LC_CMD_APS_FIELD_CALIBRATION || id == LC_CMD_APS_OFFSET_EST_CAL_GET || id == LC_CMD_AF_IDENT_CALIBRATION ||
        id == LC_CMD_SPH_IDENT_CALIBRATION || id == LC_CMD_APS_SPH_INTR_CALIBRATION ||
        id == LC_CMD_APS_STARTUP_CAL_STATS_GET || id == LC_CMD_SPH_END_STOP_CALIBRATION) {
      LUMO_ERR("%s: ch %zu: no lens driver for LC %zu\n", name, (size_t)ch, (size_t)id);
      return -1;
    }
    // Other commands are acknowledged without effect and the record returns as it was sent. A
    // getter that seeds its record thus gets its own value back, and one that does not gets zeros.
    return 0;
  }
  return CmdChannel((u32)id, d, ch, args);
}

// CmdRun guarantees a driver and a channel in range. Each case casts args to the record its sender
// built, with nothing to check the match, so a record type must be changed on both sides together.
// The return value becomes the sender's result.
int CLensControllerVuno::CmdChannel(u32 id, CLensCtrlDrv* d, unsigned long ch, void* args) {
  switch (id) {
    case LC_CMD_RESET:
      d->Stop();
      d->Start(false);
      CLogger::Print("%s: %s: Reset unsupported!\n", name, "CmdProcessorCommon");
      return 0;
    case LC_CMD_PROPERTY_WRITE:
    case LC_CMD_PROPERTY_READ:
      PropertyCmd(d, static_cast<sLCCmdProperty*>(args), id == LC_CMD_PROPERTY_WRITE);
      return 0;
    case LC_CMD_OIS_ACTIVE_PREVIEW_LIMIT:
      d->ActivePreviewLimitSet(static_cast<sLCCmdWord*>(args)->value);
      return 0;
    case LC_CMD_OIS_RUN_MODE_SET:
      return d->OisModeSet(static_cast<sLCCmdWord*>(args)->value);
    case LC_CMD_OIS_RUN_MODE_GET:
      static_cast<sLCCmdWord*>(args)->value = d->OisModeGet();
      return 0;
    case LC_CMD_OIS_POSITION_SET: {
      auto* r = static_cast<sLCCmdPair32*>(args);
      return d->OisPositionSet(r->a, r->b);
    }
    case LC_CMD_OIS_POSITION_GET:
      return d->OisPositionGet(&static_cast<sLCCmdOisPositionGet*>(args)->position);
    case LC_CMD_OIS_ACTUATOR_SET: {
      auto* r = static_cast<sLCCmdPair16*>(args);
      return d->OisActuatorSet(r->a, r->b);
    }
    case LC_CMD_OIS_ACTUATOR_GET: {
      auto* r = static_cast<sLCCmdPair16*>(args);
      return d->OisActuatorGet(&r->a, &r->b);
    }
    case LC_CMD_OIS_BOOST_MODE_SET:
      return d->OisBoostModeSet(static_cast<sLCCmdWord*>(args)->value);
    case LC_CMD_OIS_BOOST_MODE_GET:
      static_cast<sLCCmdWord*>(args)->value = d->OisBoostModeGet();
      return 0;
    case LC_CMD_OIS_AFE_ON:
      if (d->StabilisationGet() != nullptr) d->StabilisationGet()->SetOISBias(static_cast<sLCCmdByte*>(args)->value);
      return 0;
    case LC_CMD_OIS_TEMPERATURE_GET:
      static_cast<sLCCmdShort*>(args)->value = (i16)d->OisTemperatureGet();
      return 0;
    case LC_CMD_OIS_ENDSTOP_GET:
      return d->OisEndstopGet(static_cast<sLCCmdOisEndstopGet*>(args)->word);
    case LC_CMD_LENS_TEMPERATURE_GET: {
      i32 t = 0;
      int const rc = d->LensTemperatureGet(&t);
      // Written only on success; after a failure the record goes back with the zero it was sent
      // with, beside the error code.
      if (rc == 0) static_cast<sLCCmdSigned*>(args)->value = t;
      return rc;
    }
    case LC_CMD_APS_RUN_MODE_SET:
      return d->ApsModeSet(static_cast<sLCCmdWord*>(args)->value);
    // The requested mode and the mode in use are kept apart, because with the automatic request,
    // mode 8, the loop runs in whatever mode the request was resolved into.
    case LC_CMD_APS_RUN_MODE_GET:
      static_cast<sLCCmdWord*>(args)->value = d->ApsRequestedModeGet();
      return 0;
    case LC_CMD_APS_RUN_MODE_IN_USE_GET:
      static_cast<sLCCmdWord*>(args)->value = d->ApsModeGet();
      return 0;
    case LC_CMD_APS_POSITION_SET:
      return d->ApsPositionSet(static_cast<sLCCmdSigned*>(args)->value);
    case LC_CMD_APS_POSITION_GET:
      return d->ApsPositionGet(&static_cast<sLCCmdApsPositionGet*>(args)->position);
    case LC_CMD_APS_ACTUATOR_SET:
      return d->ApsActuatorSet(static_cast<sLCCmdShort*>(args)->value);
    case LC_CMD_APS_ACTUATOR_GET:
      return d->ApsActuatorGet(&static_cast<sLCCmdShort*>(args)->value);
    case LC_CMD_APS_OFFSET_EST_CAL_SET:
      return d->ApsOffsetCalParamSet(&static_cast<sLCCmdChApsOffsetEstCal*>(args)->cal);
    case LC_CMD_APS_OFFSET_EST_CAL_GET:
      // The driver gets the caller's own pointer, which stays valid because the sender is still
      // waiting in Post. The matching set command instead points into the copy held in the
      // message.
      return d->ApsOffsetCalParamGet(static_cast<sLCCmdChApsOffsetEstCalP*>(args)->cal);
    case LC_CMD_APS_STARTUP_CAL_STATS_GET:
      return d->ApsStartupCalStatsGet(static_cast<sLCCmdChApsStartupCalStatsP*>(args)->stats);
    case LC_CMD_APS_OFFSET_CORR_SCHEME_SET:
      return d->ApsOffsetCorrModeSet(static_cast<sLCCmdWord*>(args)->value);
    case LC_CMD_APS_RECAL_SET: {
      auto* r = static_cast<sLCCmdRecal*>(args);
      return d->ApsReCalSet(r->data, r->size);
    }
    case LC_CMD_APS_AFE_ON:
      if (d->FocusGet() != nullptr) d->FocusGet()->SetAPSBias(static_cast<sLCCmdByte*>(args)->value);
      return 0;
    case LC_CMD_APS_GET_EFL:
      static_cast<sLCCmdWord*>(args)->value = d->FocusGet() != nullptr ? d->FocusGet()->ApsGetEFL() : 0;
      return 0;
    case LC_CMD_APS_DISTANCE_SET:
      return d->ApsDistanceSet(static_cast<sLCCmdSigned*>(args)->value);
    case LC_CMD_APS_DISTANCE_GET: {
      auto* r = static_cast<sLCCmdPair32*>(args);
      return d->ApsDistanceGet(&r->a, &r->b);
    }
    case LC_CMD_APS_FOCUS_OFFSET_OVERWRITE: {
      auto* r = static_cast<sLCCmdApsFocusOffsetOverwrite*>(args);
      return d->ApsFocusOffsetOverwrite(r->offset, r->relative != 0);
    }
    case LC_CMD_APS_RAW_OFFSET: {
      auto* r = static_cast<sLCCmdApsRawOffset*>(args);
      return d->ApsRawOffset(r->w, r->e, r->temperature, r->drive, r->oisX, r->oisY);
    }
    case LC_CMD_APS_CLAMPING_MODE_SET:
      return d->APSClampingModeSet(static_cast<sLCCmdWord*>(args)->value);
    case LC_CMD_APS_CLAMPING_MODE_GET:
      return d->APSClampingModeGet(&static_cast<sLCCmdWord*>(args)->value);
    case LC_CMD_AF_SEARCH_LIMITS_SET: {
      CAutoFocusDevice* f = d->FocusGet();
      auto* r = static_cast<sLCCmdPair32*>(args);
      // Limits make sense only for a focus device that reports one of these two features. For
      // others the command is accepted and has no effect.
      if (f != nullptr && (f->ApsPresentGet() != 0 || f->GCOLEnableGet() != 0))
        f->ClosedLoopFocusSearchLimitsSet((u32)r->a, (u32)r->b);
      return 0;
    }
    case LC_CMD_APS_FIELD_CALIBRATION:
      return FieldCalibrationCmd(d, ch, static_cast<sLCCmdChApsFieldCalibrationP*>(args)->cal);
    case LC_CMD_APS_FIELD_CALIBRATION_SET:
      return d->ApsFieldCalibrationSet(&static_cast<sLCCmdChApsFieldCalibration*>(args)->cal);
    case LC_CMD_SPH_END_STOP_CALIBRATION:
      return SphEndStopCalibrationCmd(d, static_cast<sLCCmdChSphEndStopCalibrationP*>(args)->cal);
    case LC_CMD_SPH_END_STOP_CALIBRATION_SET:
      return 0;  // the record is the host's: nothing in the driver takes it
    case LC_CMD_AF_IDENT_CALIBRATION:
      return AfIdentCalibrationCmd(d, static_cast<sLCCmdChAfIdentCalibrationP*>(args)->cal);
    case LC_CMD_AF_IDENT_CALIBRATION_SET:
    case LC_CMD_SPH_IDENT_CALIBRATION_SET:
    case LC_CMD_APS_SPH_INTR_CALIBRATION_SET:
      return 0;  // the record is the host's: nothing in the driver takes it
    case LC_CMD_APS_SPH_INTR_CALIBRATION:
      return ApsSphIntrCalibrationCmd(d, static_cast<sLCCmdChApsSphIntrCalibrationP*>(args)->cal);
    case LC_CMD_SPH_IDENT_CALIBRATION:
      return SphIdentCalibrationCmd(d, static_cast<sLCCmdChSphIdentCalibrationP*>(args)->cal);
    case LC_CMD_PWM_MODE_SET: {
      auto* r = static_cast<sLCCmdPair8*>(args);
      d->PWMModeset(r->a, r->b);
      return 0;
    }
    case LC_CMD_MOVE_TO_POSITION: {
      // Taken off the channel's message: a later move fills it anew.
      movePending[ch] = 0;
      sLCCmdMoveToPosition r;
      memcpy(&r, args, sizeof r);
      d->MoveToPosition(&r);
      return 0;
    }
    case LC_CMD_PFL_DAC_FIT_GET:
      return 0;  // the sensor's focus fit is read by the focus move driver (not built yet)
    case LC_CMD_AF_RINGING_CONTROL_SET:
      return d->EnableAFRingingControlSet(static_cast<sLCCmdByte*>(args)->value);
    case LC_CMD_AF_RINGING_CONTROL_GET:
      return d->EnableAFRingingControlGet(&static_cast<sLCCmdByte*>(args)->value);
    case LC_CMD_RECOVER:
      // Recovery runs only if the driver has counted at least one such event, so the command can
      // be sent at any time and otherwise returns 0.
      return d->TsdCountGet() != 0 ? d->RecoverFromSafeMode() : 0;
    case LC_CMD_SUSPEND:
      return d->Suspend();
    case LC_CMD_FOCUS_POSITION_SET:
      if (afDriver[ch] != nullptr) {
        auto* r = static_cast<sLCCmdFocusPosition*>(args);
        return afDriver[ch]->FocusPositionSet(r->position, r->step);
      }
      return 0;
    case LC_CMD_FOCUS_GRAVITY_Z_OVERRIDE:
      if (afDriver[ch] != nullptr) {
        auto* r = static_cast<sLCCmdGravity*>(args);
        return afDriver[ch]->FocusGravityZOverride(r->enable, r->z);
      }
      return 0;
    default:
      // Stabilisation, calibration and focus-move commands: their loops are
      // not built yet; the command is acknowledged with no effect.
      LUMO_ERR("%s: %s: command %u not available\n", name, "CmdProcessorCommon", id);
      return 1;
  }
}

// LC 39: the second camera's sweep takes the first's stabilised lens position
// and its actuator's carried value; the board with chip id 9 powers the
// actuators' device rail for the sweep.
int CLensControllerVuno::FieldCalibrationCmd(CLensCtrlDrv* d, unsigned long ch, sLCApsFieldCalibration* record) {
  if (record == nullptr) return -1;
  bool const rail = ChipIDGet() == 9 && CPowerSupply::instance != nullptr;
  if (rail) {
    // The rail goes on before any sweep value is set, and the delay lets it settle before the
    // measurement. It goes off after the sweep whatever its result, since rc is kept and returned
    // at the very end.
    CPowerSupply::instance->TurnOnDevicePower(3);
    KS_delay(0, 20);
  }
  CLensCtrlDrv* first = lensDriver[0];
  // Includes the test of the channel's own focus device, which is why the reset after the sweep
  // can use it without asking again. Only channel 1 borrows from channel 0; the others sweep on
  // their own.
  bool const carried = ch == 1 && first != nullptr && d->FocusGet() != nullptr;
  if (carried) {
    if (first->StabilisationGet() != nullptr) d->AdjacentLensPositionSet(first->OisCurrentGet(0), first->OisCurrentGet(1));
    if (first->FocusGet() != nullptr) d->FocusGet()->FieldCalReferenceSet(first->FocusGet()->FieldCalReferenceGet());
  }
  int const rc = d->ApsFieldCalibration(record);
  // The borrowed reference is valid only for this sweep, so it is set back to 0 even when the
  // sweep failed.
  if (carried) d->FocusGet()->FieldCalReferenceSet(0.0f);
  if (rail) {
    CPowerSupply::instance->TurnOffDevicePower(3);
    KS_delay(0, 10);
  }
  return rc;
}

// A plant calibration with the actuators' device rail on for its length on
// the board with chip id 9 (also after a motion abort), measured into a
// cleared record that is copied out whole.
template <typename Record, typename Measure>
int CLensControllerVuno::PlantCalibrationRun(Record* record, Measure measure) {
  bool const rail = ChipIDGet() == 9 && CPowerSupply::instance != nullptr;
  if (rail) {
    CPowerSupply::instance->TurnOnDevicePower(3);
    KS_delay(0, 20);
  }
  // Measuring into a local keeps the caller's record untouched until the end. Fields the
  // measurement does not reach are then delivered as zero and not as leftovers from an earlier
  // run.
  Record r;
  memset(&r, 0, sizeof r);
  measure(&r);
  memcpy(record, &r, sizeof r);
  if (rail) CPowerSupply::instance->TurnOffDevicePower(3);
  // Measure returns nothing, so 0 says only that the run took place. Whether the values are usable
  // has to be read from the record.
  return 0;
}

int CLensControllerVuno::AfIdentCalibrationCmd(CLensCtrlDrv* d, sLCAfIdentCalibration* record) {
  if (record == nullptr) return -1;
  CAutoFocusDevice* focus = d->FocusGet();
  // Checked before the rail is powered, so a refused command changes neither the supply nor the
  // caller's record.
  if (focus == nullptr || !focus->ApsPresentGet()) {
    LUMO_ERROR(10, "%s: %s: no focus actuator with position sensing\n", name, "AfIdentCalibration");
    return -1;
  }
  return PlantCalibrationRun(record, [d](sLCAfIdentCalibration* r) { d->AFPlantCal(r); });
}

// The stabiliser's calibrations need the stabiliser and a focus actuator
// with position sensing (its identification biases and holds the focus coil
// meanwhile); without them the command `fn` is refused with an error.
template <typename Record, typename Measure>
int CLensControllerVuno::StageCalibrationRun(CLensCtrlDrv* d, char const* fn, Record* record, Measure measure) {
  if (record == nullptr) return -1;
  CAutoFocusDevice* focus = d->FocusGet();
  // All three conditions are tested before PlantCalibrationRun powers anything. The measuring
  // functions passed in can therefore rely on both devices being present.
  if (focus == nullptr || !focus->ApsPresentGet() || d->StabilisationGet() == nullptr) {
    LUMO_ERROR(10, "%s: %s: no stabiliser beside a focus actuator with position sensing\n", name, fn);
    return -1;
  }
  return PlantCalibrationRun(record, measure);
}

int CLensControllerVuno::SphEndStopCalibrationCmd(CLensCtrlDrv* d, sLCSphEndStopCalibration* record) {
  return StageCalibrationRun(d, "SphEndStopCalibration", record,
                             [d](sLCSphEndStopCalibration* r) { d->SphereEndStopCal(r); });
}

int CLensControllerVuno::SphIdentCalibrationCmd(CLensCtrlDrv* d, sLCSphIdentCalibration* record) {
  return StageCalibrationRun(d, "SphIdentCalibration", record,
                             [d](sLCSphIdentCalibration* r) { d->SpherePlantCal(r); });
}

int CLensControllerVuno::ApsSphIntrCalibrationCmd(CLensCtrlDrv* d, sLCApsSphIntrCalibration* record) {
  return StageCalibrationRun(d, "ApsSphIntrCalibration", record,
                             [d](sLCApsSphIntrCalibration* r) { d->APSSPhereCal(r); });
}

void CLensControllerVuno::PropertyCmd(CLensCtrlDrv* d, sLCCmdProperty* r, bool write) {
  u32 const p = r->property;
  // Refused for reading and writing alike, though only in the log: the command itself still
  // returns 0, and a read gives the caller's value back.
  if (p == 1372) {
    CLogger::Print("%s: Unsupported property: %d (not yet implemented)\n", write ? "CmdPropertyWrite" : "CmdPropertyRead",
                   (int)p);
    return;
  }
  // The driver's channel number is bounded before it is used as an index; one out of range falls
  // back to channel 0. The result may be null, so the focus properties test for it.
  CLensCtrlAfDrv* af = afDriver[d->ChannelGet() < kChannels ? d->ChannelGet() : 0];
  if (!write) {
    if (p == 1316) r->value = d->OisContactStopValueGet();
    if (p == 1364) r->value = d->ApsRequestedModeGet();
    if (p == 1365) r->value = d->ApsModeGet();
    if (af != nullptr && p == 1473) r->value = af->RingingStepsGet();
    if (af != nullptr && p == 1474) r->value = af->OpenLoopReportingGet();
    // The four properties map onto counters 0 to 3, so 1384 reads counter 2.
    if (p >= 1382 && p <= 1385) r->value = d->MetaLogCounterGet(p - 1382);
    if (p == 1476) r->value = d->AFSyncForFactoryEnableGet();
    return;
  }
  u32 const v = r->value;
  // Switch-like properties take any nonzero value as on, while those that carry a mode, gain or
  // offset get the full word v.
  bool const on = v != 0;
  switch (p) {
    case 1312: d->OisVerboseFlag(on); break;
    case 1316: d->OisContactStopValueSet(v); break;
    case 1317: d->OisSetFFWOverride(on); break;
    case 1322: d->OisInnerLoopSet(on); break;
    case 1323:
    case 1371:
      // A controller changes only while the channel is not streaming.
      if (ChannelStartedGet(d->ChannelGet())) {
        CLogger::Print("%s: controller set fail while streaming\n", "CmdPropertyWrite");
        break;
      }
      if (p == 1323)
        d->OisSelectController(v);
      else
        d->ApsSelectController(v);
      break;
    case 1360: d->ApsVerboseFlag(on); break;
    case 1364: d->ApsModeSet(v); break;
    case 1365:
      // A run mode for the automatic request to resolve into; the loop knows
      // no mode of 10 or more.
      if (d->ApsRequestedModeGet() != 8) break;
      if (v >= 10) {
        LUMO_ERR("%s: %s: run mode %u out of range\n", name, "CmdPropertyWrite", v);
        break;
      }
      d->ApsAutoModeUpdate(v);
      break;
    case 1366: d->ApsCalVerboseSet(on); break;
    case 1367: d->ApsOffsetCalculationEnable(on); break;
    case 1370: d->ApsInnerLoopSet(on); break;
    case 1375: d->ApsModelOpenLoopSet(on); break;
    case 1376: d->BackupOnFailureSet(on); break;
    case 1377: d->EnableOffsetCorrection(on); break;
    case 1378: d->ApsMonitorVerboseSet(v); break;
    case 1381: d->MetaLogCollectSet(on); break;
    case 1386: d->ApsControlArchSet(v); break;
    case 1387: if (af != nullptr) af->EarlyLandingSet(on); break;
    case 1389: d->ApsILGainSetManual(v); break;
    case 1390: d->ApsOpticalOffsetSetManual(v); break;
    case 1391: d->SetPowerRegOffset(v); break;
    case 1473: if (af != nullptr) af->RingingStepsSet(on); break;
    case 1474: if (af != nullptr) af->OpenLoopReportingSet(on); break;
    case 1475: d->EnableCLToOLFocusPosMapping(on); break;
    case 1476: d->AFSyncForFactoryEnableSet(on); break;
    default: break;
  }
}

// ---- the actuators' dynamic supply voltage ----

void CLensControllerVuno::CommonInit() {
  u32 const platform = CEnvironment::instance != nullptr ? CEnvironment::instance->platformID : 0;
  sLCDynamicVoltageParams const* p = DynamicVoltageParams(platform);
  // On an unknown platform dvParamsValid stays 0 as well as the enable. Turning the control on
  // later by command therefore cannot lead to a voltage computed from empty parameters.
  if (p == nullptr) {
    dvEnable = 0;
    LUMO_ERR("%s: platform ID 0x%zx is not support\n", "CommonInit", (size_t)platform);
  } else {
    dvEnable = 1;
    dvParams = *p;
    dvParamsValid = 1;
  }
  // The constructor's 0 counts as not set and becomes 0.2 V. This runs only at construction, so a
  // margin of 0 sent later by command is kept.
  if (dvMargin == 0.0f) dvMargin = 0.2f;
}

sLCDynamicVoltageParams const* CLensControllerVuno::DynamicVoltageParams(u32 platform) {
  // In the tables for 160 and 161 the second camera's coil and series values are zero. Its current
  // then counts only through the shared resistance, which both cameras' currents pass.
  static sLCDynamicVoltageParams const k160 = {{{14, 14, 16}, {0, 0, 0}},
                                               {{0.113f, 0.117f, 0.0653f, 0.1362f, 0.002f}, {0, 0, 0, 0, 0}},
                                               0.097f, {1.8f, 1.7f}, {3.0f, 3.6f}, {0.1f, 0.2f}};
  static sLCDynamicVoltageParams const k161 = {{{14, 14, 16}, {0, 0, 0}},
                                               {{0.085f, 0.122f, 0.1136f, 0.103f, 0.005f}, {0, 0, 0, 0, 0}},
                                               0.08f, {1.8f, 1.7f}, {3.0f, 3.6f}, {0.1f, 0.2f}};
  static sLCDynamicVoltageParams const k162 = {
      {{14, 14, 16}, {13.131f, 13.988f, 13.338f}},
      {{0.119f, 0.1f, 0.0613f, 0.0749f, 0.03f}, {0.097f, 0.111f, 0.0537f, 0.0784f, 0.002f}},
      0.072f, {1.8f, 1.7f}, {3.0f, 3.6f}, {0.1f, 0.2f}};
  switch (platform) {
    case 160: return &k160;
    case 161: return &k161;
    case 162: case 164: return &k162;
    default: return nullptr;
  }
}

// Finds the lowest supply that still drives the most demanding of the six coils: the voltage lost
// on the shared path, the camera's own path and the coil is added up for each axis, and the
// largest sum decides. The result is a code in steps of 0.00625 V above 1.8 V.
u32 CLensControllerVuno::DynamicVoltageCode(sLCDynamicVoltageParams const& p, u64 c0, u64 c1, float t, float m) {
  float a[3], b[3];
  for (int i = 0; i < 3; ++i) {
    float const lsb = 0.15f / 1024.0f;
    // Axis i lies in bits 16 * i to 16 * i + 15 as a signed number; the top 16 bits are ignored.
    // Only the size of a current matters for the loss, so the sign is dropped: 1024 counts give
    // 0.15 and -512 give 0.075.
    i16 const x = (i16)(u16)(c0 >> (16 * i)), y = (i16)(u16)(c1 >> (16 * i));
    a[i] = (x < 0 ? -(float)x : (float)x) * lsb;
    b[i] = (y < 0 ? -(float)y : (float)y) * lsb;
  }
  // Raises all resistances by 0.404 % for each degree above 25 and lowers them below it. At 50
  // degrees the factor is 1.101. The fixed drop values are not scaled.
  float const k = 1.0f + 0.00404f * (t - 25.0f);
  float const sa = a[0] + a[1] + a[2], sb = b[0] + b[1] + b[2];
  // Both cameras' currents flow through the shared part, so each camera's loss also depends on the
  // other. The five series parts carry only their own camera's sum.
  float const common = (sa + sb) * k * p.shared;
  float ra = 0.0f, rb = 0.0f;
  for (int i = 0; i < 5; ++i) ra += p.series[0][i], rb += p.series[1][i];
  float const va = common + sa * k * ra, vb = common + sb * k * rb;
  float v = 0.0f;
  for (int i = 0; i < 3; ++i) {
    // On platform 160 at 25 degrees, with 1024 counts on the first camera's axis 0 alone, the
    // shared loss is 0.01455, the series loss 0.15 * 0.4335 = 0.065025 and the coil's 0.15 * 14 =
    // 2.1. That makes about 2.18 V plus the two drop values.
    float const x = p.drop[1] + p.drop[0] + va + k * a[i] * p.coil[0][i];
    float const y = p.drop[1] + p.drop[0] + vb + k * b[i] * p.coil[1][i];
    if (x > v) v = x;
    if (y > v) v = y;
  }
  v += m;
  // Both limit pairs must hold at once, so the higher lower limit and the lower upper limit apply.
  // They are enforced after the margin, which therefore cannot push the voltage out of the range.
  float const lo = p.lower[0] > p.lower[1] ? p.lower[0] : p.lower[1];
  float const hi = p.upper[0] < p.upper[1] ? p.upper[0] : p.upper[1];
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  // Code 0 stands for 1.8 V. The early return also keeps a negative difference away from the
  // conversion to u32, which would be undefined.
  if (v <= 1.8f) return 0;
  // The division is cut off, not rounded: 2.503 V gives 112.48 and so code 112. The limit of 255
  // corresponds to 3.39375 V and keeps the code within one byte.
  u32 const code = (u32)((v - 1.8f) / 0.00625f);
  return code > 255 ? 255 : code;
}

void CLensControllerVuno::DynamicVoltage(u64 c0, u64 c1, float t, float m, u64) {
  if (!dvParamsValid) return;
  u32 const code = DynamicVoltageCode(dvParams, c0, c1, t, m);
  // The supply is written only when the code differs from the last one, so steady currents cause
  // no repeated writes although the calculation runs on every fifth tick.
  if (CPowerSupply::instance != nullptr && dvEnable && code != dvLastCode)
    CPowerSupply::instance->MiscOutputSet(0, (float)code, (int)code, 0);  // the chip takes the value
  dvLastCode = code;
}
