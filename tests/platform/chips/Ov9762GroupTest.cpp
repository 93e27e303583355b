// The OV9762 model's register groups and held readout contexts, written
// over its bus interface: group writes are held until the launch, and a
// context selection swaps the readout registers while keeping what each
// context was given.
#include <gtest/gtest.h>

#include "ov9762.h"

namespace {

void W8(chips::Ov9762& s, uint16_t reg, uint8_t v) {
  ASSERT_TRUE(s.Select(false));
  s.Write(uint8_t(reg >> 8));
  s.Write(uint8_t(reg));
  s.Write(v);
  s.Stop();
}

TEST(Ov9762Groups, WritesInAGroupApplyOnlyAtItsLaunch) {
  chips::Ov9762 s;
  W8(s, 0x3208, 0x00);  // open group 0
  W8(s, 0x30B3, 0x4D);
  W8(s, 0x30B4, 0x01);
  W8(s, 0x3208, 0x10);  // close
  EXPECT_EQ(s.Value(0x30B3), 0x99);
  EXPECT_EQ(s.Value(0x30B4), 0x02);
  ASSERT_EQ(s.GroupHeld(0).size(), 2u);
  W8(s, 0x30B3, 0x55);  // outside the group: at once
  EXPECT_EQ(s.Value(0x30B3), 0x55);
  W8(s, 0x3208, 0xA0);  // launch: in standby it applies at once
  EXPECT_EQ(s.Value(0x30B3), 0x4D);
  EXPECT_EQ(s.Value(0x30B4), 0x01);
  // Reopening a group replaces what it held.
  W8(s, 0x3208, 0x01);
  W8(s, 0x350B, 0x40);
  W8(s, 0x3208, 0x11);
  W8(s, 0x3208, 0x01);
  W8(s, 0x3208, 0x11);
  W8(s, 0x3208, 0xA1);
  EXPECT_EQ(s.Value(0x350B), 0x10);
}

TEST(Ov9762Groups, AContextSelectionSwapsTheReadoutAndKeepsEachContext) {
  chips::Ov9762 s;
  // Context 0 takes a 1280 x 960 window; context 1 holds the binned readout.
  W8(s, 0x034C, 0x05);
  W8(s, 0x034D, 0x00);
  W8(s, 0x3208, 0xE1);
  EXPECT_EQ(s.ActiveContext(), 1u);
  EXPECT_EQ(s.OutputWidth(), 640);
  EXPECT_EQ(s.OutputHeight(), 480);
  EXPECT_EQ(s.FrameLengthRegister(), 0x049A);
  EXPECT_EQ(s.Value(0x3820), 0x01);
  W8(s, 0x350B, 0x30);  // not a readout register: shared by both contexts
  W8(s, 0x034E, 0x01);  // context 1's height changed
  W8(s, 0x034F, 0xD0);
  W8(s, 0x3208, 0xE0);
  EXPECT_EQ(s.OutputWidth(), 1280);
  EXPECT_EQ(s.OutputHeight(), 960);
  EXPECT_EQ(s.Value(0x3820), 0x00);
  EXPECT_EQ(s.Value(0x350B), 0x30);
  // Selected while streaming is off: at once. A write after a selection
  // that is still due goes to the selected context.
  W8(s, 0x3208, 0xE1);
  EXPECT_EQ(s.OutputHeight(), 464);
  // A software reset brings both contexts back.
  W8(s, 0x0103, 0x01);
  EXPECT_EQ(s.ActiveContext(), 0u);
  W8(s, 0x3208, 0xE1);
  EXPECT_EQ(s.OutputHeight(), 480);
}

}  // namespace
