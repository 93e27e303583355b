// The camera power supply over the modelled power-management chip, as the
// controller and image capture drive it: sequences of supplies and pins with
// their delays in virtual time, chips behind a rail that is off, the ADC,
// rail bookkeeping, synchronous callers racing for replies, bad input, the
// projector's supply measured and the time-of-flight laser living on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <board/board_devices.h>
#include "camera_board.h"
#include "drivers/GPIO/CGPIODriverTulvane.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/POWER/CPowerSupply.h"
#include "drivers/POWER/Tulvane/CPowerSupplyTulvane.h"
#include "drivers/POWER/Tulvane/CPowerSupplyTulvaneBoards.h"
#include "drivers/STROBE/CStrobeMorvat.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "filters/LensController/CLensControllerVuno.h"
#include "fwtest/board_test.h"
#include "fwtest/framework.h"
#include "lumo/rtxc/CEnvironment.h"
#include "morvat.h"

namespace {

using PowerSupply = fwtest::BoardTest;
constexpr uint64_t kPins = 0x2122A8000ull;

// The ISP pin-control block shares its page with the mailbox: every access
// goes on to the board's model, and pin writes are recorded with their time.
struct PinBlock : board::Device {
  struct Write {
    board::Time at;
    uint64_t offset;
    uint32_t value;
  };
  std::vector<Write> writes;
  uint64_t Read(uint64_t o, unsigned width) override { return board::Mailbox().Read(o, width); }
  void Write(uint64_t o, uint64_t v, unsigned width) override {
    board::Mailbox().Write(o, v, width);
    if (o >= 0x200 && o < 0x280) writes.push_back({board::Now(), o, uint32_t(v)});
  }
};

struct World {
  chips::CameraBoard board{0xC3A1};
  PinBlock pins;
};
World* gWorld;

// The configurator as the controller creates it (on the booted board, where
// the pin block is mapped).
CSystemConfigurator* BringUp() {
  if (gWorld != nullptr) board::MapDevice(kPins, 0x1000, &gWorld->pins);
  auto* s = new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
  if (CPowerSupply::instance != nullptr) CPowerSupply::instance->WaitHWReady();
  return s;
}

// One step of a sequence as the hardware saw it: a chip register or a pin.
struct Step {
  board::Time at;
  std::string what;
};
std::vector<Step> Merge(World& w, board::Time from) {
  std::vector<Step> s;
  for (auto const& t : w.board.Power().timeline)
    if (t.at >= from && t.reg != 0x4000) {
      char b[32];
      std::snprintf(b, sizeof b, "W%04X=%02X", t.reg, t.value);
      s.push_back({t.at, b});
    }
  for (auto const& p : w.pins.writes)
    if (p.at >= from) {
      char b[32];
      std::snprintf(b, sizeof b, "%s%X=%X",
                    p.offset == 0x204 || p.offset == 0x224 || p.offset == 0x244 || p.offset == 0x264 ? "RST" : "CLK",
                    unsigned(p.offset), p.value);
      s.push_back({p.at, b});
    }
  std::stable_sort(s.begin(), s.end(), [](Step const& a, Step const& b) { return a.at < b.at; });
  return s;
}
std::vector<std::string> Names(std::vector<Step> const& s) {
  std::vector<std::string> n;
  for (auto const& x : s) n.push_back(x.what);
  return n;
}
board::Time TimeOf(std::vector<Step> const& s, std::string const& what) {
  for (auto const& x : s)
    if (x.what == what) return x.at;
  return -1;
}

// The wide camera (channel 0) off and on again: supplies before the clock
// and shutdown pins, each step after its delay; the module behind the rail
// stops answering and loses its registers while off.
TEST_F(PowerSupply, WideCameraOffAndOnInTheBoardsOrderWithItsDelays) {
  static World w;
  gWorld = &w;
  static std::vector<Step> off, on;
  static int rcBefore, rcOff, rcAfter;
  static u8 kept, lost;
  static board::Time onStart;
  ASSERT_TRUE(RunInTask([] {
    CSystemConfigurator* s = BringUp();
    CPowerSupply* p = CPowerSupply::instance;
    CSMBusController* bus = s->SMBInstanceGet(1);  // channel 0's sensor bus
    rcBefore = bus->Write(0x10, u16(0x0100), u8(0x5A), 0);
    u8 reg[2] = {0x01, 0x00};
    bus->Read(0x10, reg, 2, &kept, 1, 10);
    board::Time const t0 = board::Now();
    p->TurnOffPower(0, 5);
    off = Merge(w, t0);
    u8 v = 0;
    rcOff = bus->Read(0x10, reg, 2, &v, 1, 10);
    onStart = board::Now();
    p->TurnOnPower(0, 5);
    on = Merge(w, onStart);
    rcAfter = bus->Read(0x10, reg, 2, &lost, 1, 10);
    delete s;
  }));
  EXPECT_EQ(rcBefore, 0);
  EXPECT_EQ(kept, 0x5A);
  // The tele camera is still on: the shared rear supplies stay.
  EXPECT_EQ(Names(off),
            (std::vector<std::string>{"RST204=0", "CLK214=1", "W0902=80", "W0304=00", "W0308=00", "W030A=00"}));
  EXPECT_EQ(rcOff, 2);  // refused five times: the module does not answer
  EXPECT_EQ(Names(on), (std::vector<std::string>{"W0302=01", "W0309=01", "W030B=01", "W0900=81", "W0304=01", "W0308=01",
                                                 "W030A=01", "CLK214=0", "W0902=81", "RST204=1", "W0900=81"}));
  EXPECT_GE(TimeOf(on, "W0900=81") - TimeOf(on, "W030B=01"), 2 * board::kMillisecond);
  EXPECT_GE(TimeOf(on, "CLK214=0") - TimeOf(on, "W030A=01"), 2 * board::kMillisecond);
  EXPECT_EQ(rcAfter, 0);
  EXPECT_EQ(lost, 0);  // back at its reset value
  std::printf("wide camera on: %.3f ms of virtual time\n",
              double(TimeOf(on, "RST204=1") - onStart) / double(board::kMillisecond));
}

// All four cameras at bring-up; the figure goes to the closing note.
TEST_F(PowerSupply, AllFourCamerasPowerOnAtBringUp) {
  static World w;
  gWorld = &w;
  static board::Time took, again;
  static bool fed[4];
  ASSERT_TRUE(RunInTask([] {
    board::Time const t0 = board::Now();
    CSystemConfigurator* s = BringUp();
    took = board::Now() - t0;
    for (int c = 0; c < 4; ++c) fed[c] = w.board.Power().FedOn(&w.board.Module(c));
    // All off, then all four on again as at bring-up, to the end of the sequence.
    CPowerSupply::instance->TurnOffAllRail();
    board::Time const t1 = board::Now();
    CPowerSupply::instance->TurnOnAllRail();
    CPowerSupply::instance->WaitHWReady();
    again = board::Now() - t1;
    delete s;
  }));
  for (int c = 0; c < 4; ++c) EXPECT_TRUE(fed[c]) << c;
  auto steps = Merge(w, 0);
  // Shutdown lines released in channel order 0, 1 (with 3), then 2, both times.
  std::vector<std::string> releases;
  for (auto const& x : Names(steps))
    if (x.rfind("RST", 0) == 0 && x.back() == '1') releases.push_back(x);
  EXPECT_EQ(releases, (std::vector<std::string>{"RST204=1", "RST224=1", "RST264=1", "RST244=1", "RST204=1", "RST224=1",
                                                "RST264=1", "RST244=1"}));
  EXPECT_TRUE(Has("Enable CAM0_SHUTDOWN=1"));
  EXPECT_TRUE(Has("Enable FCAM CAM2_SHUTDOWN=1"));
  EXPECT_FALSE(Has("DVDD shorted"));
  EXPECT_FALSE(Has("SCL BUS TIMEOUT"));
  std::printf("bring-up with four cameras powered: %.3f ms of virtual time\n",
              double(took) / double(board::kMillisecond));
  std::printf("all four cameras on from off: %.3f ms of virtual time\n", double(again) / double(board::kMillisecond));
  EXPECT_GE(again, 18 * board::kMillisecond);  // the sequences' own delays
}

// A camera the chip still powers (a warm restart) is first powered down.
TEST_F(PowerSupply, ACameraLeftPoweredIsPoweredDownBeforeItIsBroughtUp) {
  static World w;
  gWorld = &w;
  w.board.Power().Set(0x030A, 1);
  ASSERT_TRUE(RunInTask([] { delete BringUp(); }));
  EXPECT_TRUE(Has("WIDE power sb off: enabling clock cycling, bitfield: 0xffffffff"));
  auto n = Names(Merge(w, 0));
  auto first = std::find(n.begin(), n.end(), "W0902=80");
  auto on = std::find(n.begin(), n.end(), "W0902=81");
  ASSERT_NE(first, n.end());
  EXPECT_LT(first, on);
  EXPECT_TRUE(std::find(first, on, "W030A=00") != on);
}

TEST_F(PowerSupply, TheAdcReadsWhatTheChipWasSetTo) {
  static World w;
  gWorld = &w;
  static float v[6];
  static int manual;
  static u8 out5, ldo14;
  w.board.Power().SetAdc(88, 1000);
  w.board.Power().SetAdc(10, 2000);
  ASSERT_TRUE(RunInTask([] {
    CSystemConfigurator* s = BringUp();
    CGPIODriverTulvane* g = CGPIODriverTulvane::instance;
    v[0] = g->GetOutputs(88, false);
    v[1] = g->GetOutputs(10, true);
    v[2] = g->GetOutputs(5, false);  // no calibration
    w.board.Power().adcFlags = 0x40;
    v[3] = g->GetOutputs(10, false);
    w.board.Power().adcFlags = 0x80;
    v[4] = g->GetOutputs(10, false);
    w.board.Power().adcFlags = 0;
    w.board.Power().adcNeverReady = true;
    v[5] = g->GetOutputs(10, false);
    w.board.Power().adcNeverReady = false;
    manual = CPowerSupply::instance->ManualConversionRead(0x16, 0);
    g->GpioSet(5, true);
    g->GpioSet(14, true);
    out5 = w.board.Power().Value(0x090A);
    ldo14 = w.board.Power().Value(0x0305);
    delete s;
  }));
  EXPECT_NEAR(v[0], 247.6f, 0.01f);
  EXPECT_NEAR(v[1], 732.6f, 0.01f);
  EXPECT_EQ(v[2], 0.0f);
  EXPECT_EQ(v[3], 0.0f);
  EXPECT_EQ(v[4], 0.0f);
  EXPECT_EQ(v[5], 0.0f);
  EXPECT_EQ(manual, 2867);
  EXPECT_EQ(out5, 0x81);
  EXPECT_EQ(ldo14, 1);
  EXPECT_TRUE(Has(" GPIODrvTulvane: ADC read[10, 7d0] = 732."));
  EXPECT_TRUE(Has("GPIODrvTulvane unsupported ADC channel 5"));
  EXPECT_TRUE(Has("GPIODrvTulvane: Overflow read back (40) on channel 10"));
  EXPECT_TRUE(Has("GPIODrvTulvane: Invalid read back (80) on channel 10"));
  EXPECT_TRUE(Has("GPIODrvTulvane: ADC timeout on channel 10"));
}

TEST_F(PowerSupply, RailFlagsTokensAndBadInput) {
  static World w;
  gWorld = &w;
  static bool r[8];
  static int bad[4];
  static u32 bits[4];
  static u64 never;
  static sPowerRailInfo info;
  ASSERT_TRUE(RunInTask([] {
    CSystemConfigurator* s = BringUp();
    CPowerSupply* p = CPowerSupply::instance;
    p->TurnOffAllRail();
    p->TurnOnPower(1, 5);
    r[0] = p->IsPowerOn(1, 5);
    p->TurnOffPower(1, 2);
    r[1] = p->IsPowerOn(1, 5);
    r[2] = p->IsPowerOn(1, 0);
    p->TurnOnPower(0, 5);
    p->TurnOnPower(2, 5);
    p->TurnOnPower(3, 5);
    p->TurnOffSelRail(0b0101, 4);
    r[3] = !p->IsPowerOn(0, 0) && !p->IsPowerOn(2, 4) && p->IsPowerOn(3, 5) && p->IsPowerOn(1, 0);
    bad[0] = p->TurnOnPower(4, 0);
    bad[1] = p->TurnOffPower(0, 6);
    bad[2] = p->RegisterDevice(nullptr, 0, 5);
    bad[3] = p->RegisterDevice(nullptr, 3, 3);
    r[4] = p->IsPowerOn(7, 0);
    never = p->GetPowerOnTimeCode(40);
    bits[0] = p->ConvertPowerRailBitfields(2, 3);
    bits[1] = p->ConvertPowerRailBitfields(0, 4);
    bits[2] = p->ConvertPowerRailBitfields(1, 7);
    bits[3] = p->ConvertPowerRailBitfields(9, 0);
    memset(&info, 0xFF, sizeof info);
    static u32 const tokens[] = {0xAA550003, 12, 0xAA550099, 5, 0xAA550001, 7, 0xAA55FFFF};
    p->PowerRailMapping(tokens, &info);
    static u32 const empty[] = {0xAA55FFFF, 0xAA550003, 1};
    p->PowerRailMapping(empty, &info);
    delete s;
  }));
  EXPECT_TRUE(r[0]);
  EXPECT_FALSE(r[1]);
  EXPECT_TRUE(r[2]);
  EXPECT_TRUE(r[3]);
  EXPECT_EQ(bad[0], 0);
  EXPECT_EQ(bad[1], 0);
  EXPECT_EQ(bad[2], 0);
  EXPECT_EQ(bad[3], 1);
  EXPECT_FALSE(r[4]);
  EXPECT_EQ(never, ~0ull);
  EXPECT_EQ(bits[0], 0x04u);
  EXPECT_EQ(bits[1], 0x40u);
  EXPECT_EQ(bits[2], 0u);
  EXPECT_EQ(bits[3], 0u);
  EXPECT_EQ(info.gpio[0], 12);
  EXPECT_EQ(info.gpio[8], 7);
  EXPECT_EQ(info.gpio[1], 0xFFFF);
  EXPECT_TRUE(Has("Unsupported power rail token aa550099"));
  EXPECT_TRUE(Has("TurnOnPower channel 4 rail 0 refused"));
  EXPECT_TRUE(Has("TurnOffPower channel 0 rail 6 refused"));
}

// Switching a rail off reaches the supply that switching it on lit, and the
// flags follow: the projector side's auxiliary supply (channel 3, rail 3)
// goes dark with its LDO once the rear cameras are off, also when another
// channel's record names channel 3 as its power channel; a power channel
// outside the board is refused and the channel itself is used.
TEST_F(PowerSupply, OffSwitchesTheSupplyThatOnSwitched) {
  static World w;
  gWorld = &w;
  struct Case {
    u32 channel, powerChannel;
    u8 onOut, onLdo, offOut, offLdo;
    bool onFlag, offFlag;
  };
  static Case cases[] = {
      {3, 0, 0, 0, 0, 0, false, true},
      {1, 0x0D1AC003u, 0, 0, 0, 0, false, true},
      {3, 0x0D1AC009u, 0, 0, 0, 0, false, true},
  };
  ASSERT_TRUE(RunInTask([] {
    CSystemConfigurator* s = BringUp();
    CPowerSupply* p = CPowerSupply::instance;
    p->TurnOffPower(0, 5);
    p->TurnOffPower(1, 5);
    for (Case& c : cases) {
      CSystemConfigurator::ConnectivitiesGet((i32)c.channel)->powerChannel = c.powerChannel;
      p->TurnOnPower(c.channel, 3);
      c.onOut = w.board.Power().Value(0x090A);
      c.onLdo = w.board.Power().Value(0x030B);
      c.onFlag = p->IsPowerOn(c.channel, 3);
      p->TurnOffPower(c.channel, 3);
      c.offOut = w.board.Power().Value(0x090A);
      c.offLdo = w.board.Power().Value(0x030B);
      c.offFlag = p->IsPowerOn(c.channel, 3);
      CSystemConfigurator::ConnectivitiesGet((i32)c.channel)->powerChannel = 0;
    }
    delete s;
  }));
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "channel " << c.channel << " power channel " << std::hex << c.powerChannel);
    EXPECT_EQ(c.onOut, 0x81);
    EXPECT_EQ(c.onLdo, 1);
    EXPECT_TRUE(c.onFlag);
    EXPECT_EQ(c.offOut, 0x80);
    EXPECT_EQ(c.offLdo, 0);
    EXPECT_FALSE(c.offFlag);
  }
  EXPECT_TRUE(Has("power channel 9 of channel 3 refused"));
}

