// The face detector's commands through its proxies, as the host command
// controller sends them: the kit's configuration record they change, the
// orientation clamp, the mapping region given back, the properties, the
// refusals and the dump.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "common/misc/IspTimeBase.h"
#include "filters/FD/CFaceDetection.h"
#include "fwtest/board_test.h"
#include "fwtest/capture.h"

namespace {

using FDCommands = fwtest::BoardTest;

// What the board task reads back from the detector, kept for the checks that run once the task has
// ended.
struct Seen {
  i32 orientation[4] = {};
  u32 flagsOn = 0, facesOn = 0, flagsOff = 0, modeOff = 0;
  u32 workW = 0, workH = 0, boost = 0, smoothing = 0, unknown = 0;
  u32 smoothingRecord = 0, maxTicks = 0, ticksExpected = 0, freq = 0;
  bool regionBack = false;
  int refused = 0, shortArgs = 0;
  std::string info;
};

TEST_F(FDCommands, ProxiesChangeTheKitConfigurationAndState) {
  // Static because the task's lambda captures nothing, yet must fill the record that the test body
  // reads afterwards.
  static Seen s;
  ASSERT_TRUE(RunInTask(
      [] {
        CBEFDProcessorVuno d("FDProcVuno00", nullptr, 123, 0, 10);
        // One angle beyond each end and two inside: 200 is held at 180 and -500 at -179, while 90
        // and -179 pass unchanged. The lower limit is -179, not -180.
        i32 const angles[4] = {200, -500, 90, -179};
        for (u32 i = 0; i < 4; ++i) {
          d.SetImageOrientation(angles[i], true);
          d.SetDetectionFreq(1, true);
          s.orientation[i] = d.ImageOrientation();
        }
        d.SetConfigurationFlags(true, false, true, 7, true);
        d.SetDetectionFreq(3, true);
        // Read before the next call overwrites the record; the fourth argument, 7 here and 3
        // below, comes back as maxFaceCount.
        s.flagsOn = d.KitConfiguration().flag;
        s.facesOn = d.KitConfiguration().maxFaceCount;
        s.freq = d.DetectionFreq();
        d.SetConfigurationFlags(false, false, false, 3, true);
        d.SetDetectionMode(false, true);
        s.flagsOff = d.KitConfiguration().flag;
        d.SetInputImageSize(640, 480, 1, 1, true);
        s.workW = d.KitConfiguration().workWidth, s.workH = d.KitConfiguration().workHeight;
        d.PropertyWrite(CBEFDProcessorVuno::kPropBoost, 9);
        d.PropertyWrite(CBEFDProcessorVuno::kPropSmoothing, 70);
        d.PropertyWrite(0xB02, 1);
        d.PropertyRead(CBEFDProcessorVuno::kPropBoost, &s.boost);
        d.PropertyRead(CBEFDProcessorVuno::kPropSmoothing, &s.smoothing);
        // A marker value: reading an unknown property must leave the caller's variable as it was,
        // so 1234 has to survive.
        s.unknown = 1234;
        d.PropertyRead(0xB02, &s.unknown);
        s.smoothingRecord = d.KitConfiguration().smoothing;
        sCBEFDProcMappingRegion r{}, back{};
        // The negative offset checks that the sign is kept; the comparison below covers the whole
        // structure, byte for byte.
        r.firstOffset[0] = -5, r.width = 1920, r.height = 1080, r.finalEnable = 1;
        d.SetRectMappingRegion(r, true);
        d.GetRectMappingRegion(&back);
        s.regionBack = memcmp(&r, &back, sizeof r) == 0;
        d.MaxProcessingTimeSet(1000);
        s.maxTicks = d.MaxProcessingTime();
        // The limit is set in microseconds and read back in timestamp ticks: 1000 us is a
        // thousandth of the ticks in a second.
        s.ticksExpected = IspTimestampFrequency() / 1000;
        u8 args[64] = {};
        s.refused = d.CmdProcessor(12, 8, 0, args);
        // A known command, refused for its stated length of 8 bytes although the buffer behind it
        // holds 64.
        s.shortArgs = d.CmdProcessor(CBEFDProcessorVuno::kCmdConfigurationFlags, 8, 0, args);
        // Emptied first so that the text searched below comes from this dump alone.
        fwtest::Printed().clear();
        d.Info(fwtest::CapturePrint);
        s.info = fwtest::Printed();
      },
      {}, 10 * board::kSecond));
  EXPECT_EQ(s.orientation[0], 180);
  EXPECT_EQ(s.orientation[1], -179);
  EXPECT_EQ(s.orientation[2], 90);
  EXPECT_EQ(s.orientation[3], -179);
  EXPECT_EQ(s.flagsOn, 0x401u | 8 | 32 | 0x100);
  EXPECT_EQ(s.facesOn, 7u);
  EXPECT_EQ(s.freq, 3u);
  // Bit 0x400 stays set with every switch off, which the dump prints as 1024.
  EXPECT_EQ(s.flagsOff, 0x400u);
  EXPECT_EQ(s.workW, 640u);
  EXPECT_EQ(s.workH, 480u);
  EXPECT_EQ(s.boost, 9u);
  EXPECT_EQ(s.smoothing, 70u);
  EXPECT_EQ(s.unknown, 1234u);
  EXPECT_EQ(s.smoothingRecord, 70u);
  EXPECT_TRUE(s.regionBack);
  EXPECT_EQ(s.maxTicks, s.ticksExpected);
  EXPECT_EQ(s.refused, -1);
  EXPECT_EQ(s.shortArgs, -1);
  // The dump shows the state left by the last calls: 3 faces rather than 7, and the loop's final
  // angle.
  for (char const* line : {"  flag 1024\n", "  workRes W = 640 H = 480\n", "  minFaceSize 16\n", "  lockAngles[0] = 1\n",
                           "  lockAngles[5] = 6\n", "  smoothing 70\n", "  boostFDvsFP 9\n", "  maxFaceCount 3\n",
                           "  m_imageOrientation -179\n",
                           "  Version = NOT AVAILABLE, THE LIBRARY MUST BE INSTANCIATED.\n"})
    EXPECT_NE(s.info.find(line), std::string::npos) << line;
  // The lock angles end at index 5, so a seventh entry would mean the dump ran past them.
  EXPECT_EQ(s.info.find("lockAngles[6]"), std::string::npos);
}

}  // namespace
