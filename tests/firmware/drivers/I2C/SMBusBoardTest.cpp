// The I2C bus controller driven as drivers drive it, on the booted board,
// against the model of the ISP's I2C master and chips behind it: synchronous
// transfers, every result code from the fault that causes it, frame-timed
// batches against the byte time at two bus speeds, and two drivers sharing
// one bus.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "drivers/I2C/CSMBusController.h"
#include "fwtest/board_test.h"
#include "fwtest/framework.h"
#include "i2c.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

using Bus = fwtest::BoardTest;
constexpr uint8_t kSensor = 0x36, kMemory = 0x50;

struct World {
  chips::RegisterChip sensor{kSensor, 2};
  chips::RegisterChip memory{kMemory, 1};
  World() {
    sensor.DefineRange(0x0100, 0x80);
    sensor.Define(0x0016, 0x02, chips::Access::kReadOnly);  // chip id
    sensor.Define(0x0017, 0x29, chips::Access::kReadOnly);
    sensor.Define(0x3000, 0x00, chips::Access::kWriteOnly);
    memory.DefineRange(0x00, 0x100, 0xA5);
    chips::Bus(0).Attach(&sensor);
    chips::Bus(0).Attach(&memory);
  }
};

CSMBusController* NewBus(char const* name = "Smb00") {
  auto* bus = new CSMBusController(name, CEnvironment::instance, (void*)(uintptr_t)chips::kI2cBase, 0, 20);
  KS_delay(0, 2);  // its task resets the master and takes the line
  return bus;
}

uint32_t TransfersTo(uint8_t address) {
  uint32_t n = 0;
  for (auto const& t : chips::Bus(0).transfers) n += t.address == address;
  return n;
}

