// The tunable register patch of the resume: (offset, mask, value) triples,
// each keeping the register image's bits outside its mask.
#include <gtest/gtest.h>

#include <map>

#include "common/controller/target/CDualStreamControllerSuspend.h"

namespace {

struct Image {
  std::map<u32, u32> words;
  std::vector<std::pair<u32, u32>> writes;
};
// The map's operator[] creates a missing word as 0, so an offset the test did not seed reads as 0.
u32 Read(void* c, u32 offset) { return static_cast<Image*>(c)->words[offset]; }
void Write(void* c, u32 offset, u32 value) {
  Image* i = static_cast<Image*>(c);
  i->words[offset] = value;
  i->writes.push_back({offset, value});
}

TEST(SuspendPatch, TriplesKeepTheBitsOutsideTheirMask) {
  Image image;
  image.words = {{0x100, 0xAAAA5555}, {0x204, 0x12345678}};
  // First triple: 0xAAAA5555 keeps its upper half, and only the 0x0F0F of the value passes the
  // mask, giving 0xAAAA0F0F.
  u32 const list[] = {0x100, 0x0000FFFF, 0xFFFF0F0F, 0x204, 0xFF000000, 0x9A000000};
  EXPECT_EQ(SuspendTunablePatchApply(list, 6, Read, Write, &image), 2u);
  ASSERT_EQ(image.writes.size(), 2u);
  EXPECT_EQ(image.writes[0], std::make_pair(0x100u, 0xAAAA0F0Fu));
  EXPECT_EQ(image.writes[1], std::make_pair(0x204u, 0x9A345678u));
}

TEST(SuspendPatch, ALastIncompleteTripleIsNotReadPastTheList) {
  Image image;
  // Five words hold one whole triple; the two left over cause no write.
  u32 const list[] = {0x10, 0xF, 0x3, 0x20, 0xF};
  EXPECT_EQ(SuspendTunablePatchApply(list, 5, Read, Write, &image), 1u);
  EXPECT_EQ(image.writes.size(), 1u);
  // A null list gives 0 even with a count of 6.
  EXPECT_EQ(SuspendTunablePatchApply(nullptr, 6, Read, Write, &image), 0u);
}

}  // namespace
