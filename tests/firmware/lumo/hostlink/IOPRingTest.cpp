// The coprocessor message rings: the firmware's CIOPRingBuffer against the
// coprocessor model's ends, in both directions and across the wrap.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fwtest/capture.h"
#include "coproc.h"
#include "lumo/CIOPRingBuffer.h"

namespace {

class IOPRing : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::HeapOnTestMemory();
    fwtest::CaptureLogger();
    std::memset(memory, 0xA5, sizeof memory);
  }
  // A ring with a data area of `data` bytes.
  void* Ring() { return memory; }
  alignas(64) unsigned char memory[192 + 4096];
};

std::vector<uint8_t> Pattern(uint32_t length, uint8_t seed) {
  std::vector<uint8_t> v(length);
  for (uint32_t i = 0; i < length; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST(IOPRingSpan, MessagesTakeWholeSixtyFourByteStretches) {
  struct {
    uint32_t length, span;
  } cases[] = {{0, 64}, {1, 64}, {48, 64}, {49, 128}, {112, 128}, {113, 192}};
  for (auto c : cases) {
    EXPECT_EQ(CIOPRingBuffer::MessageSpan(c.length), c.span) << c.length;
    EXPECT_EQ(coproc::Ring::Span(c.length), c.span) << c.length;
  }
}

TEST_F(IOPRing, WriterLaysOutTheHeader) {
  CIOPRingBuffer w("IOPRingBufferWriter", nullptr, Ring(), 192 + 256, false, -1, 0, 0, 0, true, nullptr);
  uint32_t word[48];
  std::memcpy(word, memory, sizeof word);
  EXPECT_EQ(word[0], 256u);
  EXPECT_EQ(word[1], 0x00070000u);
  for (int i = 2; i < 48; ++i) EXPECT_EQ(word[i], 0u) << i;
}

TEST_F(IOPRing, FirmwareToCoprocessorKeepsOrderAcrossManyWraps) {
  CIOPRingBuffer w("IOPRingBufferWriter", nullptr, Ring(), 192 + 512, false, -1, 0, 0, 0, true, nullptr);
  coproc::Ring peer(Ring(), 192 + 512);
  std::vector<std::vector<uint8_t>> sent;
  uint32_t next = 0;
  for (int round = 0; round < 200; ++round) {
    // Fill until refused, then read back a few: offsets visit every position.
    uint32_t length = (round * 37) % 150;
    auto payload = Pattern(length, static_cast<uint8_t>(round));
    if (w.WriteMessage(payload.data(), length, 0, 0) == 0) sent.push_back(payload);
    if (round % 3 == 2) {
      coproc::Message m;
      while (peer.Read(&m)) {
        ASSERT_LT(next, sent.size());
        EXPECT_EQ(m.payload, sent[next]) << "message " << next;
        EXPECT_EQ(m.type, 0u);
        EXPECT_EQ(m.field, 0u);
        ++next;
      }
    }
  }
  coproc::Message m;
  while (peer.Read(&m)) EXPECT_EQ(m.payload, sent[next++]);
  EXPECT_EQ(next, sent.size());
  EXPECT_GT(sent.size(), 100u);
  ringbufferInfo info;
  w.DebugInfo(&info);
  EXPECT_EQ(info.messagesWritten, sent.size());
  EXPECT_EQ(info.readOffset, info.writeOffset);
}

TEST_F(IOPRing, CoprocessorToFirmwareKeepsOrderAcrossManyWraps) {
  coproc::Ring peer = coproc::Ring::Create(Ring(), 192 + 1024);
  CIOPRingBuffer r("IOPRingBufferReader", nullptr, Ring(), 0, true, -1, 0, 0, 0, false, nullptr);
  std::vector<std::vector<uint8_t>> sent;
  std::vector<uint32_t> types;
  size_t next = 0;
  uint8_t buffer[512];
  for (int round = 0; round < 300; ++round) {
    uint32_t length = (round * 53) % 300;
    auto payload = Pattern(length, static_cast<uint8_t>(round * 3));
    if (peer.Write(payload.data(), length, 0x100 + round, round * 2)) {
      sent.push_back(payload);
      types.push_back(0x100 + round);
    }
    if (round % 4 == 3) {
      for (;;) {
        uint32_t length = sizeof buffer, type = 0, field = 0, version = 0;
        if (r.ReadMessage(buffer, &length, false, &type, &field, &version) != 0) break;
        ASSERT_LT(next, sent.size());
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + length), sent[next]);
        EXPECT_EQ(type, types[next]);
        EXPECT_EQ(field, (type - 0x100) * 2);
        EXPECT_EQ(version, 7u);
        ++next;
      }
    }
  }
  EXPECT_GT(next, 150u);
}

