/*
 * Powers cameras and their auxiliary devices on two boards by playing step tables of register
 * writes, delays, clock and reset changes through the base driver. The constructors read a chip
 * flag and boot arguments, settle on supply mode 0, 1 or 2, and pick from it the tables that later
 * calls play. Requests arrive as a bit mask; cameraPowerBitEnable remembers which devices are on,
 * and turn-on compares it with chip registers to find a camera still powered. The Trusk class
 * replays its tables on repeated requests, while the Haxel class skips devices already up and
 * checks for remaining users before dropping shared supplies.
 */
#include "drivers/POWER/Tulvane/CPowerSupplyTulvaneBoards.h"

#include "common/framework/CRPCClient.h"
#include "common/misc/IspTimeBase.h"
#include "drivers/GPIO/CGPIODriverTulvane.h"
#include "lumo/CLogger.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {
void KTrace(u32 event) {
  if (CRPCClient::instance != nullptr) CRPCClient::instance->TracePost2Host(8, 8, event, (u32)KS_inqtask(), 0, 0);
}
// Yields 0 when there is no environment object, and also when the lookup leaves v untouched, so
// callers cannot tell an absent argument from a zero one.
u32 BootArg(u64 index) {
  u32 v = 0;
  if (CEnvironment::instance != nullptr) CEnvironment::instance->BootArg(index, &v);
  return v;
}

// Script steps: W register <- value, D milliseconds, CLK / RST channel <- value.
constexpr sConfigScript W(u16 reg, u8 v) { return {reg, v, kScriptWrite}; }
// The delay travels in the 8-bit value field, so one step can wait at most 255 ms.
constexpr sConfigScript D(u8 ms) { return {0, ms, kScriptDelay}; }
// Clock steps run opposite to the supply registers: the turn-on tables write 0 to a clock channel
// and the turn-off tables write 1.
constexpr sConfigScript CLK(u16 ch, u8 v) { return {ch, v, kScriptClock}; }
constexpr sConfigScript RST(u16 ch, u8 v) { return {ch, v, kScriptReset}; }
// RunScript passes a count of 0xFFFF instead of the table's length, so this entry is what marks
// the end of a table. Each new table must finish with it.
constexpr sConfigScript END = {0, 0, kScriptEnd};

// clang-format off
constexpr sConfigScript kTruskInit[] = {W(0x2100, 0xA9), W(0x2500, 0x6A), W(0x0307, 0), W(0x2700, 0x6C), W(0x2800, 0xA5),
                                        W(0x030A, 0), W(0x030C, 0), W(0x030E, 0), END};
constexpr sConfigScript kHaxelInit[] = {W(0x2500, 0x6A), W(0x030A, 0), END};
constexpr sConfigScript kSharedOn[] = {W(0x0900, 0x81), END};
constexpr sConfigScript kSharedOff[] = {W(0x0900, 0x80), END};
// Modes 1 and 2 feed the wide camera through output 0x0902, where mode 0 raises LDO 0x030A
// instead. Supplies come first, then the clock, then the reset pin, with 1 ms between the stages.
constexpr sConfigScript kTruskWideOn12[] = {W(0x0302, 1), W(0x030B, 1), W(0x0304, 1), W(0x0305, 1), W(0x0902, 0x81), D(1),
                                            CLK(0, 0), D(1), RST(0, 0x41), END};
constexpr sConfigScript kTruskWideOn0[] = {W(0x0302, 1), W(0x030B, 1), W(0x0304, 1), W(0x0305, 1), W(0x030A, 1), D(1),
                                           CLK(0, 0), D(1), RST(0, 0x41), END};
// Mode 2 may drop LDO 0x030B with the wide camera because kAux2 takes the auxiliary supply from
// 0x030A. The mode 1 and mode 0 tables below leave 0x030B up, since kAux01 depends on it.
constexpr sConfigScript kTruskWideOff2[] = {RST(0, 0), D(1), CLK(0, 1), W(0x0304, 0), W(0x0305, 0), W(0x0902, 0),
                                            W(0x0900, 0x80), W(0x0302, 0), W(0x030B, 0), D(1), END};
constexpr sConfigScript kTruskWideOff1[] = {RST(0, 0), D(1), CLK(0, 1), W(0x0304, 0), W(0x0305, 0), W(0x0902, 0),
                                            W(0x0900, 0x80), W(0x0302, 0), D(1), END};
