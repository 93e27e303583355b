// This generation's capture object on the booted board: side-band data of a
// display-link sensor, written by the receiver model at each frame end,
// re-arms the next transfer through the capture task; the other side-band
// sources are kept and acknowledged; the strobe line's RTOS interrupt is
// masked by its handler and unmasked by the task after the driver's error
// status went to the projector error filter.
#include <gtest/gtest.h>

#include <board/board_devices.h>

#include <cstring>
#include <vector>

#include "StreamFixture.h"
#include "bases/CStrobeDriver.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "drivers/LPDP/CLPDPVuno.h"
#include "filters/IC/CImageCaptureVuno.h"
#include "isp_model.h"
#include "lumo/CISRManager.h"
#include "lumo/lumoRegs.h"

namespace {

using namespace streamtest;
using CaptureInterrupts = fwtest::BoardTest;

// The capture object with the projector error filter recorded.
class Cap : public CImageCaptureVuno {
 public:
  Cap() : CImageCaptureVuno(CEnvironment::instance, "BackWide", 60, 0, false) {}
  int ProjectorErrorFilter(u32 bits) override {
    filtered.push_back(bits);
    return 0;
  }
  std::vector<u32> filtered;
};

class Strobe : public CStrobeDriver {
 public:
  Strobe() : CStrobeDriver("TestStrobe", nullptr, nullptr, 0, nullptr) {}
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  void PowerOff() override {}
  int SetStrobe(u32, u32) override { return 0; }
  u32 DurationGet() override { return 0; }
  u32 ISRReady() override { return line; }
  int InterruptCheck() override { return level; }
  int GetProjectorErrors(u32* e) override {
    reads++;
    *e = errors;
    return 0;
  }
  u32 line = 1, errors = 0x24;
  int level = 0, reads = 0;
};

TEST_F(CaptureInterrupts, SideBandDataRearmsTheNextTransferAtEveryFrame) {
  static Camera c;
  static size_t transfers = 0, frames = 0;
  static u64 stampUs = 0;
  ASSERT_TRUE(RunInTask(
      [] {
        Link(0, 0, 0, {0, 1}, 1, 0);
        c.sensor.Connect(&isp::DisplayLink().FrontEnd(0));
        isp::DisplayLink().FrontEnd(0).sif = &isp::Sif(0);
        isp::DisplayLink().FrontEnd(0).sideBand = 1;
        static Drivers d;
        ASSERT_TRUE(d.SetUp(0, 1000, 256));
        auto* rx = new CLPDPVuno("LPDP", CEnvironment::instance, (void*)(uintptr_t)CLPDPVuno::kBase, 0);
        ASSERT_EQ(rx->LinkTraining(0), 0);
        rx->SidebandDataConfigure(0, 0, 0, 0x2B, true);
        ASSERT_EQ(rx->SidebandDMAConfig(0, 0, 0, 256, Buffer()), 0);
        Cap* cap = new Cap();
        cap->Run();
        cap->Start();  // signals reach a started object only
        cap->LPDPSet(rx);
        cap->InterruptsRegister();
        cap->InterruptsControl(false, -1);
        rx->SidebandDataGo(0);  // the first transfer; the capture arms every later one
        d.sensor->StreamingStart();
        KS_delay(0, 340);
        d.sensor->StreamingStop();
        KS_delay(0, 40);
        transfers = isp::DisplayLink().SideBandTransfers();
        frames = Count(55, 0x4);
        stampUs = cap->SideBandTimeUs();
      },
      {}, 3 * board::kSecond));
  Shutdown();
  ASSERT_GE(frames, 8u);
  // One transfer per frame end once the first was armed (without the
  // capture's re-arming only the first would come).
  EXPECT_GE(transfers + 1, frames);
  EXPECT_GT(stampUs, 0u);
}

// Writes of `value` the core made to bank 0 at `offset`.
size_t CoreWrites(u32 offset, u32 value) {
  size_t n = 0;
  for (auto const& e : isp::Model().Trace())
    if (e.by == 'c' && (e.address & 0xFFFFFull) == offset && (e.address >> 20) == (isp::kIspBase >> 20) &&
        e.value == value)
      ++n;
  return n;
}

// Sources raised as the hardware raises them (unmasked, as the side-band
// drivers leave them once enabled): what each handler keeps, and its
// acknowledge at the source's own status register, beside the
// configuration driver's clear of the same bits.
TEST_F(CaptureInterrupts, SideBandSourcesKeptAndAcknowledged) {
  struct Case {
    char const* what;
    u32 source, status;
    u32 ack;  // bank-0 status register
    bool data;          // a side-band data signal (time stamped)
    u32 out, in;        // side-band and side-band-input status kept
  };
  static Case const cases[] = {
      {"output 0, done only", 64, 0x1, 0x278, false, 0, 0},
      {"output 0, error", 64, 0x10, 0x278, false, 0x10, 0},
      {"output 1, data: acknowledged only", 67, 0x2, 0x280, false, 0, 0},
      {"output 3, error: acknowledged only", 73, 0x8, 0x290, false, 0, 0},
      {"input 0", 63, 0x4, 0x258, false, 0, 0x4},
      {"input 2", 69, 0x20, 0x268, false, 0, 0x20},
      {"output 0, data", 64, 0x2, 0x278, true, 0, 0},
  };
  static std::vector<size_t> acks;
  static std::vector<u32> outs, ins;
  static size_t otherBank = 0;
  static std::vector<u64> stamps;
  ASSERT_TRUE(RunInTask(
      [] {
        CConfigDrv::Instance(nullptr);
        Cap* cap = new Cap();
        cap->Run();
        cap->Start();  // signals reach a started object only
        cap->InterruptsRegister();
        for (u32 n = 0; n < 4; ++n) {
          CConfigDrv::instance->Unmask(63 + 3 * n);
          CConfigDrv::instance->Unmask(64 + 3 * n);
        }
        isp::Model().TraceEnable(true);
        for (auto const& c : cases) {
          u64 before = cap->SideBandTimeUs();
          isp::Model().TraceClear();
          isp::Model().RaiseSource(c.source, c.status);
          KS_delay(0, 2);
          acks.push_back(CoreWrites(c.ack, c.status));
          for (auto const& e : isp::Model().Trace())
            if (e.by == 'c' && e.address >= isp::kIspBase + isp::kBankOffset) ++otherBank;
          outs.push_back(cap->SideBandStatus());
          ins.push_back(cap->SideBandInStatus());
          stamps.push_back(cap->SideBandTimeUs() != before ? 1 : 0);
        }
      },
      {}, 2 * board::kSecond));
  Shutdown();
  u32 lastOut = 0, lastIn = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto const& c = cases[i];
    SCOPED_TRACE(c.what);
    if (c.out != 0) lastOut = c.out;
    if (c.in != 0) lastIn = c.in;
    EXPECT_EQ(acks[i], 2u) << "the handler's acknowledge and the driver's clear";
    EXPECT_EQ(outs[i], lastOut);
    EXPECT_EQ(ins[i], lastIn);
    EXPECT_EQ(stamps[i] != 0, c.data);
  }
  EXPECT_EQ(otherBank, 0u) << "no write outside bank 0's status registers";
}