TEST_F(IOPRing, AMessageEndingAtTheEndIsRefusedWhileTheReaderIsAtTheStart) {
  CIOPRingBuffer w("W", nullptr, Ring(), 192 + 256, false, -1, 0, 0, 0, true, nullptr);
  uint8_t payload[48] = {};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(w.WriteMessage(payload, 48, 0, 0), 0);
  ringbufferInfo info;
  w.DebugInfo(&info);
  ASSERT_EQ(info.writeOffset, 192u);
  ASSERT_EQ(info.readOffset, 0u);
  EXPECT_EQ(w.WriteMessage(payload, 48, 0, 0), -1);
  // Once the reader moved on, the message fits and the write offset wraps to 0.
  coproc::Ring peer(Ring(), 192 + 256);
  coproc::Message m;
  ASSERT_TRUE(peer.Read(&m));
  EXPECT_EQ(w.WriteMessage(payload, 48, 0, 0), 0);
  w.DebugInfo(&info);
  EXPECT_EQ(info.writeOffset, 0u);
}

TEST_F(IOPRing, AMessageThatDoesNotFitAtTheEndGoesToTheStartBehindAMarker) {
  coproc::Ring peer = coproc::Ring::Create(Ring(), 192 + 256);
  CIOPRingBuffer r("R", nullptr, Ring(), 0, true, -1, 0, 0, 0, false, nullptr);
  uint8_t small[40] = {1}, large[100];
  for (int i = 0; i < 100; ++i) large[i] = static_cast<uint8_t>(i);
  uint8_t out[256];
  uint32_t length;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(peer.Write(small, sizeof small));  // w = 192
  for (int i = 0; i < 3; ++i) {
    length = sizeof out;
    ASSERT_EQ(r.ReadMessage(out, &length, false, nullptr, nullptr, nullptr), 0);
  }
  // 100 bytes need 128: no room at 192, so the peer leaves a marker and writes at 0.
  ASSERT_TRUE(peer.Write(large, sizeof large, 9, 4));
  EXPECT_EQ(peer.WriteOffset(), 128u);
  uint32_t type = 0, field = 0;
  length = sizeof out;
  ASSERT_EQ(r.ReadMessage(out, &length, false, &type, &field, nullptr), 0);
  EXPECT_EQ(length, 100u);
  EXPECT_EQ(type, 9u);
  EXPECT_EQ(field, 4u);
  EXPECT_EQ(0, std::memcmp(out, large, 100));
  ringbufferInfo info;
  r.DebugInfo(&info);
  EXPECT_EQ(info.readOffset, 128u);
  EXPECT_EQ(info.messagesRead, 4u);
}