// Synchronous callers that arrive while the pipe is full each get a reply
// semaphore of their own and return only after their own command ran; a
// ninth caller is refused instead of sharing one.
TEST_F(PowerSupply, RacingSynchronousCallersNeverShareAReply) {
  static World w;
  gWorld = &w;
  struct Result {
    int rc = -1;
    bool on = false;
    board::Time at = 0;
  };
  static Result results[9];
  static u32 refused;
  ASSERT_TRUE(RunInTask(
      [] {
        CSystemConfigurator* s = BringUp();
        CPowerSupply* p = CPowerSupply::instance;
        p->TurnOffAllRail();
        // The task is busy with the tele camera; eight quick commands fill the pipe.
        p->TurnOnDevicePower(0x02);
        for (int i = 0; i < 8; ++i) p->TurnOnDevicePower(0x40);
        for (int i = 0; i < 9; ++i)
          fwtest::SpawnTask("CALLER", 50, [p, i] {
            u64 const ch = u64(i % 4);
            u32 const rail = u32(i / 4);
            results[i].rc = p->TurnOnPower(ch, rail);
            results[i].on = p->IsPowerOn(ch, rail);
            results[i].at = board::Now();
          });
        KS_delay(0, 200);
        refused = p->ReplyRefusedGet();
        delete s;
      },
      {}, 2 * board::kSecond));
  int answered = 0, failed = 0;
  for (auto const& r : results) {
    if (r.rc == 1) {
      ++answered;
      EXPECT_TRUE(r.on);
    } else {
      ++failed;
      EXPECT_EQ(r.rc, 0);
    }
  }
  EXPECT_EQ(answered, 8);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(refused, 1u);
  EXPECT_TRUE(Has("no reply semaphore free for command 3"));
}

