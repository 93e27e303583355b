// The coprocessor rings on the booted board: the coprocessor model signals
// new messages by an interrupt line and the firmware's reader wakes on it; the
// firmware's writer rings the coprocessor's doorbell register.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fwtest/board_test.h"
#include <board/board_devices.h>
#include "coproc.h"
#include "lumo/CIOPRingBuffer.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

namespace {

using HostLinkBoard = fwtest::BoardTest;

constexpr int kLine = 40;                       // the coprocessor's new-message line
constexpr uint64_t kDoorbell = 0x212400000ull;  // the coprocessor's doorbell register

struct {
  coproc::Coprocessor* cp = nullptr;
  uint32_t toFw = 0, fromFw = 0;
  std::vector<std::string> got;
  std::vector<std::string> atCoproc;
  uint32_t interrupts = 0;
} gL;

uint64_t Now() { return board::Now(); }

TEST_F(HostLinkBoard, MessagesCrossTheCoprocessorRingsBothWaysOnInterrupts) {
  prepareHost = [](host::HostDriver& h) {
    gL.toFw = h.Memory().Allocate(192 + 1024, 0x434F5052u);
    gL.fromFw = h.Memory().Allocate(192 + 1024, 0x434F5052u);
    gL.cp = new coproc::Coprocessor(reinterpret_cast<void*>(uintptr_t(gL.toFw)), 192 + 1024,
                                    reinterpret_cast<void*>(uintptr_t(gL.fromFw)), 192 + 1024);
    gL.cp->LayOut();
    gL.cp->raise = [] { board::Ic().RaiseLine(kLine); };
    gL.cp->onMessage = [](const coproc::Message& m) { gL.atCoproc.emplace_back(m.payload.begin(), m.payload.end()); };
    board::MapDevice(kDoorbell, 0x10, gL.cp);
    // The coprocessor streams 60 samples once the firmware runs, a few at a time.
    auto n = std::make_shared<int>(0);
    fwtest::RepeatEvery(2 * board::kMillisecond, 200 * board::kMicrosecond, [n] {
      for (int k = 0; k < 3 && *n < 60; ++k) {
        std::string s = "sample " + std::to_string(*n) + std::string(*n % 70, '.');
        if (!gL.cp->Send(s.data(), uint32_t(s.size()), 7, uint32_t(*n))) break;
        ++*n;
      }
      return *n >= 60;
    });
  };
  RunInTask(
      [] {
        CObject* env = CEnvironment::instance;
        SEMA sema = CSemaphorePool::instance->ObjectAcquire();
        auto* reader = new CIOPRingBuffer("IOPRingBufferReader", env, reinterpret_cast<void*>(uintptr_t(gL.toFw)), 0,
                                          true, kLine, sema, kDoorbell + 4, 1, false, &Now);
        auto* writer = new CIOPRingBuffer("IOPRingBufferWriter", env, reinterpret_cast<void*>(uintptr_t(gL.fromFw)),
                                          192 + 1024, false, -1, 0, kDoorbell, 1, false, nullptr);
        char buffer[128];
        while (gL.got.size() < 60) {
          u32 length = sizeof buffer, type = 0, field = 0;
          if (reader->ReadMessage(buffer, &length, true, &type, &field, nullptr) != 0) continue;
          gL.got.emplace_back(buffer, length);
          if (type != 7 || field != gL.got.size() - 1) gL.got.back() += "!bad header";
          std::string answer = "ack " + std::to_string(field);
          while (writer->WriteMessage(answer.data(), uint32_t(answer.size()), 0, 0) != 0) KS_delay(0, 1);
        }
        ringbufferInfo info;
        reader->DebugInfo(&info);
        gL.interrupts = info.interrupts;
        delete reader;
        delete writer;
      },
      {}, 10 * board::kSecond);
  ASSERT_EQ(gL.got.size(), 60u);
  for (size_t i = 0; i < 60; ++i) EXPECT_EQ(gL.got[i], "sample " + std::to_string(i) + std::string(i % 70, '.'));
  ASSERT_EQ(gL.atCoproc.size(), 60u);
  EXPECT_EQ(gL.atCoproc[59], "ack 59");
  EXPECT_GE(gL.interrupts, 20u);
  EXPECT_GE(gL.cp->acks, 20u);  // the reader acknowledged each interrupt
  EXPECT_EQ(gL.cp->doorbells, 60u);
  board::UnmapDevice(gL.cp);
  delete gL.cp;
  gL.cp = nullptr;
}

}  // namespace