constexpr sConfigScript kTruskWideOff0[] = {RST(0, 0), D(1), CLK(0, 1), W(0x0304, 0), W(0x0305, 0), W(0x030A, 0),
                                            W(0x0900, 0x80), W(0x0302, 0), D(1), END};
constexpr sConfigScript kAux2[] = {W(0x2900, 0xD2), W(0x030A, 1), D(1), W(0x090A, 0x81), CLK(2, 0), END};
constexpr sConfigScript kAux01[] = {W(0x030B, 1), D(1), W(0x090A, 0x81), CLK(2, 0), END};
constexpr sConfigScript kAuxOutputOff[] = {W(0x090A, 0x80), END};
// Serves both as the ordinary turn-off of this camera and as the clean-up before a turn-on that
// finds it still powered. Reset channel 2 goes with clock channel 1 here, so the two numbers must
// not be assumed equal.
constexpr sConfigScript kTruskFcamRepair[] = {RST(2, 0), D(1), CLK(1, 1), W(0x0306, 0), W(0x0303, 0), D(1), END};
constexpr sConfigScript kTruskFcamOn[] = {W(0x0306, 1), W(0x0303, 1), D(1), CLK(1, 0), RST(2, 0x41), END};
constexpr sConfigScript kTruskFenwaOn[] = {W(0x2800, 0xA5), CLK(2, 0), W(0x0308, 0x81), W(0x0309, 0x81), D(1),
                                           RST(3, 0x41), D(1), END};
constexpr sConfigScript kTruskFenwaOff[] = {RST(3, 0), CLK(2, 1), W(0x0308, 0), W(0x0309, 0), END};
constexpr sConfigScript kHaxelWideOn12[] = {W(0x0304, 1), W(0x0305, 1), W(0x0902, 0x81), D(1), CLK(0, 0), D(1),
                                            RST(0, 0x41), END};
constexpr sConfigScript kHaxelWideOn0[] = {W(0x0304, 1), W(0x0305, 1), W(0x030A, 1), D(1), CLK(0, 0), D(1), RST(0, 0x41),
                                           END};
constexpr sConfigScript kHaxelWideOff12[] = {RST(0, 0), D(1), CLK(0, 1), W(0x0304, 0), W(0x0305, 0), W(0x0902, 0), D(1),
                                             END};
constexpr sConfigScript kHaxelWideOff0[] = {RST(0, 0), D(1), CLK(0, 1), W(0x0304, 0), W(0x030A, 0), D(1), END};
constexpr sConfigScript kHaxelTeleOn[] = {W(0x030C, 1), W(0x0308, 1), W(0x0307, 1), D(1), CLK(1, 0), D(1), RST(1, 0x41),
                                          END};
constexpr sConfigScript kHaxelTeleOff12[] = {RST(1, 0), D(1), CLK(1, 1), W(0x030C, 0), W(0x0308, 0), W(0x0307, 0), D(1),
                                             END};
constexpr sConfigScript kHaxelTeleOff0[] = {RST(1, 0), D(1), CLK(1, 1), W(0x030C, 0), W(0x0307, 0), D(1), END};
// Supplies common to the wide and tele cameras. They are kept out of the per-camera tables so that
// switching one camera off leaves the other running.
constexpr sConfigScript kHaxelRearOn[] = {W(0x0302, 1), W(0x030B, 1), D(1), END};
constexpr sConfigScript kHaxelRearOff[] = {W(0x0900, 0x80), W(0x0302, 0), END};
// Has no clock step because clock channel 2 also drives the device behind bit 0x08 on this board.
constexpr sConfigScript kHaxelFcamOff[] = {RST(2, 0), D(1), W(0x0306, 0), W(0x0303, 0), D(1), END};
constexpr sConfigScript kHaxelFcamOn[] = {W(0x0306, 1), W(0x0303, 1), CLK(2, 0), D(1), RST(2, 0x41), END};
constexpr sConfigScript kHaxelFenwaOn[] = {CLK(2, 0), W(0x0904, 0x81), W(0x0309, 0x81), D(1), RST(3, 0x41), D(1), END};
constexpr sConfigScript kHaxelFenwaOff[] = {RST(3, 0), W(0x0904, 0), W(0x0309, 0), END};
// Kept apart from kHaxelFenwaOff so the caller can leave the clock running while the front camera
// still uses it.
constexpr sConfigScript kHaxelFenwaClockOff[] = {CLK(2, 1), END};
constexpr sConfigScript kHaxelAuxOff[] = {W(0x030B, 0), END};
// clang-format on
}  // namespace