// Without the configurator's pins (a supply on its own) no pin is written.
TEST_F(PowerSupply, WaitHWReadyReturnsAfterTheDevicePowerSequence) {
  static World w;
  gWorld = &w;
  static board::Time posted, ready;
  static u32 bitsAfter;
  ASSERT_TRUE(RunInTask([] {
    CSystemConfigurator* s = BringUp();
    CPowerSupply* p = CPowerSupply::instance;
    p->TurnOffAllRail();
    board::Time const t0 = board::Now();
    p->TurnOnDevicePower(0x04);
    posted = board::Now() - t0;
    p->WaitHWReady();
    ready = board::Now() - t0;
    bitsAfter = p->CameraPowerBitsGet();
    delete s;
  }));
  EXPECT_EQ(posted, 0);
  EXPECT_GE(ready, 4 * board::kMillisecond);  // 2 ms after the LDOs, 2 ms at the end
  EXPECT_NE(bitsAfter & 0x04, 0u);
}

// The board variants run their scripts: the Trusk board (196) in supply
// mode 1 without boot arguments, the Haxel board (194) in mode 2 from boot
// argument 13, where a wide camera left on is first switched off.
std::vector<std::string> ChipWrites(World& w, uint16_t from) {
  std::vector<std::string> n;
  bool on = false;
  for (auto const& t : w.board.Power().timeline) {
    on = on || t.reg == from;
    char b[16];
    std::snprintf(b, sizeof b, "%04X=%02X", t.reg, t.value);
    if (on) n.push_back(b);
  }
  return n;
}

