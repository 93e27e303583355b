// The MIPI CSI-2 and display-link receiver drivers against their models:
// the D-PHY bring-up's range code and test-register writes, data formats,
// the receiver's interrupts and errors reaching the owner's callback; link
// training and power of two display links, the equaliser modes, the lane
// error counters, the trim value, and side-band data of a display-link
// sensor written to memory with its source raised.
#include <gtest/gtest.h>

#include <cstring>

#include "StreamFixture.h"
#include "drivers/LPDP/CLPDPVuno.h"
#include "drivers/isp/CSideBandDrv.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "fwtest/framework.h"
#include "isp_model.h"
#include "lumo/lumoRegs.h"

namespace {

using namespace streamtest;
using MipiReceiver = fwtest::BoardTest;
using DisplayLink = fwtest::BoardTest;

struct RangeCase {
  u32 rate, code;
};

TEST_F(MipiReceiver, DphyBringUpWritesTheRangeCodeOfTheRateWhateverOnSays) {
  // The rates sit on the edges of the table: one hertz below 90 MHz still gives 0x00 while 90 MHz
  // itself gives 0x10, and a rate far above the table falls back to 0x00 as well.
  static RangeCase const cases[] = {{89999999u, 0x00}, {90000000u, 0x10},   {204999999u, 0x32},
                                    {1500000000u, 0x2C}, {2000000000u, 0x0F}, {0xFFFFFFFFu, 0x00}};
  static u32 codes[6], fixed[6], hostOn[6], lanes[6], clockPolarity, data0, data1;
  ASSERT_TRUE(RunInTask([] {
    auto* m = new CMipiCsi2_Vuno("Mipi", CEnvironment::instance, CMipiCsi2_Vuno::kHostBase,
                                 CMipiCsi2_Vuno::kReceiverBase, CMipiCsi2_Vuno::kLine[0]);
    for (unsigned i = 0; i < 6; ++i) {
      // The first argument, on, is false in every case, yet the full bring-up is expected each
      // time.
      m->DphyControl(false, kCSI2Lanes2, 0, cases[i].rate);
      auto& rx = isp::Mipi(0);
      codes[i] = rx.PhyTest(0x002);
      // Four test registers packed into one word so a single comparison covers them. The expected
      // 0x20E18001 means 0x20 in 0x001, 0xE1 in 0x0E2, 0x80 in 0x0E0 and 0x01 in 0x0E1,
      // independent of the rate.
      fixed[i] = rx.PhyTest(0x001) << 24 | rx.PhyTest(0x0E2) << 16 | rx.PhyTest(0x0E0) << 8 | rx.PhyTest(0x0E1);
      hostOn[i] = (rx.Host(2) & 1) << 2 | (rx.Host(3) & 1) << 1 | (rx.Host(4) & 1);
      // The host's lane field holds the count less one, so kCSI2Lanes2 reads back as 1.
      lanes[i] = rx.Host(1) & 3;
    }
    m->DphyPolarityControlClock(true);
    // The argument is a mask with one bit per data lane: 2 inverts lane 1 only. Each lane's
    // polarity register is 0x200 above that of the lane before, hence 0x507 and 0x707.
    m->DphyPolarityControlData(2);
    clockPolarity = isp::Mipi(0).PhyTest(0x307);
    data0 = isp::Mipi(0).PhyTest(0x507);
    data1 = isp::Mipi(0).PhyTest(0x707);
    delete m;
  }));
  for (unsigned i = 0; i < 6; ++i) {
    EXPECT_EQ(codes[i], cases[i].code) << cases[i].rate;
    EXPECT_EQ(fixed[i], 0x20E18001u) << cases[i].rate;
    EXPECT_EQ(hostOn[i], 7u) << cases[i].rate;
    EXPECT_EQ(lanes[i], 1u) << cases[i].rate;
  }
  EXPECT_EQ(clockPolarity, 1u);
  EXPECT_EQ(data0, 0u);
  EXPECT_EQ(data1, 1u);
}

TEST_F(MipiReceiver, DataFormatsMapToTheReceiversCodes) {
  // Paired by index with the codes in want. The last two, 15 and 4, have no code of their own and
  // must fall back to 0.
  static u32 const formats[] = {0, 1, 2, 3, 6, 11, 12, 15, 4};
  static u32 const want[] = {0, 1, 2, 3, 8, 0x10, 0x11, 0, 0};
  static u32 got[9], word23;
  ASSERT_TRUE(RunInTask([] {
    auto* m = new CMipiCsi2_Vuno("Mipi", CEnvironment::instance, CMipiCsi2_Vuno::kHostBase,
                                 CMipiCsi2_Vuno::kReceiverBase, CMipiCsi2_Vuno::kLine[0]);
    lumoRegWrite32(CMipiCsi2_Vuno::kReceiverBase + 4 * 23, 0xFFFFFFFFu);
    for (unsigned i = 0; i < 9; ++i) {
      // Written afresh before every format, so a code left by the previous one cannot pass for the
      // current one. The low byte has to be replaced completely, while 0xAB above it must survive.
      lumoRegWrite32(CMipiCsi2_Vuno::kReceiverBase + 4 * 10, 0xAB00FF);
      m->DataFormatSet((eFEPixelFormat)formats[i]);
      got[i] = isp::Mipi(0).Rx(10);
    }
    word23 = isp::Mipi(0).Rx(23);
    delete m;
  }));
  for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(got[i], 0xAB0000u | want[i]) << "format " << formats[i];
  // Word 23 started as all ones, so the zeros are the bits the driver clears: 0 to 11, 16 to 19
  // and 21. The value is read after all nine calls.
  EXPECT_EQ(word23, 0xFFD0F000u);
}

// Blocks is static and only looks up addresses, so this test needs neither a board nor a task.
TEST(MipiReceiverBlocks, TwoReceiversAndNoneForTheOtherInterfaces) {
  u64 h = 0, r = 0;
  u32 line = 0;
  EXPECT_TRUE(CMipiCsi2_Vuno::Blocks(1, &h, &r, &line));
  EXPECT_EQ(h, 0x2122A0400ull);
  EXPECT_EQ(r, 0x2122A6000ull);
  EXPECT_EQ(line, 20u);
  EXPECT_TRUE(CMipiCsi2_Vuno::Blocks(0, &h, &r, &line));
  EXPECT_EQ(r, 0x2122A4000ull);
  EXPECT_EQ(line, 19u);
  // Sensor interfaces 2 and 3 have no MIPI receiver of their own. The return value is the only
  // sign of that, so a caller has to check it before using the addresses.
  for (u32 i : {2u, 3u, 0xFFFFFFFFu}) EXPECT_FALSE(CMipiCsi2_Vuno::Blocks(i, &h, &r, &line)) << i;
}

// What the callback was given, one entry per call; the same index in both vectors belongs to the
// same call.
struct Seen {
  std::vector<u32> statuses;
  std::vector<u64> registers;
};
// user is the pointer passed to InstallCallback, here the test's Seen object, which must stay
// alive for as long as the callback can be called.
void Callback(void* user, u64 reg, u32 status) {
  auto* s = static_cast<Seen*>(user);
  s->statuses.push_back(status);
  s->registers.push_back(reg);
}

TEST_F(MipiReceiver, FrameEndsAndLinkErrorsReachTheOwnersCallback) {
  static Camera c;
  static Seen seen;
  static u32 errors[2];
  static int checks[2];
  static size_t afterDisable;
  ASSERT_TRUE(RunInTask(
      [] {
        static Drivers d;
        ASSERT_TRUE(d.SetUp(0, 1000, 256));
        d.mipi->InstallCallback(Callback, &seen);
        d.sensor->StreamingStart();
        KS_delay(0, 110);
        errors[0] = d.mipi->Errors();
        isp::Mipi(0).InjectError(0x10);  // a CRC error on the link
        // Gives the injected error a millisecond to come in through the interrupt before the count
        // is read.
        KS_delay(0, 1);
        errors[1] = d.mipi->Errors();
        // ErrorCheck consumes what it reports, so calling it twice in a row gives 1 and then 0.
        // Errors() is read beforehand for that reason.
        checks[0] = d.mipi->ErrorCheck();
        checks[1] = d.mipi->ErrorCheck();
        // The sensor goes on streaming while the receiver's interrupt is off. In the 100 ms that
        // follow about three more frames end, and none of them may reach the callback.
        d.mipi->InterruptDisable(0);
        size_t n = seen.statuses.size();
        KS_delay(0, 100);
        afterDisable = seen.statuses.size() - n;
        d.sensor->StreamingStop();
      },
      {}, 2 * board::kSecond));
  Shutdown();
  ASSERT_GE(seen.statuses.size(), 4u);
  size_t frameEnds = 0, errorCalls = 0;
  for (u32 s : seen.statuses) {
    // A status can carry several causes at once, so each bit is counted separately: bit 13 marks a
    // frame's end and bit 0 an error.
    frameEnds += (s & (1u << 13)) != 0;
    errorCalls += (s & 1u) != 0;
  }
  // Every frame's end until the error; the frames streamed so far are 4 (110 ms at 30 fps).
  EXPECT_GE(frameEnds, 3u);
  EXPECT_EQ(errorCalls, 1u);
  for (u64 r : seen.registers) EXPECT_EQ(r, 0u);
  EXPECT_EQ(errors[0], 0u);
  EXPECT_EQ(errors[1], 1u);
  EXPECT_EQ(checks[0], 1);  // the error word, then cleared
  EXPECT_EQ(checks[1], 0);
  EXPECT_EQ(afterDisable, 0u);
}

// ---- display link ----

u32 At(u64 a) { return isp::DisplayLink().At(a); }

TEST_F(DisplayLink, TwoLinksTrainOnceAndTheReceiverStaysPoweredUntilTheLastIsOff) {
  static u32 count[4], laneCount, firstInit[2], power[3], lanes[3], mapping, selectBE;
  static int rc[2];
  ASSERT_TRUE(RunInTask([] {
    Link(0, 0, 0, {0, 1});
    // The links use separate lanes, 0 and 1 against 2 to 4. The lane masks can therefore show
    // whose lanes are on: 0x1F for both links, 0x03 once only link 0 is left.
    Link(1, 1, 1, {2, 3, 4});
    auto* rx = new CLPDPVuno("LPDP", CEnvironment::instance, (void*)(uintptr_t)CLPDPVuno::kBase, 0);
    rc[0] = rx->LinkTraining(0);
    count[0] = rx->TrainingCount();
    laneCount = At(CLPDPVuno::FrontA(0) + 0x404);
    firstInit[0] = At(0x212544044ull);
    mapping = At(CLPDPVuno::FrontB(0) + 0x68);
    // Wipes the word that the first training wrote. If training the second link ran the common
    // initialisation again, the value would reappear and firstInit[1] would not be 0.
    board::HostWrite(0x212544044ull, 0, 4);
    rc[1] = rx->LinkTraining(1);
    count[1] = rx->TrainingCount();
    firstInit[1] = At(0x212544044ull);
    selectBE = At(CLPDPVuno::kBackEndSelect);
    // Collects the enable bit of each of the six lanes into a mask, lane 0 in bit 0.
    auto laneBits = [] {
      u32 v = 0;
      for (u32 l = 0; l < 6; ++l) v |= (At(CLPDPVuno::LaneEnable(l)) & 1u) << l;
      return v;
    };
    lanes[0] = laneBits();
    power[0] = At(CLPDPVuno::kPowerControl);
    // Link 1 goes first while link 0 is still trained: the training count falls to 1 and only link
    // 1's lanes go off. The receiver itself loses power when the count reaches 0.
    rx->PowerOnOff(false, 1);
    count[2] = rx->TrainingCount();
    lanes[1] = laneBits();
    power[1] = At(CLPDPVuno::kPowerControl);
    rx->PowerOnOff(false, 0);
    count[3] = rx->TrainingCount();
    lanes[2] = laneBits();
    power[2] = At(CLPDPVuno::kPowerControl);
    delete rx;
  }));
  EXPECT_EQ(rc[0], 0);
  EXPECT_EQ(rc[1], 0);
  EXPECT_EQ(count[0], 1u);
  EXPECT_EQ(laneCount, 0x82u);  // two lanes named
  EXPECT_EQ(firstInit[0], 0x03FF0000u);
  EXPECT_EQ(firstInit[1], 0u);  // not repeated for the second link
  EXPECT_EQ(count[1], 2u);
  // Each lane number takes two bits, so lanes {0, 1} give 0 in the lowest field and 1 in the next.
  EXPECT_EQ(mapping, 0u | 1u << 2);
  EXPECT_EQ(selectBE, 0x77105u);  // port 0 -> front end 0, port 1 -> front end 1
  EXPECT_EQ(lanes[0], 0x1Fu);
  EXPECT_EQ(power[0] & 0x101u, 0x101u);
  EXPECT_EQ(count[2], 1u);
  EXPECT_EQ(lanes[1], 0x03u);
  EXPECT_EQ(power[1] & 0x101u, 0x101u);  // still on for link 0
  EXPECT_EQ(count[3], 0u);
  EXPECT_EQ(lanes[2], 0u);
  EXPECT_EQ(power[2], 0x200000u);
}

// Two channels' tasks train their links at once; training waits inside, so
// without serialising both would see no link trained and power up twice.
TEST_F(DisplayLink, LinksTrainedFromTwoTasksAtOncePowerTheReceiverOnce) {
  static u32 count;
  static bool otherDone;
  ASSERT_TRUE(RunInTask([] {
    Link(0, 0, 0, {0, 1});
    Link(1, 1, 1, {2, 3});
    // Static so that the second task's lambda, which captures nothing, can reach the driver.
    static CLPDPVuno* rx;
    rx = new CLPDPVuno("LPDP", CEnvironment::instance, (void*)(uintptr_t)CLPDPVuno::kBase, 0);
    fwtest::SpawnTask("OTHER", 50, [] {
      rx->LinkTraining(1);
      otherDone = true;
    });
    rx->LinkTraining(0);
    while (!otherDone) KS_delay(0, 1);
    // Reached only once the other task has finished. It uses the same rx, so neither the count nor
    // the delete may come earlier.
    count = rx->TrainingCount();
    delete rx;
  }));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(isp::DisplayLink().PowerUps(), 1u);
}

TEST_F(DisplayLink, ALinkNamingAFrontEndBeyondTheBlocksIsRefusedAndALatePowerTriggerIsLogged) {
  static int rc[2];
  static u32 count[2], power;
  ASSERT_TRUE(RunInTask([] {
    // Front end 9 does not exist. Training must refuse it before touching the power control, hence
    // a return of 1, a count of 0 and a power word of 0.
    Link(0, 9, 0, {0, 1});
    auto* rx = new CLPDPVuno("LPDP", CEnvironment::instance, (void*)(uintptr_t)CLPDPVuno::kBase, 0);
    rx->DbgLevelSet(10);
    rc[0] = rx->LinkTraining(0);
    count[0] = rx->TrainingCount();
    power = At(CLPDPVuno::kPowerControl);
    // The same channel is given a valid front end and trained on the same driver object, which
    // shows that the refusal left nothing behind that blocks a later attempt.
    Link(0, 0, 0, {0, 1});
    // A late trigger is not a failure: training still returns 0 and counts the link, and only the
    // log tells of it.
    isp::DisplayLink().powerTriggerLate = true;
    rc[1] = rx->LinkTraining(0);
    count[1] = rx->TrainingCount();
    delete rx;
  }));
  EXPECT_EQ(rc[0], 1);
  EXPECT_EQ(count[0], 0u);
  EXPECT_EQ(power, 0u);  // nothing powered
  EXPECT_EQ(rc[1], 0);
  EXPECT_EQ(count[1], 1u);
  EXPECT_TRUE(Has("powerCtrl not triggered on time"));
}

// One equaliser setting and the values expected in four registers of a lane's block, each field
// named after its register's offset.
struct EqCase {
  char const* name;
  u32 mode, subMode, laneValue;
  u32 c20, c24, r80c, a3c;
};

// Some parameters are stored in Gray code, x ^ (x >> 1): 14 becomes 14 ^ 7 = 9 and 5 becomes 5 ^ 2
// = 7. In the fixed mode a and the coded b then give 9 << 4 | 9 << 9 = 0x1290 in c20, and the
// coded p and q give 2 << 3 | 7 << 9 = 0xE10 in c24.
TEST_F(DisplayLink, EqualiserModesProgramEveryLaneOrOnlyLog) {
  // a = 9, b = 14 (gray 9), p = 3 (gray 2), q = 5 (gray 7).
  static EqCase const cases[] = {
      {"fixed", 0, 0, 0, 9u << 4 | 9u << 9, 2u << 3 | 7u << 9, 0, 0},
      {"adaptive", 1, 0, 0, 9u << 4 | 9u << 9, 0, 3, 2},
      {"vm2", 2, 2, 1, 9u << 4 | 9u << 9, 0, 1, 0x14},
      {"vm5", 2, 5, 0, 9u << 4 | 9u << 9, 0, 2, 0x54},
      {"bad sub-mode", 2, 3, 0, 0, 0, 0, 0},
      {"bad mode", 9, 0, 0, 0x12C0, 0, 3, 2},
  };
  static u32 c20[6][6], c24[6], r80c[6], a3c[6];
  ASSERT_TRUE(RunInTask([] {
    auto* rx = new CLPDPVuno("LPDP", CEnvironment::instance, (void*)(uintptr_t)CLPDPVuno::kBase, 0);
    rx->DbgLevelSet(10);
    for (unsigned i = 0; i < 6; ++i) {
      // All four registers are cleared on every lane before each case, so what is read afterwards
      // comes from this case alone. That matters most for the bad sub-mode, which is expected to
      // leave zeros.
      for (u32 l = 0; l < 6; ++l)
        for (u32 o : {0xC20u, 0xC24u, 0x80Cu, 0xA3Cu}) board::HostWrite(CLPDPVuno::LaneBlock(l) + o, 0, 4);
      rx->PHYAdaptiveEqualization(cases[i].mode, 9, 14, 3, 5, 0, cases[i].subMode, cases[i].laneValue);
      rx->DPRX_PHY_Tunables();
      for (u32 l = 0; l < 6; ++l) c20[i][l] = At(CLPDPVuno::LaneBlock(l) + 0xC20);
      // c20 is compared on all six lanes; for the other three registers the last lane stands for
      // the rest.
      c24[i] = At(CLPDPVuno::LaneBlock(5) + 0xC24);
      r80c[i] = At(CLPDPVuno::LaneBlock(5) + 0x80C);
      a3c[i] = At(CLPDPVuno::LaneBlock(5) + 0xA3C);
    }
    delete rx;
  }));
  for (unsigned i = 0; i < 6; ++i) {
    for (u32 l = 0; l < 6; ++l) EXPECT_EQ(c20[i][l], cases[i].c20) << cases[i].name << " lane " << l;
    EXPECT_EQ(c24[i], cases[i].c24) << cases[i].name;
    EXPECT_EQ(r80c[i], cases[i].r80c) << cases[i].name;
    EXPECT_EQ(a3c[i], cases[i].a3c) << cases[i].name;
  }
  // Each lane logs the mode it cannot program (the log follows the run).
  auto count = [&](char const* text) {
    size_t n = 0;
    std::string t = TerminalText();
    for (size_t at = t.find(text); at != std::string::npos; at = t.find(text, at + 1)) ++n;
    return n;
  };
  // Six is one message per lane. Since the vm2 and vm5 cases also run in mode 2, the exact count
  // shows as well that a valid sub-mode logs nothing.
  EXPECT_EQ(count("Invalid LPDP equilization mode  2"), 6u);
  EXPECT_EQ(count("Invalid LPDP equilization mode  9"), 6u);
}

TEST_F(DisplayLink, ErrorCountsOfALinksLanesAreSummedAndTheTrimIsChecked) {
  static u32 sum[2], trims[5];
  static int rcs[5];
  ASSERT_TRUE(RunInTask([] {
    Link(0, 0, 0, {1, 4});
    auto* rx = new CLPDPVuno("LPDP", CEnvironment::instance, (void*)(uintptr_t)CLPDPVuno::kBase, 0);
    // Indexed by lane, with a different count for each, so adding the wrong lanes gives a wrong
    // sum. 70000 does not fit in 16 bits and counts as 70000 - 65536 = 4464, which makes the first
    // sum 4468.
    u32 errors[6] = {3, 4, 50, 60, 70000, 80};
    std::memcpy(isp::DisplayLink().laneErrors, errors, sizeof errors);
    sum[0] = rx->ErrorCheck(0);  // lanes 1 and 4: 4 + the 16 bits of 70000
    // Clears lane 4 alone; the 4 errors of lane 1 must still be there in the second sum.
    rx->DPRX_PHY_ErrorCounterReset(4);
    sum[1] = rx->ErrorCheck(0);
    struct {
      u32 const* values;
      u32 count;
    } const tuning[5] = {{nullptr, 1}, {(u32 const[]){5}, 0}, {(u32 const[]){16}, 1}, {(u32 const[]){5, 6}, 2},
                         {(u32 const[]){0}, 1}};
    for (unsigned i = 0; i < 5; ++i) {
      // The cases run on one driver, so a refused value has to leave the trim as it was: it stays
      // at its initial 8 through the first three, becomes 5 from the first of two values, and
      // remains 5 when 0 is refused.
      rcs[i] = rx->ReceiverTuningSet(tuning[i].values, tuning[i].count);
      trims[i] = rx->Trim();
    }
    delete rx;
  }));
  EXPECT_EQ(sum[0], 4u + (70000u & 0xFFFFu));
  EXPECT_EQ(sum[1], 4u);
  int const wantRc[5] = {1, 1, 1, 0, 1};
  u32 const wantTrim[5] = {8, 8, 8, 5, 5};
  for (unsigned i = 0; i < 5; ++i) {
    EXPECT_EQ(rcs[i], wantRc[i]) << i;
    EXPECT_EQ(trims[i], wantTrim[i]) << i;
  }
}

TEST_F(DisplayLink, ASensorsFramesAndSideBandDataArriveOverATrainedLink) {
  static Camera c;
  static int outChannel;
  static size_t transfersAfterOneGo, transfersAfterSecondGo;
  static u32 sequenceInMemory, inputSelect;
  ASSERT_TRUE(RunInTask(
      [] {
        Link(0, 0, 0, {0, 1}, 1, 2);
        // The model is wired by hand: the sensor feeds front end 0, which passes its frames on to
        // sensor interface 0.
        c.sensor.Connect(&isp::DisplayLink().FrontEnd(0));
        isp::DisplayLink().FrontEnd(0).sif = &isp::Sif(0);
        isp::DisplayLink().FrontEnd(0).sideBand = 1;
        static Drivers d;
        ASSERT_TRUE(d.SetUp(0, 1000, 256));
        inputSelect = lumoRegRead32(kIspBlockBase + 0x700 + 4 * 19);
        auto* rx = new CLPDPVuno("LPDP", CEnvironment::instance, (void*)(uintptr_t)CLPDPVuno::kBase, 0);
        ASSERT_EQ(rx->LinkTraining(0), 0);
        d.config->InterruptRegister(70, RecordEdge, nullptr);
        std::memset(reinterpret_cast<void*>(uintptr_t(Buffer())), 0, 512);
        rx->SidebandDataConfigure(0, 0, 0, 0x2B, true);
        outChannel = rx->SidebandDMAConfig(0, 0, 0, 256, Buffer());
        // One Go arms one transfer. The sensor sends several frames in the 110 ms after it starts,
        // yet the count must stay at 1 until Go is called again.
        rx->SidebandDataGo(0);
        d.sensor->StreamingStart();
        KS_delay(0, 110);
        transfersAfterOneGo = Count(70, 0x2);
        sequenceInMemory = *reinterpret_cast<u32*>(uintptr_t(Buffer()));
        rx->SidebandDataGo(0);
        // Longer than the 33 ms of one frame at 30 fps, so the second Go has a frame to take its
        // data from.
        KS_delay(0, 40);
        transfersAfterSecondGo = Count(70, 0x2);
        d.sensor->StreamingStop();
      },
      {}, 2 * board::kSecond));
  Shutdown();
  EXPECT_EQ(inputSelect, 2u);  // the record says display link
  EXPECT_EQ(outChannel, 2);
  EXPECT_GE(Count(55, 0x4), 3u);  // frames reached the sensor interface
  EXPECT_EQ(transfersAfterOneGo, 1u);
  EXPECT_EQ(sequenceInMemory, 0u);
  EXPECT_EQ(transfersAfterSecondGo, 2u);
  EXPECT_EQ(isp::DisplayLink().SideBandTransfers(), 2u);
}

}  // namespace