// ---- shared by both boards ----

CPowerSupplyTulvaneBoard::CPowerSupplyTulvaneBoard(char const* name, CObject* parent, CSMBusController* bus,
                                                   char const* tag_)
    : CPowerSupplyTulvane(name, parent, bus),
      tag(tag_),
      chipFlag(0),
      supplyMode(0),
      wideOn(nullptr),
      wideOff(nullptr),
      auxOn(nullptr) {
  // Takes bit 3 of the register: a reading of 0x08 gives 1, a reading of 0xF7 gives 0.
  chipFlag = (RegRead(0x09C3) >> 3) & 1;
  u32 const a13 = BootArg(13), a12 = BootArg(12), a0 = BootArg(0);
  CLogger::Print("%s: %x %x %x %x\n", tag, chipFlag, a13, a12, a0);
  bool const bit30 = (a0 & (1u << 30)) != 0;
  // Mode 1 is forced when bit 31 of argument 0 is set, or when argument 12 equals the value of bit
  // 30 (0 with the bit clear, 1 with it set). Otherwise the chip flag decides. With a0 = 0 and a12
  // = 2, a flag of 0 gives mode 0; with all arguments 0 the result is mode 1. Mode 2 cannot come
  // from here, just from the derived constructors.
  if ((i32)a0 < 0 || !((!bit30 && a12 != 0) || (bit30 && a12 != 1)))
    supplyMode = 1;
  else
    supplyMode = chipFlag ? 1 : 0;
}

int CPowerSupplyTulvaneBoard::MiscOutputSet(ePowerOutputSrc source, float level, int value, u64 select) {
  return CPowerSupplyTulvane::MiscOutputSet(source, level, value, select);
}

// Diagnostic dump for code 2780. The result is 0 whether or not the code was recognised, so a
// caller learns nothing from it.
int CPowerSupplyTulvaneBoard::SpecialFn(unsigned long long code, unsigned long long, unsigned long long,
                                        unsigned long long) {
  if (code != 2780) return 0;
  CLogger::Print("%s FENWA AVDD:\n", name);
  // Static storage keeps the list alive after the call, since its address is handed to the GPIO
  // driver as a plain integer.
  static u32 const kChannels[3] = {10, 30, 31};
  u32 dvdd = 0;
  if (gpio != nullptr) {
    gpio->SpecialFn(2780, (unsigned long long)(uintptr_t)kChannels, 3, 0);
    dvdd = gpio->GpioRead(2);
  }
  // A DVDD_EN of 0 in the log may also mean that there is no GPIO driver, because dvdd then keeps
  // its initial value.
  CLogger::Print("   DVDD_EN=%d FENWA_SHUTDOWN=%x FENWA_CLK=%x\n", (int)dvdd, ResetPinGet(3), ClockPinGet(2));
  return 0;
}

// ---- platform 196 ----

CPowerSupplyTulvaneTrusk::CPowerSupplyTulvaneTrusk(char const* name, CObject* parent, CSMBusController* bus)
    : CPowerSupplyTulvaneBoard(name, parent, bus, "Trusk") {
  // The low two bits of argument 13 override the mode found by the base constructor: 0x12 gives 2
  // and 0x11 gives 1, while 0 and 3 keep it. This has to be settled before the tables are picked
  // below.
  u32 const m = BootArg(13) & 3;
  if (m == 2)
    supplyMode = 2;
  else if (m == 1)
    supplyMode = 1;
  if (supplyMode < 2) LUMO_WRN("Trusk: shared 3V3 between Tarlo & Wide\n");
  wideOn = supplyMode == 0 ? kTruskWideOn0 : kTruskWideOn12;
  wideOff = supplyMode == 2 ? kTruskWideOff2 : (supplyMode == 1 ? kTruskWideOff1 : kTruskWideOff0);
  auxOn = supplyMode == 2 ? kAux2 : kAux01;
}