TEST_F(PowerSupply, TruskBoardRunsItsScriptsInSupplyMode1) {
  static World w;
  gWorld = &w;
  static u32 mode;
  host::Config config;
  config.platformId = 196;
  ASSERT_TRUE(RunInTask(
      [] {
        CSystemConfigurator* s = BringUp();
        mode = static_cast<CPowerSupplyTulvaneBoard*>(CPowerSupply::instance)->SupplyModeGet();
        delete s;
      },
      config));
  EXPECT_EQ(mode, 1u);
  EXPECT_TRUE(Has("Trusk: 0 0 0 0"));
  EXPECT_TRUE(Has("Trusk: shared 3V3 between Tarlo & Wide"));
  EXPECT_TRUE(Has("Enable CAM0_SHUTDOWN=41"));
  EXPECT_TRUE(Has("Enable FENWA_SHUTDOWN=41"));
  auto n = ChipWrites(w, 0x2100);  // from its initialisation script on
  std::vector<std::string> const init = {"2100=A9", "2500=6A", "0307=00", "2700=6C",
                                         "2800=A5", "030A=00", "030C=00", "030E=00"};
  ASSERT_GE(n.size(), init.size());
  EXPECT_EQ(std::vector<std::string>(n.begin(), n.begin() + init.size()), init);
  // All rails on: shared supply, then the wide camera's script of mode 1.
  auto wide = std::find(n.begin(), n.end(), "0900=81");
  ASSERT_NE(wide, n.end());
  std::vector<std::string> const on = {"0900=81", "0302=01", "030B=01", "0304=01", "0305=01", "0902=81"};
  ASSERT_GE(size_t(n.end() - wide), on.size());
  EXPECT_EQ(std::vector<std::string>(wide, wide + on.size()), on);
}

