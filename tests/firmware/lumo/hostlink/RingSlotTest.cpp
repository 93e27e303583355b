// The ring-slot layer on plain memory: both ends of a ring, ownership,
// index rules, full rings and bursts longer than the ring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>

#include "lumo/lumoIOProcessor.h"

namespace {

void* Calloc(size_t n, size_t s) { return std::calloc(n, s); }
// Counts the rings made by end a only, because Make gives b a null doorbell. SetUp clears it, so a
// test can compare it with its own number of sends.
int gDoorbells;
void Doorbell(void*) { ++gDoorbells; }

class RingSlot : public ::testing::Test {
 protected:
  void SetUp() override {
    IOProcessorInit(&Calloc, &std::free, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::memset(ring, 0, sizeof ring);
    gDoorbells = 0;
  }
  void TearDown() override {
    IOProcessorChannelDelete(a);
    IOProcessorChannelDelete(b);
  }
  // a: the side that sends first (flags bit 0 set); b: the side that receives first.
  void Make(int slots, bool oneWay = false) {
    // Both ends work on the same array, so they must get the same slot count and the same one-way
    // flag. Only the owner bit and the doorbell differ between them.
    u32 extra = oneWay ? u32(IOP_CHANNEL_UNIDIRECTIONAL) : 0;
    a = IOProcessorChannelCreate(IOP_CHANNEL_OWNER | extra, ring, slots, &Doorbell, nullptr);
    b = IOProcessorChannelCreate(extra, ring, slots, nullptr, nullptr);
  }
  // Returns the slot this end takes next, or IOP_CHANNEL_NONE when it is waiting for none. The
  // out-parameters are told apart by position alone: read index third, write index fourth.
  u32 Read(sIOProcessorChannel* e) {
    u32 r;
    IOProcessorChannelStats(e, nullptr, nullptr, &r, nullptr);
    return r;
  }
  u32 Write(sIOProcessorChannel* e) {
    u32 w;
    IOProcessorChannelStats(e, nullptr, nullptr, nullptr, &w);
    return w;
  }

  // Has to hold the largest ring a test asks for, which is the 64-slot pass of the burst test.
  lumoDwPMessageEntry ring[64];
  sIOProcessorChannel* a = nullptr;
  sIOProcessorChannel* b = nullptr;
};

TEST(RingSlotFlags, FirmwareFlagsByChannelType) {
  EXPECT_EQ(IOProcessorChannelFlags(0), 0u);
  EXPECT_EQ(IOProcessorChannelFlags(1), 1u);
  EXPECT_EQ(IOProcessorChannelFlags(2), 3u);
}

TEST_F(RingSlot, TheReceivingSideAnswersInTheSlotOfTheRequest) {
  Make(8);
  EXPECT_EQ(Read(b), 0u);
  EXPECT_EQ(Write(b), IOP_CHANNEL_NONE);
  EXPECT_EQ(Read(a), IOP_CHANNEL_NONE);
  EXPECT_EQ(Write(a), 0u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ring[i].word0, 1u);  // every slot starts with the sender

  ASSERT_EQ(IOProcessorChannelSend(a, 0x1000, 5, 6), 0);
  EXPECT_EQ(gDoorbells, 1);
  // Bit 0 of word0 tells who owns the slot, and the address fills the bits above it. 0x1000 with
  // the bit clear hands the slot to b; the answer below turns it into 0x1001, which hands it back
  // to a.
  EXPECT_EQ(ring[0].word0, 0x1000u);
  u32 addr, len, arg;
  EXPECT_EQ(IOProcessorChannelMessageAvailable(b), 1);
  ASSERT_EQ(IOProcessorChannelReceive(b, &addr, &len, &arg), 0);
  EXPECT_EQ(addr, 0x1000u);
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(arg, 6u);
  EXPECT_EQ(Read(b), 1u);
  EXPECT_EQ(Write(b), 0u);
  EXPECT_EQ(IOProcessorChannelReceive(a, &addr, &len, &arg), -1);  // not answered yet
  ASSERT_EQ(IOProcessorChannelSend(b, 0x1000, 7, 8), 0);
  EXPECT_EQ(ring[0].word0, 0x1001u);
  EXPECT_EQ(Read(b), 1u);
  // Answering does not move b's read index. With no received request left to answer, b has no slot
  // to write to and its write index drops back to NONE.
  EXPECT_EQ(Write(b), IOP_CHANNEL_NONE);
  ASSERT_EQ(IOProcessorChannelReceive(a, &addr, &len, &arg), 0);
  EXPECT_EQ(len, 7u);
  EXPECT_EQ(arg, 8u);
}

TEST_F(RingSlot, ASenderCanHaveEverySlotOutstandingAndNoMore) {
  Make(8);
  for (u32 i = 0; i < 8; ++i) ASSERT_EQ(IOProcessorChannelSend(a, 0x100 * (i + 1), i, 0), 0) << i;
  EXPECT_EQ(IOProcessorChannelSend(a, 0x900, 0, 0), -1);
  EXPECT_EQ(gDoorbells, 8);  // no doorbell for a refused send
  u32 addr;
  ASSERT_EQ(IOProcessorChannelReceive(b, &addr, nullptr, nullptr), 0);
  ASSERT_EQ(IOProcessorChannelSend(b, addr, 0, 0), 0);
  // A slot is free for a new request only after the full circle: sent, received, answered, and the
  // answer taken by a. Being owned by a again is not enough, since a send here would overwrite an
  // answer nobody has read.
  EXPECT_EQ(IOProcessorChannelSend(a, 0x900, 0, 0), -1);  // the answer is not yet taken
  ASSERT_EQ(IOProcessorChannelReceive(a, &addr, nullptr, nullptr), 0);
  EXPECT_EQ(addr, 0x100u);
  EXPECT_EQ(IOProcessorChannelSend(a, 0x900, 0, 0), 0);
  EXPECT_EQ(IOProcessorChannelSend(a, 0xA00, 0, 0), -1);
}

TEST_F(RingSlot, ABurstLongerThanTheRingKeepsOrderAndPairs) {
  // One slot makes every send wait for the previous answer, 3 is no power of two, and 64 fills the
  // whole array.
  for (int slots : {1, 3, 8, 64}) {
    SCOPED_TRACE(slots);
    // On the first pass both pointers are still null; later passes drop the pair made for the
    // previous size before its ring is wiped.
    IOProcessorChannelDelete(a);
    IOProcessorChannelDelete(b);
    std::memset(ring, 0, sizeof ring);
    Make(slots);
    std::deque<u32> outstanding;
    u32 next = 1, answered = 0;
    std::deque<u32> pendingAtPeer;
    for (int step = 0; answered < 500; ++step) {
      // Sender pushes as much as it can, the peer answers part, the sender reads answers.
      while (next <= 500 && IOProcessorChannelSend(a, next << 4, next, 0) == 0) outstanding.push_back(next++);
      u32 addr, len, arg;
      // The peer takes one, two or three messages in turn, for instance two in step 4. The quota
      // is tested before the receive, so no message is taken off the ring and then lost.
      for (int k = 0; k < (step % 3) + 1 && IOProcessorChannelReceive(b, &addr, &len, &arg) == 0; ++k)
        pendingAtPeer.push_back(len);
      while (!pendingAtPeer.empty()) {
        u32 v = pendingAtPeer.front();
        ASSERT_EQ(IOProcessorChannelSend(b, v << 4, v, v * 3), 0);
        pendingAtPeer.pop_front();
      }
      while (IOProcessorChannelReceive(a, &addr, &len, &arg) == 0) {
        ASSERT_FALSE(outstanding.empty());
        // Answers must come back in the order of the requests. Value 7 travels as address 0x70
        // with length 7 and returns with argument 21, so a mixed-up pair shows in one of the three
        // checks.
        EXPECT_EQ(len, outstanding.front());
        EXPECT_EQ(arg, len * 3);
        EXPECT_EQ(addr, len << 4);
        outstanding.pop_front();
        ++answered;
      }
      // Ends the test if the ring gets stuck. A working ring completes at least one message in
      // each step, so 500 steps are enough.
      ASSERT_LT(step, 5000);
    }
  }
}

TEST_F(RingSlot, AOneWayWriterWaitsForTheReaderToTakeTheOldestLine) {
  Make(4, true);
  for (u32 i = 0; i < 4; ++i) ASSERT_EQ(IOProcessorChannelUnidirectionalSend(a, 0x40 * (i + 1), i, 2), 0);
  // On a one-way ring the argument shares word0 with the address: 0x40 and 2 give 0x42. Bit 0
  // stays clear, so the line belongs to the reader.
  EXPECT_EQ(ring[0].word0, 0x40u | 2u);
  EXPECT_EQ(IOProcessorChannelUnidirectionalSend(a, 0x500, 9, 2), -1);
  u32 addr, len, arg;
  ASSERT_EQ(IOProcessorChannelUnidirectionalReceive(b, &addr, &len, &arg), 0);
  EXPECT_EQ(addr, 0x40u);
  EXPECT_EQ(arg, 2u);
  EXPECT_EQ(ring[0].word0, 3u);  // back with the writer, empty
  EXPECT_EQ(IOProcessorChannelUnidirectionalSend(a, 0x500, 9, 2), 0);
  EXPECT_EQ(IOProcessorChannelUnidirectionalSend(a, 0x600, 9, 2), -1);
  // The three lines left from the first fill come out before 0x500, although 0x500 sits in slot 0,
  // which was the first to be reused.
  for (u32 expect : {0x80u, 0xC0u, 0x100u, 0x500u}) {
    ASSERT_EQ(IOProcessorChannelUnidirectionalReceive(b, &addr, &len, &arg), 0);
    EXPECT_EQ(addr, expect);
  }
  EXPECT_EQ(IOProcessorChannelUnidirectionalReceive(b, &addr, &len, &arg), -1);
}

TEST_F(RingSlot, NothingToReceiveOnAFreshRing) {
  Make(8);
  u32 addr;
  EXPECT_EQ(IOProcessorChannelReceive(b, &addr, nullptr, nullptr), -1);
  // The fresh slots already carry a's ownership bit, so that bit alone must not pass for an
  // answer. With nothing sent, a has nothing to receive.
  EXPECT_EQ(IOProcessorChannelReceive(a, &addr, nullptr, nullptr), -1);
  EXPECT_EQ(IOProcessorChannelMessageAvailable(b), 0);
  EXPECT_EQ(IOProcessorChannelSend(b, 0x10, 0, 0), -1);  // nothing to answer
}

}  // namespace