// The init table switches several LDOs off, so it must run before devices are powered. A full init
// then brings up 0x1C, that is bits 0x04, 0x08 and 0x10; the wide camera stays off until it is
// asked for.
void CPowerSupplyTulvaneTrusk::CmdInit(bool full) {
  CPowerSupplyTulvane::CmdInit(full);
  RunScript(kTruskInit);
  Delay(1);
  if (full) CmdTurnOnDevicePower(0x1C);
}

// A request of exactly 0x40 is accepted with no action, but 0x40 combined with other bits goes
// through and is recorded. Tables for requested devices run even if the device is already marked
// on.
u32 CPowerSupplyTulvaneTrusk::CmdTurnOnDevicePower(u32 bits) {
  if (bits == 0x40) return 1;
  KTrace(354);
  if (bits & 0x01) {
    RunScript(kSharedOn);
    cameraPowerBitEnable |= 0x20;
    // A clear bit with a nonzero LDO register means the LDO is up although the wide camera is not
    // recorded as on. The off table runs first so that the sensor starts from a proper power
    // cycle.
    if (!(cameraPowerBitEnable & 0x01) && RegRead(0x030A) != 0) {
      CLogger::Print("%s: TS: %f WIDE power sb off: enabling clock cycling, bitfield: 0x%x\n", name, Seconds(), bits);
      RunScript(wideOff);
    }
    RunScript(wideOn);
    CLogger::Print("%s: TS: %f Enable CAM0_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(0));
  }
  if (bits & 0x04) {
    if (!(cameraPowerBitEnable & 0x04) && RegRead(0x0303) != 0) {
      CLogger::Print("%s: TS: %f FCAM power sb off: enabling clock cycling, bitfield: 0x%x\n", name, Seconds(), bits);
      RunScript(kTruskFcamRepair);
    }
    RunScript(kTruskFcamOn);
    CLogger::Print("%s: TS: %f Enable FCAM CAM2_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(2));
  }
  if (bits & 0x08) {
    RunScript(kTruskFenwaOn);
    CLogger::Print("%s: TS: %f Enable FENWA_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(3));
  }
  if (bits & 0x10) RunScript(auxOn);
  if (bits & 0x20) RunScript(kSharedOn);
  // Recorded after the tables, because the checks above need the state from before this request. A
  // first request of 0x05 ends with 0x25, the extra 0x20 coming from the shared output that the
  // wide camera brings along.
  cameraPowerBitEnable |= bits & 0x7F;
  if (bits != 0x20) Delay(5);
  TimeCodes(bits, IspTimeCodeGet());
  KTrace(355);
  return 1;
}

u32 CPowerSupplyTulvaneTrusk::CmdTurnOffDevicePower(u32 bits) {
  if (bits == 0x40) return 1;
  CLogger::Print("Trusk %s Start: TS: %f bitfield: 0x%x\n", name, Seconds(), bits);
  if (bits & 0x20) {
    RunScript(kSharedOff);
    cameraPowerBitEnable &= ~0x20u;
  }
  if (bits & 0x01) {
    RunScript(wideOff);
    CLogger::Print("%s: TS: %f Disable CAM0_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(0));
    CLogger::Print("Addr: %p\n", (void*)(uintptr_t)kPinBlock);
    // Clears the shared output's bit 0x20 as well, since all three wide off tables write 0x80 to
    // register 0x0900.
    cameraPowerBitEnable &= ~0x21u;
  }
  if (bits & 0x04) {
    RunScript(kTruskFcamRepair);
    CLogger::Print("%s: TS: %f Disable FCAM CAM2_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(2));
    cameraPowerBitEnable &= ~0x04u;
  }
  if (bits & 0x08) {
    CLogger::Print("%s: TS: %f Disable FENWA_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(3));
    RunScript(kTruskFenwaOff);
    cameraPowerBitEnable &= ~0x08u;
  }
  // The auxiliary supply's output goes off with its device; its LDO is the
  // wide camera's too and stays as that camera's scripts leave it.
  if (bits & 0x10) {
    RunScript(kAuxOutputOff);
    cameraPowerBitEnable &= ~0x10u;
  }
  Delay(1);
  // All ones takes the place of the time stamp that turn-on stores for the same devices.
  TimeCodes(bits, ~0ull);
  return 1;
}

// For source 3 the value is a plain on/off flag, and level and select are ignored. Other sources
// go to the base class.
int CPowerSupplyTulvaneTrusk::MiscOutputSet(ePowerOutputSrc source, float level, int value, u64 select) {
  if (source != 3) return CPowerSupplyTulvaneBoard::MiscOutputSet(source, level, value, select);
  RegWrite(0x2200, value != 0 ? 0x89 : 100);
  return 1;
}

// ---- platforms 194 and 195 ----

CPowerSupplyTulvaneHaxel::CPowerSupplyTulvaneHaxel(char const* name, CObject* parent, CSMBusController* bus)
    : CPowerSupplyTulvaneBoard(name, parent, bus, "Haxelo"), teleOff(nullptr) {
  u32 const m = BootArg(13) & 3;
  if (m == 1 || m == 2) supplyMode = m;
  if (supplyMode < 2) LUMO_WRN("Haxel: shared 3V3 between Tarlo & Wide\n");
  wideOn = supplyMode == 0 ? kHaxelWideOn0 : kHaxelWideOn12;
  wideOff = supplyMode == 0 ? kHaxelWideOff0 : kHaxelWideOff12;
  // Chosen in the constructor body, since it depends on the final supplyMode.
  teleOff = supplyMode == 0 ? kHaxelTeleOff0 : kHaxelTeleOff12;
  auxOn = supplyMode == 2 ? kAux2 : kAux01;
}

void CPowerSupplyTulvaneHaxel::CmdInit(bool full) {
  CPowerSupplyTulvane::CmdInit(full);
  RunScript(kHaxelInit);
  Delay(1);
  if (full) CmdTurnOnDevicePower(0x1C);
}

u32 CPowerSupplyTulvaneHaxel::CmdTurnOnDevicePower(u32 bits) {
  if (bits == 0x40) return 1;
  KTrace(354);
  // Compared with the mask at the end, so a request that adds no device skips the 5-unit settling
  // delay.
  u32 const before = cameraPowerBitEnable;
  if (bits & 0x03) {
    // Must precede the device loop: the wide and tele tables do not raise these common supplies
    // themselves.
    RunScript(kHaxelRearOn);
    RunScript(kSharedOn);
    cameraPowerBitEnable |= 0x20;
  }
  struct Device {
    u32 bit;
    // Register that shows whether the chip still powers the device. For the wide camera it follows
    // the on table in use: 0x030A in mode 0, 0x0902 otherwise, because in mode 2 the auxiliary
    // table also raises 0x030A.
    u16 check;
    sConfigScript const* on;
    sConfigScript const* off;
    // Both texts are used as format strings with fixed arguments: name, time and request bits
    // here, name, time and pin state for the next one. A changed text must keep those conversions.
    char const* sbOff;
    char const* enable;
    u32 pin;
  } const devices[3] = {
      {0x01, u16(supplyMode == 0 ? 0x030A : 0x0902), wideOn, wideOff,
       "%s: TS: %f WIDE power sb off: enabling clock cycling, bitfield: 0x%x\n", "%s: TS: %f Enable CAM0_SHUTDOWN=%x\n",
       0},
      {0x02, 0x0307, kHaxelTeleOn, teleOff, "%s: TS: %f TELE power sb off: enabling clock cycling, bitfield: 0x%x\n",
       "%s: TS: %f Enable CAM1_SHUTDOWN=%x\n", 1},
      {0x04, 0x0303, kHaxelFcamOn, kHaxelFcamOff,
       "%s: TS: %f FCAM power sb off: enabling clock cycling, bitfield: 0x%x\n",
       "%s: TS: %f Enable FCAM CAM2_SHUTDOWN=%x\n", 2},
  };
  for (Device const& d : devices) {
    if (!(bits & d.bit)) continue;
    u8 const check = RegRead(d.check);
    // Four outcomes: not recorded but powered gets a full off and on; not recorded and unpowered
    // gets on; recorded but reading 0 gets on again; recorded and powered is left alone and just
    // logged.
    if (!(cameraPowerBitEnable & d.bit)) {
      if (check != 0) {
        CLogger::Print(d.sbOff, name, Seconds(), bits);
        RunScript(d.off);
      }
      RunScript(d.on);
    } else if (check == 0) {
      RunScript(d.on);
    }
    CLogger::Print(d.enable, name, Seconds(), ResetPinGet(d.pin));
  }
  if ((bits & 0x08) && (!(cameraPowerBitEnable & 0x08) || RegRead(0x0309) == 0)) {
    RunScript(kHaxelFenwaOn);
    CLogger::Print("%s: TS: %f Enable FENWA_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(3));
  }
  if ((bits & 0x10) && !(cameraPowerBitEnable & 0x10)) RunScript(auxOn);
  if ((bits & 0x20) && !(cameraPowerBitEnable & 0x20)) RunScript(kSharedOn);
  cameraPowerBitEnable |= bits & 0x7F;
  if (bits != 0x20 && cameraPowerBitEnable != before) Delay(5);
  TimeCodes(bits, IspTimeCodeGet());
  KTrace(355);
  return 1;
}

u32 CPowerSupplyTulvaneHaxel::CmdTurnOffDevicePower(u32 bits) {
  if (bits == 0x40) return 1;
  CLogger::Print("Haxel %s Start: TS: %f bitfield: 0x%x\n", name, Seconds(), bits);
  // The wide and tele bits still hold their old state at this point. With mask 0x21 and request
  // 0x21 this block is skipped, and the shared output goes off further down, after the camera has
  // been shut down.
  if ((bits & 0x20) && !(cameraPowerBitEnable & 0x03)) {
    RunScript(kSharedOff);
    cameraPowerBitEnable &= ~0x20u;
  }
  if (bits & 0x01) {
    RunScript(wideOff);
    CLogger::Print("%s: TS: %f Disable CAM0_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(0));
    CLogger::Print("Addr: %p\n", (void*)(uintptr_t)kPinBlock);
    cameraPowerBitEnable &= ~0x01u;
  }
  if (bits & 0x02) {
    RunScript(teleOff);
    CLogger::Print("%s: TS: %f Disable CAM1_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(1));
    CLogger::Print("Addr: %p\n", (void*)(uintptr_t)kPinBlock);
    cameraPowerBitEnable &= ~0x02u;
  }
  if (bits & 0x04) {
    RunScript(kHaxelFcamOff);
    CLogger::Print("%s: TS: %f Disable FCAM CAM2_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(2));
    cameraPowerBitEnable &= ~0x04u;
  }
  if (bits & 0x08) {
    RunScript(kHaxelFenwaOff);
    // The front camera's bit was handled just above, so a request of 0x0C finds it already cleared
    // and stops the clock, while 0x08 alone leaves the clock to a running front camera.
    if (!(cameraPowerBitEnable & 0x04)) RunScript(kHaxelFenwaClockOff);
    CLogger::Print("%s: TS: %f Disable FENWA_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(3));
    cameraPowerBitEnable &= ~0x08u;
  }
  // The auxiliary supply's output goes off with its device, its LDO below
  // once no rear camera needs it.
  if (bits & 0x10) {
    RunScript(kAuxOutputOff);
    cameraPowerBitEnable &= ~0x10u;
  }
  // Runs when the last rear camera goes. From mask 0x23, a request of 0x01 leaves 0x22 and keeps
  // the supplies; a following 0x02 leaves 0x20, drops them and clears that bit too.
  if ((bits & 0x03) && !(cameraPowerBitEnable & 0x03)) {
    RunScript(kHaxelRearOff);
    cameraPowerBitEnable &= ~0x20u;
  }
  // Mask 0x13 covers wide, tele and auxiliary, the users that hold LDO 0x030B up. The test is made
  // on each turn-off that gets this far, whichever device was named.
  if (!(cameraPowerBitEnable & 0x13)) RunScript(kHaxelAuxOff);
  Delay(1);
  TimeCodes(bits, ~0ull);
  return 1;
}

int CPowerSupplyTulvaneHaxel::MiscOutputSet(ePowerOutputSrc source, float level, int value, u64 select) {
  if (source != 3) return CPowerSupplyTulvaneBoard::MiscOutputSet(source, level, value, select);
  // Select picks one of two outputs, each with its own on value: select 0 writes 0x89 to 0x2200,
  // any other writes 0x9D to 0x2B00. Off is 100 for both.
  u16 const reg = select == 0 ? 0x2200 : 0x2B00;
  RegWrite(reg, value == 0 ? 100 : (select == 0 ? 0x89 : 0x9D));
  return 1;
}