TEST_F(PowerSupply, HaxelBoardTakesItsModeFromTheBootArgumentsAndRepairsTheWideCamera) {
  static World w;
  gWorld = &w;
  w.board.Power().Set(0x0902, 0x81);  // left on by a warm restart
  static u32 mode;
  host::Config config;
  config.platformId = 194;
  config.bootArgs = std::vector<uint32_t>(14, 0);
  config.bootArgs[13] = 2;
  ASSERT_TRUE(RunInTask(
      [] {
        CSystemConfigurator* s = BringUp();
        mode = static_cast<CPowerSupplyTulvaneBoard*>(CPowerSupply::instance)->SupplyModeGet();
        delete s;
      },
      config));
  EXPECT_EQ(mode, 2u);
  EXPECT_TRUE(Has("Haxelo: 0 2 0 0"));
  EXPECT_FALSE(Has("shared 3V3"));
  EXPECT_TRUE(Has("WIDE power sb off: enabling clock cycling"));
  EXPECT_TRUE(Has("Enable CAM1_SHUTDOWN=41"));
  EXPECT_FALSE(Has("Missing hPowerSupplyDrv"));
  auto n = ChipWrites(w, 0x2500);
  // The wide camera's off script of mode 2 before its on script.
  auto off = std::find(n.begin(), n.end(), "0902=00");
  auto on = std::find(n.begin(), n.end(), "0902=81");
  ASSERT_NE(off, n.end());
  EXPECT_LT(off, on);
}