TEST_F(IOPRing, ASmallBufferLeavesTheMessageInPlace) {
  coproc::Ring peer = coproc::Ring::Create(Ring(), 192 + 256);
  CIOPRingBuffer r("R", nullptr, Ring(), 0, true, -1, 0, 0, 0, false, nullptr);
  auto payload = Pattern(60, 3);
  ASSERT_TRUE(peer.Write(payload.data(), 60));
  uint8_t out[64];
  uint32_t length = 59;
  EXPECT_EQ(r.ReadMessage(out, &length, false, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(peer.ReadOffset(), 0u);
  length = sizeof out;
  ASSERT_EQ(r.ReadMessage(out, &length, false, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(length, 60u);
  EXPECT_EQ(peer.ReadOffset(), peer.WriteOffset());
}

TEST_F(IOPRing, FormatSixCarriesOnlyTheLength) {
  coproc::Ring peer = coproc::Ring::Create(Ring(), 192 + 512, 6);
  CIOPRingBuffer r("R", nullptr, Ring(), 0, true, -1, 0, 0, 0, false, nullptr);
  auto payload = Pattern(20, 1);
  ASSERT_TRUE(peer.Write(payload.data(), 20, 5, 6));
  uint8_t out[64];
  uint32_t length = sizeof out, type = 77, field = 77, version = 0;
  ASSERT_EQ(r.ReadMessage(out, &length, false, &type, &field, &version), 0);
  EXPECT_EQ(length, 20u);
  EXPECT_EQ(version, 6u);
  EXPECT_EQ(type, 77u);  // untouched
  EXPECT_EQ(field, 77u);
  EXPECT_EQ(0, std::memcmp(out, payload.data(), 20));
}

TEST_F(IOPRing, OffsetsOrLengthsOutsideTheDataAreaAreRefused) {
  struct {
    uint32_t rd, wr, length;
  } cases[] = {
      {0x10000, 0, 4},      // read offset beyond the area
      {0, 0x10000, 4},      // write offset beyond the area
      {0, 64, 0xFFFFFFF0},  // length that would run past the end
      {128, 192, 200},      // message running past the end
  };
  for (auto c : cases) {
    coproc::Ring::Create(Ring(), 192 + 256);
    std::memcpy(memory + 64, &c.rd, 4);
    std::memcpy(memory + 128, &c.wr, 4);
    if (c.rd < 256) std::memcpy(memory + 192 + c.rd + 4, &c.length, 4);
    CIOPRingBuffer r("R", nullptr, Ring(), 0, true, -1, 0, 0, 0, false, nullptr);
    uint8_t out[64];
    uint32_t length = sizeof out;
    EXPECT_EQ(r.ReadMessage(out, &length, false, nullptr, nullptr, nullptr), -1) << c.rd << " " << c.wr;
    CIOPRingBuffer w("W", nullptr, Ring(), 192 + 256, false, -1, 0, 0, 0, false, nullptr);
    EXPECT_EQ(w.WriteMessage(out, 4, 0, 0), c.rd < 256 && c.wr < 256 ? w.WriteMessage(out, 0, 0, 0) : -1);
  }
}

TEST_F(IOPRing, DiscardDropsEverythingUnread) {
  coproc::Ring peer = coproc::Ring::Create(Ring(), 192 + 512);
  CIOPRingBuffer r("R", nullptr, Ring(), 0, true, -1, 0, 0, 0, false, nullptr);
  uint8_t data[10] = {};
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(peer.Write(data, sizeof data));
  uint8_t out[16];
  uint32_t length = sizeof out;
  ASSERT_EQ(r.ReadMessage(out, &length, false, nullptr, nullptr, nullptr), 0);
  r.DiscardAllMessage();
  ringbufferInfo info;
  r.DebugInfo(&info);
  EXPECT_EQ(info.readOffset, info.writeOffset);
  EXPECT_EQ(info.messagesRead, 0u);
  length = sizeof out;
  EXPECT_EQ(r.ReadMessage(out, &length, false, nullptr, nullptr, nullptr), -1);
}

uint64_t gNow;
uint64_t Clock() { return gNow; }

TEST_F(IOPRing, TheInterruptHandlerCountsAndKeepsTheIntervals) {
  coproc::Ring::Create(Ring(), 192 + 256);
  CIOPRingBuffer r("R", nullptr, Ring(), 0, true, -1, 0, 0, 0, false, &Clock);
  uint64_t times[] = {1000, 1500, 1700, 0x200001000ull};
  for (uint64_t t : times) {
    gNow = t;
    EXPECT_EQ(CIOPRingBuffer::NewMessageInterruptHandler(&r), 1);
  }
  ringbufferInfo info;
  r.DebugInfo(&info);
  EXPECT_EQ(info.interrupts, 4u);
  fwtest::LogText().clear();
  r.Info();
  // largest saturated, smallest 200
  EXPECT_NE(fwtest::LogText().find("int (0xffffffff 0xc8 "), std::string::npos) << fwtest::LogText();
  // The ring's own lines start at the line's start, after the object's lines.
  for (const char* line :
       {"\npBuffer is ", "\nbufLen is 448\n", "\nreader is 1\n", "\nisrNbr is -1\n", "\ncount (0x0 0x0 0x4)\n", "\nTC ",
        "\nRead IOP_RINGBUFFER_VERSION is 0x70000\n", "\nRead rdptr is 0x0 and wrptr is 0x0\n"})
    EXPECT_NE(fwtest::LogText().find(line), std::string::npos) << line << fwtest::LogText();
}

}  // namespace