// The strobe line: taken once, masked until the task has read the driver's
// errors and given them to the filter; with errors polled (option bit 0)
// the line stays masked; with option bit 1 it is not registered at all.
TEST_F(CaptureInterrupts, StrobeLineMaskedUntilTheTaskReadTheErrors) {
  struct Result {
    u32 handle = 0, errorsTaken = 0, reads = 0;
    std::vector<u32> filtered;
  };
  static Result r[3];
  static bool highLogged = false;
  ASSERT_TRUE(RunInTask(
      [] {
        CConfigDrv::Instance(nullptr);
        for (u32 options = 0; options < 3; ++options) {
          Strobe* s = new Strobe();
          s->level = options == 0 ? 0x40 : 0;  // the line already high at registration
          Cap* cap = new Cap();
          cap->StrobeSet(s);
          cap->ProjectorOptionsSet(options);
          cap->Run();
          cap->Start();
        cap->Start();  // signals reach a started object only
          cap->InterruptsRegister();
          cap->InterruptsControl(false, -1);
          r[options].handle = cap->StrobeHandle();
          for (int i = 0; i < 2; ++i) {
            board::Ic().RaiseExternalInput();
            KS_delay(0, 2);
          }
          r[options].errorsTaken = cap->StrobeErrors();
          r[options].reads = (u32)s->reads;
          r[options].filtered = cap->filtered;
          cap->InterruptsControl(true, -1);
          cap->InterruptsUnregister();
          std::vector<u32>().swap(cap->filtered);  // the object outlives the test on the board's heap
        }
      },
      {}, 2 * board::kSecond));
  highLogged = Has("FSMStart: IRQ state high 40");
  bool printed = Has("Strobe ERROR Triggerred");
  Shutdown();
  EXPECT_TRUE(highLogged);
  EXPECT_TRUE(printed);
  // Taken by interrupt: both edges, each unmasked again after the read.
  EXPECT_NE(r[0].handle, 0u);
  EXPECT_EQ(r[0].errorsTaken, 2u);
  EXPECT_EQ(r[0].reads, 2u);
  EXPECT_EQ(r[0].filtered, (std::vector<u32>{0xFFFFFFFFu, 0x24, 0x24}));  // the reset, then each read
  // Polled: the first edge is taken, the line is left masked.
  EXPECT_NE(r[1].handle, 0u);
  EXPECT_EQ(r[1].errorsTaken, 1u);
  EXPECT_EQ(r[1].reads, 0u);
  EXPECT_EQ(r[1].filtered, (std::vector<u32>{0xFFFFFFFFu}));
  // No strobe interrupt.
  EXPECT_EQ(r[2].handle, 0u);
  EXPECT_EQ(r[2].errorsTaken, 0u);
  EXPECT_TRUE(r[2].filtered.empty());
}

}  // namespace