// On both board variants the projector side's auxiliary supply (channel 3,
// rail 3) goes dark when its rail is switched off and lights again when it is
// switched on; on Haxel its LDO follows once the rear cameras are off.
struct Auxiliary {
  u8 offOut, offLdo, onOut;
};
struct PowerSupplyVariant : PowerSupply {
  Auxiliary AuxiliaryOffAndOn(u32 platform);
};
Auxiliary PowerSupplyVariant::AuxiliaryOffAndOn(u32 platform) {
  static World w;
  gWorld = &w;
  static Auxiliary a;
  host::Config config;
  config.platformId = platform;
  EXPECT_TRUE(RunInTask(
      [] {
        CSystemConfigurator* s = BringUp();
        CPowerSupply* p = CPowerSupply::instance;
        p->TurnOffPower(0, 5);
        p->TurnOffPower(1, 5);
        p->TurnOffPower(3, 3);
        a.offOut = w.board.Power().Value(0x090A);
        a.offLdo = w.board.Power().Value(0x030B);
        p->TurnOnPower(3, 3);
        a.onOut = w.board.Power().Value(0x090A);
        delete s;
      },
      config));
  return a;
}

TEST_F(PowerSupplyVariant, HaxelBoardSwitchesTheAuxiliarySupplyOffAndOnAgain) {
  Auxiliary const a = AuxiliaryOffAndOn(194);
  EXPECT_EQ(a.offOut, 0x80);
  EXPECT_EQ(a.offLdo, 0);
  EXPECT_EQ(a.onOut, 0x81);
}

TEST_F(PowerSupplyVariant, TruskBoardSwitchesTheAuxiliaryOutputOffAndOnAgain) {
  Auxiliary const a = AuxiliaryOffAndOn(196);
  EXPECT_EQ(a.offOut, 0x80);
  EXPECT_EQ(a.onOut, 0x81);
}

// The projector's supply query measures the LDO that feeds the auxiliary
// supply on the board's wiring (0x030B; 0x030A in supply mode 2): its
// output while on, 0 mV once off; another LDO going off changes nothing. An
// ADC that gives no reading is a failure.
TEST_F(PowerSupply, ProjectorQueryMeasuresTheAuxiliarySupplysLdo) {
  struct Wiring {
    u32 platform, argument13;
    uint16_t ldo, other;
  } const wirings[] = {{161, 0, 0x030B, 0x030A}, {194, 1, 0x030B, 0x030A}, {196, 2, 0x030A, 0x030B}};
  for (Wiring const& wiring : wirings) {
    SCOPED_TRACE(testing::Message() << "platform " << wiring.platform);
    static Wiring const* k;
    k = &wiring;
    static World* w;
    w = new World;
    gWorld = w;
    static int rc[4];
    static i32 mv[4];
    host::Config config;
    config.platformId = wiring.platform;
    config.bootArgs = std::vector<uint32_t>(14, 0);
    config.bootArgs[13] = wiring.argument13;
    ASSERT_TRUE(RunInTask(
        [] {
          CSystemConfigurator* s = BringUp();
          CPowerSupply* p = CPowerSupply::instance;
          for (i32& v : mv) v = -1;
          rc[0] = p->ProjectorQuery(&mv[0]);
          w->board.Power().Set(k->other, 0);
          rc[1] = p->ProjectorQuery(&mv[1]);
          w->board.Power().Set(k->ldo, 0);
          rc[2] = p->ProjectorQuery(&mv[2]);
          w->board.Power().Set(k->ldo, 1);
          w->board.Power().adcNeverReady = true;
          rc[3] = p->ProjectorQuery(&mv[3]);
          w->board.Power().adcNeverReady = false;
          delete s;
        },
        config));
    EXPECT_EQ(rc[0], 1);
    EXPECT_NEAR(mv[0], chips::CameraBoard::kProjectorSupplyMv, 2);
    EXPECT_EQ(rc[1], 1);
    EXPECT_EQ(mv[1], mv[0]) << "another LDO off";
    EXPECT_EQ(rc[2], 1);
    EXPECT_EQ(mv[2], 0) << "its LDO off";
    EXPECT_EQ(rc[3], 0);
    EXPECT_EQ(mv[3], -1) << "no reading, no value";
    EXPECT_TRUE(Has("projector supply not measured (ADC channel " + std::to_string(wiring.ldo == 0x030B ? 34 : 32)));
    Shutdown();
    delete w;
    gWorld = nullptr;
  }
}