TEST_F(Bus, SynchronousValuesGoMostSignificantByteFirstAndReadBack) {
  static World w;
  static int rc[8];
  static uint8_t id[2], block[4], mem[3], wo;
  ASSERT_TRUE(RunInTask([] {
    CSMBusController* bus = NewBus();
    rc[0] = bus->Write(kSensor, u16(0x0100), u8(0x5A), 0);
    rc[1] = bus->Write(kSensor, u16(0x0102), u16(0x1234), 0);
    rc[2] = bus->Write(kSensor, u16(0x0104), u32(0xA1B2C3D4u), 0);
    u8 reg[2] = {0x01, 0x02};
    rc[3] = bus->Read(kSensor, reg, 2, block, 4, CSMBusController::kForever);
    u8 idReg[2] = {0x00, 0x16};
    rc[4] = bus->Read(kSensor, idReg, 2, id, 2, 10);
    u8 memReg = 0x10;
    u8 bytes[3] = {1, 2, 3};
    rc[5] = bus->Write(kMemory, &memReg, 1, bytes, 3, 10);
    rc[6] = bus->Read(kMemory, &memReg, 1, mem, 3, 10);
    // A write to the read-only id is acknowledged and changes nothing; the
    // write-only register reads 0.
    rc[7] = bus->Write(kSensor, u16(0x0016), u8(0x77), 0);
    u8 woReg[2] = {0x30, 0x00};
    bus->Write(kSensor, u16(0x3000), u8(0x42), 0);
    bus->Read(kSensor, woReg, 2, &wo, 1, 10);
  }));
  for (int r : rc) EXPECT_EQ(r, 0);
  EXPECT_EQ(w.sensor.Value(0x0100), 0x5A);
  EXPECT_EQ(w.sensor.Value(0x0102), 0x12);
  EXPECT_EQ(w.sensor.Value(0x0103), 0x34);
  EXPECT_EQ(w.sensor.Value(0x0104), 0xA1);
  EXPECT_EQ(w.sensor.Value(0x0107), 0xD4);
  EXPECT_EQ(std::vector<uint8_t>(block, block + 4), (std::vector<uint8_t>{0x12, 0x34, 0xA1, 0xB2}));
  EXPECT_EQ(id[0], 0x02);
  EXPECT_EQ(id[1], 0x29);
  EXPECT_EQ(std::vector<uint8_t>(mem, mem + 3), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(w.sensor.Value(0x0016), 0x02);
  EXPECT_EQ(w.sensor.Value(0x3000), 0x42);
  EXPECT_EQ(wo, 0);
}

// Each fault gives its result, and the next transfer on the bus works.
struct FaultCase {
  char const* name;
  void (*inject)(World&);
  void (*clear)(World&);
  bool read;
  u32 timeout;
  int expected;
  uint32_t attempts;  // transfers the chip saw
  bool counted;       // the controller counted bus errors
};

void NackAddress(World& w) { w.sensor.faults.nackAddress = true; }
void NackData(World& w) { w.sensor.faults.nackDataAfter = 2; }
void PowerOff(World& w) { w.sensor.rail = false; }
void Jam(World&) { chips::Bus(0).jam = true; }
void NeverAnswers(World& w) { w.sensor.faults.neverAnswers = true; }
void Stretch(World& w) { w.sensor.faults.stretch = 5 * board::kMillisecond; }
void MasterTimeout(World&) { chips::Bus(0).masterTimeout = true; }
void ClearAll(World& w) {
  w.sensor.faults = {};
  w.sensor.rail = true;
  chips::Bus(0).jam = false;
  chips::Bus(0).masterTimeout = false;
}

const FaultCase kFaults[] = {
    {"nack-address-write", NackAddress, ClearAll, false, 10, 1, 5, true},
    {"nack-address-read", NackAddress, ClearAll, true, 10, 2, 5, true},
    {"nack-data-write", NackData, ClearAll, false, 10, 1, 5, true},
    {"powered-off-read", PowerOff, ClearAll, true, 10, 2, 5, true},
    {"jam-write", Jam, ClearAll, false, 3, 1, 0, false},
    // A transfer the master's bus time-out ended is not tried again.
    {"never-answers-write", NeverAnswers, ClearAll, false, 50, 1, 1, true},
    {"never-answers-read", NeverAnswers, ClearAll, true, 50, 1, 1, true},
    {"master-timeout-read", MasterTimeout, ClearAll, true, 50, 1, 1, true},
    // The caller's time-out (2 ticks) ends each attempt before the chip does.
    {"stretch-past-timeout-write", Stretch, ClearAll, false, 2, 1, 5, false},
};

class BusFaults : public fwtest::BoardTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(BusFaults, GiveTheirResultAndTheBusRecovers) {
  static World w;
  static FaultCase c;
  static int result, after, resetResult;
  static uint8_t back[6];
  static u32 errors, requests;
  c = GetParam();
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        c.inject(w);
        u8 reg[2] = {0x01, 0x10};
        u8 data[6] = {9, 8, 7, 6, 5, 4};
        u8 in[6];
        result =
            c.read ? bus->Read(kSensor, reg, 2, in, 6, c.timeout) : bus->Write(kSensor, reg, 2, data, 6, c.timeout);
        errors = bus->ErrorCountGet();
        c.clear(w);
        resetResult = bus->Reset();
        KS_delay(0, 30);  // whatever was still on the bus has ended
        u8 reg2[2] = {0x01, 0x20};
        after = bus->Write(kSensor, reg2, 2, data, 6, 10);
        if (after == 0) after = bus->Read(kSensor, reg2, 2, back, 6, 10);
        requests = bus->RequestQueueCount() + (CSMBusController::kRequests - bus->PoolFree());
      },
      {}, 5 * board::kSecond));
  EXPECT_EQ(result, c.expected) << c.name;
  if (c.attempts) {
    EXPECT_EQ(TransfersTo(kSensor) - 3, c.attempts) << c.name;  // then a write and a read
    if (c.counted) {
      EXPECT_GT(errors, 0u) << c.name;
    }
  }
  EXPECT_EQ(resetResult, 0) << c.name;
  EXPECT_EQ(after, 0) << c.name;
  EXPECT_EQ(std::vector<uint8_t>(back, back + 6), (std::vector<uint8_t>{9, 8, 7, 6, 5, 4})) << c.name;
  EXPECT_EQ(requests, 0u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Faults, BusFaults, ::testing::ValuesIn(kFaults), [](auto const& info) {
  std::string n = info.param.name;
  for (auto& ch : n)
    if (ch == '-') ch = '_';
  return n;
});

