// Channel managers and the plain host API for commands on "IO" and records on
// "IO_T2H": owners registered on the firmware side, bursts longer than the
// rings, registration with a message already waiting, doorbell coalescing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fwtest/board_test.h"
#include "lumo/CChannelManager.h"
#include "lumo/CSharedMemory.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "rtxcapi.h"

namespace {

using HostLinkBoard = fwtest::BoardTest;

struct {
  int callbacksAtRegistration = 0;
  std::vector<uint32_t> answers;
  uint32_t sent = 0;
} gC;

void SignalSema(void* s) { KS_signal((SEMA)(uintptr_t)s); }
void Count(void*) { ++gC.callbacksAtRegistration; }

// The firmware end of "IO" in place of the controller: answers `n` commands
// with status 0 in their own buffers.
void EchoCommands(int n) {
  CEnvironment* env = CEnvironment::instance;
  CChannelManager* m = env->ChannelManagerGet("IO");
  SEMA s = CSemaphorePool::instance->ObjectAcquire();
  sIOProcessorChannel* ch = m->RegisterByIndex(env->ChannelIndexGet("IO"), SignalSema, (void*)(uintptr_t)s);
  for (int done = 0; done < n;) {
    KS_wait(s);
    u32 a, l, g;
    while (IOProcessorChannelReceive(ch, &a, &l, &g) == 0) {
      reinterpret_cast<uint16_t*>(uintptr_t(a))[3] = 0;  // status at +6
      while (IOProcessorChannelSend(ch, a, l, g) != 0) KS_delay(0, 1);
      ++done;
    }
  }
  m->Unregister(ch);
}

TEST_F(HostLinkBoard, CommandsOnIOAreAnsweredInOrderInTheirSlots) {
  gC.answers.clear();
  gC.callbacksAtRegistration = 0;
  std::vector<uint32_t> sent;
  prepareHost = [&sent](host::HostDriver& h) {
    // The host sends 30 commands once it runs, as fast as the ring takes them.
    fwtest::RepeatEvery(50 * board::kMicrosecond, 20 * board::kMicrosecond, [&h, &sent] {
      while (sent.size() < 30 && h.Running()) {
        uint8_t cmd[12] = {};
        uint16_t id = 0x0004, status = 0xFFFF;
        std::memcpy(cmd + 4, &id, 2);
        std::memcpy(cmd + 6, &status, 2);
        uint32_t n = uint32_t(sent.size());
        std::memcpy(cmd + 8, &n, 4);
        uint32_t at = h.SendCommand(cmd, sizeof cmd);
        if (at == 0) break;
        sent.push_back(at);
      }
      return sent.size() >= 30;
    });
  };
  RunInTask([] { EchoCommands(30); });
  ASSERT_EQ(host->ioAnswers.size(), 30u);
  for (size_t i = 0; i < 30; ++i) {
    EXPECT_EQ(host->ioAnswers[i].address, sent[i]);
    const uint8_t* c = reinterpret_cast<const uint8_t*>(uintptr_t(sent[i]));
    EXPECT_EQ(host::Load32(c + 8), i);
    EXPECT_EQ(c[6] | (c[7] << 8), 0);
  }
}

TEST_F(HostLinkBoard, RegisteringWithAMessageWaitingCallsTheOwnerAtOnce) {
  gC.answers.clear();
  gC.callbacksAtRegistration = 0;
  prepareHost = [](host::HostDriver& h) {
    board::ScheduleIn(100 * board::kMicrosecond, [&h] {
      uint8_t cmd[8] = {};
      h.SendCommand(cmd, sizeof cmd);
    });
  };
  RunInTask([] {
    KS_delay(0, 2);  // the host's command is in the ring by now
    CEnvironment* env = CEnvironment::instance;
    CChannelManager* m = env->ChannelManagerGet("IO");
    sIOProcessorChannel* ch = m->RegisterByIndex(0, Count, nullptr);
    // A second registration is refused; so is an index out of range.
    gC.answers = {uint32_t(m->RegisterByIndex(0, Count, nullptr) == nullptr),
                  uint32_t(m->RegisterByIndex(2, Count, nullptr) == nullptr), uint32_t(m->Size(0)),
                  uint32_t(m->Size(5))};
    m->Unregister(ch);
  });
  EXPECT_EQ(gC.callbacksAtRegistration, 1);
  EXPECT_EQ(gC.answers, (std::vector<uint32_t>{1, 1, 8, 0}));
}

TEST_F(HostLinkBoard, RecordsOnIOT2HAreAnsweredByTheHostInOrder) {
  gC.answers.clear();
  gC.callbacksAtRegistration = 0;
  prepareHost = [](host::HostDriver& h) {
    h.onIoT2H = [](const host::Slot& s) {
      uint8_t* r = reinterpret_cast<uint8_t*>(uintptr_t(s.address));
      r[6] = 0x5A;  // the host's answer in the record
      return true;
    };
  };
  static uint8_t* records;
  RunInTask([] {
    CEnvironment* env = CEnvironment::instance;
    CChannelManager* m = env->ChannelManagerGet("IO_T2H");
    SEMA s = CSemaphorePool::instance->ObjectAcquire();
    sIOProcessorChannel* ch = m->RegisterByIndex(env->ChannelIndexGet("IO_T2H"), SignalSema, (void*)(uintptr_t)s);
    records = static_cast<uint8_t*>(CSharedMemory::Malloc(20 * 64, 0x54535400u, 0, nullptr, 0, "t", 1));
    u32 next = 0;
    while (gC.answers.size() < 20) {
      while (next < 20 && IOProcessorChannelSend(ch, u32(uintptr_t(records + 64 * next)), 64, next) == 0) ++next;
      KS_wait(s);
      u32 a, l, g;
      while (IOProcessorChannelReceive(ch, &a, &l, &g) == 0) gC.answers.push_back(g);
    }
    m->Unregister(ch);
  });
  ASSERT_EQ(gC.answers.size(), 20u);
  for (uint32_t i = 0; i < 20; ++i) {
    EXPECT_EQ(gC.answers[i], i);
    EXPECT_EQ(records[64 * i + 6], 0x5A);
  }
  EXPECT_EQ(host->ioT2H.size(), 20u);
}

host::HostDriver* gHost;

TEST_F(HostLinkBoard, AnswersGivenOutOfOrderAreTakenInOrder) {
  gC.answers.clear();
  static bool sent2;
  static size_t seenAfterSecondSlot = 99;
  prepareHost = [](host::HostDriver& h) {
    gHost = &h;
    // The host answers the second request first, then the first one.
    auto answer = [&h](uint32_t slot, uint32_t address, uint32_t argument) {
      uint8_t* p = h.Ring("IO_T2H")->SlotAddress(slot);
      host::Store32(p + 8, argument);
      host::Store32(p, address | 1u);
      h.Ring(3u);
    };
    board::ScheduleIn(5 * board::kMillisecond, [answer] { answer(1, 0x01000040u, 21); });
    board::ScheduleIn(8 * board::kMillisecond, [] { seenAfterSecondSlot = gC.answers.size(); });
    board::ScheduleIn(10 * board::kMillisecond, [answer] { answer(0, 0x01000000u, 20); });
  };
  RunInTask([] {
    CEnvironment* env = CEnvironment::instance;
    CChannelManager* m = env->ChannelManagerGet("IO_T2H");
    SEMA s = CSemaphorePool::instance->ObjectAcquire();
    sIOProcessorChannel* ch = m->RegisterByIndex(env->ChannelIndexGet("IO_T2H"), SignalSema, (void*)(uintptr_t)s);
    IOProcessorChannelSend(ch, 0x01000000u, 64, 10);
    IOProcessorChannelSend(ch, 0x01000040u, 64, 11);
    sent2 = true;
    while (gC.answers.size() < 2) {
      KS_waitt(s, 5);
      u32 a, l, g;
      while (IOProcessorChannelReceive(ch, &a, &l, &g) == 0) gC.answers.push_back(g);
    }
    m->Unregister(ch);
  });
  EXPECT_TRUE(sent2);
  EXPECT_EQ(seenAfterSecondSlot, 0u);  // the later slot's answer waits for the earlier one
  EXPECT_EQ(gC.answers, (std::vector<uint32_t>{20, 21}));
}

TEST_F(HostLinkBoard, ACadenceRingsTheHostOncePerPeriod) {
  gC.answers.clear();
  gC.callbacksAtRegistration = 0;
  static uint64_t bells[3];
  prepareHost = [](host::HostDriver& h) { gHost = &h; };
  RunInTask([] {
    CEnvironment* env = CEnvironment::instance;
    CChannelManager* m = env->ChannelManagerGet("IO_T2H");
    sIOProcessorChannel* ch = m->RegisterByIndex(env->ChannelIndexGet("IO_T2H"), nullptr, nullptr);
    KS_delay(0, 1);
    bells[0] = gHost->bells[3];
    m->DoorBellCadenceSet(100);
    for (u32 i = 0; i < 5; ++i) IOProcessorChannelSend(ch, 0x01000000u + 64 * i, 64, i);
    KS_delay(0, 1);  // several periods pass
    bells[1] = gHost->bells[3];
    m->DoorBellCadenceSet(0);
    IOProcessorChannelSend(ch, 0x01000000u + 64 * 5, 64, 5);
    KS_delay(0, 1);
    bells[2] = gHost->bells[3];
    m->Unregister(ch);
  });
  // Five sends within one period reach the host with one doorbell; the send
  // after the cadence was switched off rings at once.
  EXPECT_EQ(bells[1] - bells[0], 1u);
  EXPECT_EQ(bells[2] - bells[1], 1u);
  EXPECT_EQ(host->ioT2H.size(), 6u);
}

// The cadence timer counts in nanoseconds in 32 bits: a cadence whose period
// does not fit (4,294,968 us and more) once wrapped to a period of
// nanoseconds, a storm of timer interrupts. It is refused; doorbells ring at once.
TEST_F(HostLinkBoard, ACadenceTheTimerCannotHoldIsRefused) {
  static uint64_t interrupts[2];
  static uint64_t bells[2];
  prepareHost = [](host::HostDriver& h) { gHost = &h; };
  RunInTask([] {
    CEnvironment* env = CEnvironment::instance;
    CChannelManager* m = env->ChannelManagerGet("IO_T2H");
    sIOProcessorChannel* ch = m->RegisterByIndex(env->ChannelIndexGet("IO_T2H"), nullptr, nullptr);
    KS_delay(0, 1);
    m->DoorBellCadenceSet(4294968u);
    interrupts[0] = board::InterruptsTaken();
    bells[0] = gHost->bells[3];
    IOProcessorChannelSend(ch, 0x01000000u, 64, 0);
    KS_delay(0, 2);
    interrupts[1] = board::InterruptsTaken();
    bells[1] = gHost->bells[3];
    m->Unregister(ch);
  });
  EXPECT_LT(interrupts[1] - interrupts[0], 10u);
  EXPECT_EQ(bells[1] - bells[0], 1u);
}

}  // namespace