// The time-of-flight laser module on the projector's auxiliary supply (Haxel
// board, whose rear cameras off let the supply go): lit while it is on;
// with the supply off the laser is dark and silent, the validation reports
// the failed fault read and an enable is not taken; back on, the chip comes
// up in reset and stays dark until the driver brings it up again.
TEST_F(PowerSupplyVariant, LaserLosesPowerWithTheAuxiliarySupply) {
  static World w;
  gWorld = &w;
  static chips::MorvatChip laser;
  static chips::MorvatOvpChip ovp;
  static chips::MorvatCompanionChip companion;
  static chips::MorvatEepromChip eeprom;
  chips::RegisterChip* const module[] = {&laser, &ovp, &companion, &eeprom};
  for (chips::RegisterChip* c : module) w.board.FeedProjector(c);
  static bool litOn, litOff, poweredOff, litBack, litAgain;
  static u32 validation, stateOff;
  static int rcOff;
  static i32 mvOn, mvOff;
  host::Config config;
  config.platformId = 194;
  ASSERT_TRUE(RunInTask(
      [] {
        CSystemConfigurator* s = BringUp();
        for (chips::Chip* c : std::initializer_list<chips::Chip*>{&laser, &ovp, &companion, &eeprom})
          chips::Bus(0).Attach(c);
        CPowerSupply* p = CPowerSupply::instance;
        auto* m = static_cast<CStrobeMorvat*>(
            CStrobeMorvat::IsAttached(s->SMBInstanceGet(0), "Tof", CEnvironment::instance, 3));
        if (m == nullptr) return;
        m->DbgLevelSet(10);
        auto fire = [m] {
          m->AllowOn();
          m->TofSetLaserIntensity(0xA0);
          m->LEDTorchControl(u32(0));
        };
        fire();
        litOn = laser.Lit();
        p->ProjectorQuery(&mvOn);
        p->TurnOffPower(0, ePowerRail(5));
        p->TurnOffPower(1, ePowerRail(5));
        p->TurnOffPower(3, ePowerRail(3));
        litOff = laser.Lit();
        poweredOff = laser.Powered();
        validation = m->ValidateConfig(0);
        m->LEDTorchControl(u32(6));
        m->LEDTorchControl(u32(0));
        stateOff = m->ProjectorState(false, nullptr);
        rcOff = p->ProjectorQuery(&mvOff);
        p->TurnOnPower(3, ePowerRail(3));
        litBack = laser.Lit();
        m->PowerOff();
        m->PowerOn();
        fire();
        litAgain = laser.Lit();
        delete m;
        delete s;
      },
      config));
  for (chips::Chip* c : module) chips::Bus(0).Detach(c);
  for (chips::RegisterChip* c : module) w.board.UnfeedProjector(c);
  EXPECT_TRUE(litOn);
  EXPECT_NEAR(mvOn, chips::CameraBoard::kProjectorSupplyMv, 2);
  EXPECT_FALSE(litOff);
  EXPECT_FALSE(poweredOff);
  EXPECT_EQ(validation & 0x8000u, 0x8000u);
  EXPECT_TRUE(Has("MORVAT I2C error!"));
  EXPECT_TRUE(Has("PROJECTOR ENABLE NOT TAKEN"));
  EXPECT_EQ(stateOff, 1u) << "still in standby";
  EXPECT_EQ(rcOff, 1);
  EXPECT_EQ(mvOff, 0);
  EXPECT_FALSE(litBack) << "reset by the loss: not enabled, no current";
  EXPECT_TRUE(litAgain);
}

// Boards without the chip switch cameras by their pins only.
TEST_F(PowerSupply, GpioOnlySupplyOnABoardWithoutTheChip) {
  static chips::CameraBoard board(181, false);
  static bool alt;
  static u32 bitsBefore, bitsAfter;
  static board::Time took;
  static uint32_t resetFcam;
  static int queryRc = -1;
  host::Config config;
  config.platformId = 181;
  ASSERT_TRUE(RunInTask(
      [] {
        CSystemConfigurator* s = BringUp();
        CPowerSupply* p = CPowerSupply::instance;
        alt = p != nullptr;
        if (!alt) return;
        resetFcam = board::HostRead(kPins + CSystemConfigurator::GetDeviceSensorResetMap(2), 4);
        p->TurnOffAllRail();
        bitsBefore = p->CameraPowerBitsGet();
        board::Time const t0 = board::Now();
        p->TurnOnDevicePower(0x02);  // no pins for channel 1 on these boards
        p->WaitHWReady();
        took = board::Now() - t0;
        bitsAfter = p->CameraPowerBitsGet();
        p->Info(nullptr);
        i32 mv = 0;
        queryRc = p->ProjectorQuery(&mv);
        delete s;
      },
      config));
  ASSERT_TRUE(alt);
  EXPECT_EQ(resetFcam, 0x41u);
  EXPECT_EQ(bitsBefore & 0x0D, 0u);  // the cameras with pins are off
  EXPECT_NE(bitsAfter & 0x02, 0u);
  EXPECT_GE(took, 6 * board::kMillisecond);
  EXPECT_TRUE(Has("Enable CAM2_SHUTDOWN(FCAM)=41"));
  EXPECT_TRUE(Has("PowerDiscoverSMB: 0x"));
  EXPECT_EQ(queryRc, 0) << "nothing to measure the projector's supply with";
  EXPECT_TRUE(Has("ProjectorQuery Not Supported"));
}