// Reading the receive FIFO takes a byte each time: a run of equal bytes is
// data, not a register polled in a loop, so a long read of zeros completes at
// its byte time instead of stalling until the time-out.
TEST_F(Bus, ARunOfEqualBytesReadsAtItsByteTime) {
  static World w;
  static int rc = -1;
  static uint8_t zeros[64];
  static board::Time took;
  for (unsigned i = 0; i < sizeof zeros; ++i) w.memory.Set(uint16_t(0x40 + i), 0x00);
  ASSERT_TRUE(RunInTask([] {
    CSMBusController* bus = NewBus();
    u8 memReg = 0x40;
    memset(zeros, 0xEE, sizeof zeros);
    board::Time const start = board::Now();
    rc = bus->Read(kMemory, &memReg, 1, zeros, sizeof zeros, 100);
    took = board::Now() - start;
  }));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(std::vector<uint8_t>(zeros, zeros + sizeof zeros), std::vector<uint8_t>(sizeof zeros, 0));
  EXPECT_LT(took, 5 * board::kMillisecond);
}

TEST_F(Bus, BadRequestsAreRefusedWithoutTouchingTheBus) {
  static World w;
  static int rc[5];
  ASSERT_TRUE(RunInTask([] {
    CSMBusController* bus = NewBus();
    u8 reg[2] = {0x01, 0x00};
    static u8 big[128];
    rc[0] = bus->Read(kSensor, reg, 2, big, 128, 10);  // above 127
    rc[1] = bus->Read(kSensor, reg, 2, big, 0, 10);    // nothing to read
    rc[2] = bus->Write(0x80, reg, 2, big, 1, 10);      // not a 7-bit address
    rc[3] = bus->Wait(0, 0);                           // no limit
    rc[4] = bus->Wait(0, 5);                           // idle: at once
  }));
  EXPECT_EQ(rc[0], 1);
  EXPECT_EQ(rc[1], 1);
  EXPECT_EQ(rc[2], 1);
  EXPECT_EQ(rc[3], 1);
  EXPECT_EQ(rc[4], 0);
  EXPECT_EQ(chips::Bus(0).transfers.size(), 0u);
}