// The lens controller's dynamic supply voltage and stabilisation boost reach
// the chip's output register 0x1901 as their codes: a table of coil
// currents to the code written (one write per change of code), the boost
// off and on; a supply code beyond one byte is refused with a log and
// writes nothing (it once reached the chip as its low byte, -1 as 0xFF).
TEST_F(PowerSupply, ActuatorSupplyCodeAndBoostReachTheChip) {
  static World w;
  gWorld = &w;
  auto pack = [](i16 a, i16 b, i16 c) { return (u64)(u16)a | (u64)(u16)b << 16 | (u64)(u16)c << 32; };
  struct Case {
    u64 currents0, currents1;
    float temperature;
    u32 code;  // written to 0x1901
  };
  static Case const cases[] = {
      {pack(0, 0, 300), 0, 25.0f, 0},            // lifted to the 1.8 V floor
      {pack(0, 0, -800), 0, 40.0f, 0},            // code computed below
      {pack(0, 0, -800), 0, 40.0f, 0},            // the same code: not written again
      {pack(1023, -1023, 1023), 0, 25.0f, 192},  // the 3.0 V ceiling
      {0, pack(0, 400, 0), 25.0f, 0},
  };
  static u32 want[5], got[5], last[5];
  static int refused[2], boost[2];
  static u8 afterRefusal;
  static size_t writes;
  ASSERT_TRUE(RunInTask([] {
    CSystemConfigurator* s = BringUp();
    u32 const platform = CEnvironment::instance->platformID;
    CEnvironment::instance->platformID = 162;
    auto* lc = new CLensControllerVuno("TESTLensController", CEnvironment::instance, 31, 96, 4);
    lc->Start();
    sLCDynamicVoltageParams const* p = CLensControllerVuno::DynamicVoltageParams(162);
    board::Time const from = board::Now();
    for (size_t i = 0; i < 5; ++i) {
      Case const& c = cases[i];
      want[i] = CLensControllerVuno::DynamicVoltageCode(*p, c.currents0, c.currents1, c.temperature, 0.2f);
      lc->DynamicVoltage(c.currents0, c.currents1, c.temperature, 0.2f, 0);
      got[i] = w.board.Power().Value(0x1901);
      last[i] = lc->DynamicVoltageCodeGet();
    }
    for (auto const& t : w.board.Power().timeline) writes += t.at >= from && t.reg == 0x1901;
    refused[0] = CPowerSupply::instance->MiscOutputSet(0, 0.0f, -1, 0);
    refused[1] = CPowerSupply::instance->MiscOutputSet(0, 256.0f, 256, 0);
    afterRefusal = w.board.Power().Value(0x1901);
    lc->OisBoostModeSet(0, 0);
    boost[0] = w.board.Power().Value(0x1901);
    lc->OisBoostModeSet(0, 1);
    boost[1] = w.board.Power().Value(0x1901);
    lc->TearDown();
    delete lc;
    CEnvironment::instance->platformID = platform;
    delete s;
  }));
  for (size_t i = 0; i < 5; ++i) {
    std::printf("case %zu: code %u, chip 0x%02X\n", i, want[i], got[i]);
    if (i != 1 && i != 2) {
      EXPECT_EQ(want[i], cases[i].code) << i;
    }
    EXPECT_EQ(got[i], want[i]) << i;
    EXPECT_EQ(last[i], want[i]) << i;
  }
  EXPECT_GT(want[1], 0u);
  EXPECT_LT(want[1], 192u);
  EXPECT_EQ(writes, 3u);  // a code equal to the last one is not written
  for (int r : refused) EXPECT_EQ(r, 0);
  EXPECT_EQ(afterRefusal, 0u);
  EXPECT_TRUE(Has("actuator supply code -1 out of range"));
  EXPECT_TRUE(Has("actuator supply code 256 out of range"));
  EXPECT_EQ(boost[0], 0x60);
  EXPECT_EQ(boost[1], 0xB0);
}

}  // namespace