// A controller torn down gives its task, line and kernel objects back; the
// next one on the same bus works; the stand-in without a bus answers at once.
TEST_F(Bus, ControllersComeAndGoAndTheDummyAnswersZero) {
  static World w;
  static int rc[4];
  static u8 zeros[4] = {1, 1, 1, 1};
  static int dummy;
  ASSERT_TRUE(RunInTask([] {
    CSMBusController* first = NewBus("Smb00");
    u8 reg[2] = {0x01, 0x00};
    u8 v = 0x21;
    rc[0] = first->Write(kSensor, reg, 2, &v, 1, 10);
    delete first;
    CSMBusController* second = NewBus("Smb00b");
    v = 0x22;
    rc[1] = second->Write(kSensor, reg, 2, &v, 1, 10);
    auto* none = new CSMBusControllerDummy("DummySmb00", nullptr, nullptr, 0, 20);
    rc[2] = none->Read(kSensor, reg, 2, zeros, 4, 10);
    rc[3] = none->Trigger(true, kDeviceI2CUpdateSensor, 0);
    dummy = none->IsDummy() * 10 + second->IsDummy();
  }));
  EXPECT_EQ(rc[0], 0);
  EXPECT_EQ(rc[1], 0);
  EXPECT_EQ(w.sensor.Value(0x0100), 0x22);
  EXPECT_EQ(rc[2], 0);
  EXPECT_EQ(rc[3], 0);
  EXPECT_EQ(std::vector<uint8_t>(zeros, zeros + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(dummy, 10);
}

// A time-out of 0x7FFFFFFF waits the default 100 ticks, one of 0 waits one
// tick; each of the five attempts of a write to a jammed bus waits that long.
TEST_F(Bus, TimeOutsOfZeroAndOfTheDefault) {
  static World w;
  static long took[2];
  static int rc[3];
  ASSERT_TRUE(RunInTask(
      [] {
        CSMBusController* bus = NewBus();
        u8 reg[2] = {0x01, 0x00};
        u8 v = 1;
        rc[2] = bus->Write(kSensor, reg, 2, &v, 1, 0);  // a free bus: one tick is enough
        chips::Bus(0).jam = true;
        long t0 = fwtest::Ticks();
        rc[0] = bus->Write(kSensor, reg, 2, &v, 1, CSMBusController::kForever);
        took[0] = fwtest::Ticks() - t0;
        t0 = fwtest::Ticks();
        rc[1] = bus->Write(kSensor, reg, 2, &v, 1, 0);
        took[1] = fwtest::Ticks() - t0;
      },
      {}, 5 * board::kSecond));
  EXPECT_EQ(rc[0], 1);
  EXPECT_EQ(rc[1], 1);
  EXPECT_EQ(rc[2], 0);
  EXPECT_GE(took[0], 500);
  EXPECT_LE(took[0], 510);
  EXPECT_GE(took[1], 5);
  EXPECT_LE(took[1], 10);
}

// Frame-timed batches: the fit test against the transmit FIFO, the time test
// against the margin, and the bytes then really take the time on the bus.
struct Margin {
  u32 us = 0xFFFFFFFFu;
  static u32 Get(void* self, eDeviceI2CUpdateType) { return static_cast<Margin*>(self)->us; }
};

TEST_F(Bus, QueuedBatchesFitTheFifoAndTheBlankAtTwoBusSpeeds) {
  static World w;
  struct Speed {
    sSMBSetupRegs map;
    int refused, sent, full;
    board::Time start, end;
    u32 need;
  };
  static Speed speeds[2] = {{{400000, 0x444433A9, 0x46240020, 0x46336020}, 0, 0, 0, 0, 0, 0},
                            {{1000000, 0x333323A9, 0x51040020, 0x51006020}, 0, 0, 0, 0, 0, 0}};
  static int quick;
  ASSERT_TRUE(RunInTask([] {
    CSMBusController* bus = NewBus();
    static Margin margin;
    bus->RegisterVBlankMargin(&Margin::Get, &margin);
    static u8 data[48];
    for (int i = 0; i < 48; ++i) data[i] = u8(i);
    static u8 regs[2][2] = {{0x01, 0x00}, {0x01, 0x30}};
    for (auto& s : speeds) {
      bus->SetSMBRegisters(s.map, false);
      // 2 + 2 + 1 and 2 + 44 + 1 bytes: 52 in the FIFO count.
      u32 count = 5 + 47;
      u32 t = u32(u64(count) * 8000000 / s.map.speed);
      s.need = t + t / 2;
      margin.us = s.need - 1;
      bus->EnqueueWrite(kSensor, regs[0], 2, data, 2, 0);
      bus->EnqueueWrite(kSensor, regs[1], 2, data + 2, 44, 0);
      s.refused = bus->Trigger(true, kDeviceI2CUpdateSensor, 0);
      margin.us = s.need;
      bus->EnqueueWrite(kSensor, regs[0], 2, data, 2, 0);
      bus->EnqueueWrite(kSensor, regs[1], 2, data + 2, 44, 0);
      size_t before = chips::Bus(0).transfers.size();
      s.start = board::Now();
      s.sent = bus->Trigger(true, kDeviceI2CUpdateSensor, 0);
      while (chips::Bus(0).transfers.size() < before + 2 || chips::Bus(0).transfers.back().end == 0) KS_delay(0, 1);
      s.end = chips::Bus(0).transfers.back().end;
      // 110 words already waiting in the FIFO: 2 + 2 and 2 + 4 bytes (12)
      // no longer fit.
      for (int i = 0; i < 110; ++i) board_write32(chips::kI2cBase + chips::kTxFifo, 0x100 | (0x70 << 1));
      bus->EnqueueWrite(kSensor, regs[0], 2, data, 2, 0);
      bus->EnqueueWrite(kSensor, regs[1], 2, data, 4, 0);
      s.full = bus->Trigger(false, kDeviceI2CUpdateSensor, 0);
      board_write32(chips::kI2cBase + chips::kControl, bus->ClockDividerGet() | 0x700);
      KS_delay(0, 2);
    }
    // A packed write takes its bytes from the two values.
    bus->EnqueueQuickWrite(kSensor, 0x0140, 2, 0x1234, 2, 0);
    quick = bus->Trigger(false, kDeviceI2CUpdateSensor, 0);
    KS_delay(0, 2);
  }));
  for (auto const& s : speeds) {
    EXPECT_EQ(s.refused, 4);
    EXPECT_EQ(s.sent, 0);
    EXPECT_EQ(s.full, 3);
    // The batch took its bus time (53 bytes of nine bits, two starts and two
    // stops), within the margin it was allowed.
    board::Time took = s.end - s.start;
    EXPECT_LE(took, board::Time(s.need) * board::kMicrosecond) << s.map.speed;
    EXPECT_GE(took, board::Time(53 * 9) * board::kSecond / (s.map.speed * 11 / 10)) << s.map.speed;
  }
  EXPECT_EQ(w.sensor.Value(0x0130 + 43), 45);
  EXPECT_EQ(quick, 0);
  EXPECT_EQ(w.sensor.Value(0x0140), 0x12);
  EXPECT_EQ(w.sensor.Value(0x0141), 0x34);
}

// The backlog after a queued write is triggered says when its last byte is
// out: within a byte time of the transfer's end at both bus speeds (a
// 2-byte register address and 3 data bytes behind the address, 6 bytes of
// nine bit times); once the bus is idle it is 0, and the dummy answers 0.
TEST_F(Bus, TheBacklogSaysWhenAQueuedWriteIsOut) {
  static World w;
  struct Speed {
    sSMBSetupRegs map;
    u64 backlogNs = 0, idleNs = 1;
    board::Time triggered = 0, end = 0;
  };
  static Speed speeds[2] = {{{400000, 0x444433A9, 0x46240020, 0x46336020}},
                            {{1000000, 0x333323A9, 0x51040020, 0x51006020}}};
  static u64 dummy = 1;
  ASSERT_TRUE(RunInTask([] {
    CSMBusController* bus = NewBus();
    for (auto& s : speeds) {
      bus->SetSMBRegisters(s.map, false);
      size_t const before = chips::Bus(0).transfers.size();
      bus->EnqueueQuickWrite(kSensor, 0x0150, 2, 0x123456, 3, 0);
      bus->Trigger(false, kDeviceI2CUpdateSensor, 0);
      s.triggered = board::Now();
      s.backlogNs = bus->TransmitBacklogNs();
      while (chips::Bus(0).transfers.size() < before + 1 || chips::Bus(0).transfers.back().end == 0) KS_delay(0, 1);
      s.end = chips::Bus(0).transfers.back().end;
      s.idleNs = bus->TransmitBacklogNs();
    }
    auto* none = new CSMBusControllerDummy("DummySmb00", nullptr, nullptr, 0, 20);
    dummy = none->TransmitBacklogNs();
    delete none;
  }));
  for (auto const& s : speeds) {
    board::Time const byte = board::Time(9) * board::kSecond / s.map.speed;
    std::printf("%u Hz: backlog %llu ns, the write out %lld ns after its trigger\n", s.map.speed,
                (unsigned long long)s.backlogNs, (long long)(s.end - s.triggered));
    EXPECT_NEAR(double(s.backlogNs), double(s.end - s.triggered), double(byte)) << s.map.speed;
    EXPECT_EQ(s.idleNs, 0u) << s.map.speed;
  }
  EXPECT_EQ(dummy, 0u);
}

// A queued batch whose third write finds no chip: the two before it complete,
// the failed one and the rest are given up, and every request returns.
TEST_F(Bus, AFailedWriteInABatchFailsOnlyItselfAndWhatFollows) {
  static World w;
  static u32 queued, pool, errors;
  static int fired;
  ASSERT_TRUE(RunInTask([] {
    CSMBusController* bus = NewBus();
    static u8 regs[4][2] = {{0x01, 0x00}, {0x01, 0x01}, {0x01, 0x02}, {0x01, 0x03}};
    static u8 v[4] = {0x11, 0x22, 0x33, 0x44};
    bus->EnqueueWrite(kSensor, regs[0], 2, &v[0], 1, 0);
    bus->EnqueueWrite(kSensor, regs[1], 2, &v[1], 1, 0);
    bus->EnqueueWrite(0x55, regs[2], 2, &v[2], 1, 0);  // nobody there
    bus->EnqueueWrite(kSensor, regs[3], 2, &v[3], 1, 0);
    fired = bus->Trigger(false, kDeviceI2CUpdateSensor, 0);
    KS_delay(0, 10);
    queued = bus->RequestQueueCount();
    pool = bus->PoolFree();
    errors = bus->ErrorCountGet();
  }));
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(w.sensor.Value(0x0100), 0x11);
  EXPECT_EQ(w.sensor.Value(0x0101), 0x22);
  EXPECT_EQ(w.sensor.Value(0x0103), 0x00);  // flushed with the master's reset
  EXPECT_EQ(queued, 0u);
  EXPECT_EQ(pool, CSMBusController::kRequests);
  EXPECT_EQ(errors, 1u);
}

// A write whose own fit test fails (119 bytes: the batch count says 120, the
// FIFO needs 121) is not left in the request queue: the next transfer end
// completes the next request, not this one.
TEST_F(Bus, ARequestThatDoesNotFitLeavesNoTraceInTheRequestQueue) {
  static World w;
  static int first, second;
  static u32 queued;
  ASSERT_TRUE(RunInTask([] {
    CSMBusController* bus = NewBus();
    static u8 big[117];
    u8 reg[2] = {0x01, 0x00};
    bus->EnqueueWrite(kSensor, reg, 2, big, 117, 0);
    first = bus->Trigger(false, kDeviceI2CUpdateSensor, 0);
    queued = bus->RequestQueueCount();
    u8 v = 0x66;
    second = bus->Write(kSensor, reg, 2, &v, 1, 20);
  }));
  EXPECT_EQ(first, 3);
  EXPECT_EQ(queued, 0u);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(w.sensor.Value(0x0100), 0x66);
}

// With the pool empty, only the new request is refused: the requests already
// on the bus complete when their transfers end.
TEST_F(Bus, AnEmptyPoolRefusesOnlyTheNewRequest) {
  static World w;
  static int fired, refused;
  static u32 afterQueue, afterFree;
  ASSERT_TRUE(RunInTask([] {
    CSMBusController* bus = NewBus();
    static u8 regs[32][2];
    static u8 values[32];
    for (int i = 0; i < 16; ++i) {
      regs[i][0] = 0x01;
      regs[i][1] = u8(i);
      values[i] = u8(0x80 + i);
      bus->EnqueueWrite(kSensor, regs[i], 2, &values[i], 1, 0);
    }
    fired = bus->Trigger(false, kDeviceI2CUpdateSensor, 0);
    for (int i = 16; i < 32; ++i) bus->EnqueueWrite(kSensor, regs[0], 2, &values[0], 1, 0);
    refused = bus->EnqueueWrite(kSensor, regs[0], 2, &values[0], 1, 0);
    KS_delay(0, 10);
    afterQueue = bus->RequestQueueCount();
    afterFree = bus->PoolFree();
  }));
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(afterQueue, 0u);
  EXPECT_EQ(afterFree, 16u);  // the 16 still waiting for their trigger
  for (int i = 0; i < 16; ++i) EXPECT_EQ(w.sensor.Value(uint16_t(0x0100 + i)), 0x80 + i);
}

// Two drivers on one bus; the more urgent one wakes while the other's
// transfer is on the wire and waits for the bus lock.
TEST_F(Bus, TwoDriversShareTheBusWithoutInterleavedBytes) {
  static World w;
  static CSMBusController* bus;
  static int rcLow, rcHigh;
  static bool highDone;
  ASSERT_TRUE(RunInTask([] {
    bus = NewBus();
    fwtest::SpawnTask("HIGH", 30, [] {
      KS_delay(0, 1);  // wakes while the low task's bytes go out
      static u8 reg[2] = {0x01, 0x40};
      static u8 data[32];
      for (int i = 0; i < 32; ++i) data[i] = u8(0xC0 + i);
      rcHigh = bus->Write(kMemory, reg + 1, 1, data, 32, 10);
      highDone = true;
    });
    static u8 reg[2] = {0x01, 0x00};
    static u8 data[100];
    for (int i = 0; i < 100; ++i) data[i] = u8(i);
    rcLow = bus->Write(kSensor, reg, 2, data, 100, 10);
    while (!highDone) KS_delay(0, 1);
  }));
  EXPECT_EQ(rcLow, 0);
  EXPECT_EQ(rcHigh, 0);
  auto const& t = chips::Bus(0).transfers;
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].address, kSensor);
  EXPECT_EQ(t[0].bytes.size(), 102u);
  EXPECT_EQ(t[1].address, kMemory);
  EXPECT_LE(t[0].end, t[1].start);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(w.sensor.Value(uint16_t(0x0100 + i)), i);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(w.memory.Value(uint16_t(0x40 + i)), 0xC0 + i);
}

}  // namespace
