// The lux-adaptive controller: its base-2 logarithm, the knob looked up
// for a table of light levels with each kind of bias, and the host tables,
// ids and modes it refuses.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "filters/dpc/CLuxAdaptiveController.h"
#include "fwtest/board_test.h"

namespace {

using LuxAdaptive = fwtest::BoardTest;

template <typename F>
void WithController(fwtest::BoardTest* t, F body) {
  // The controller lives on the task's stack for one body, so no table, bias or level carries over
  // between tests.
  ASSERT_TRUE(t->RunInTask(
      [&] {
        CLuxAdaptiveController c("LUX_CTRL0", nullptr);
        body(c);
      },
      {}, 10 * board::kSecond));
}

// Unused points stay zero, which the whole-struct memcmp further down relies on. The count is not
// checked here: keep to eight points, as SetLATable refuses nine.
sLATable Table(std::initializer_list<std::pair<u16, u8>> points) {
  sLATable t{};
  for (auto const& p : points) {
    t.lightLevel[t.count] = p.first;
    t.knobLevel[t.count] = p.second;
    ++t.count;
  }
  return t;
}

// The high four bits are the whole part, the low four are sixteenths. log2(1000) = 9.966 gives
// 0x9F, and log2(40000) = 15.288, 4.6 sixteenths, gives 0xF5. 65535 stays at 0xFF instead of
// carrying out of the byte, and 0 gives 0 although it has no logarithm.
TEST(LuxAdaptiveLog2, FourPointFourFixedPoint) {
  struct {
    u32 x;
    u8 log2;
  } const cases[] = {{0, 0},      {1, 0},       {2, 0x10},    {3, 0x19},     {4, 0x20},
                     {1000, 0x9F}, {1024, 0xA0}, {65535, 0xFF}, {40000, 0xF5}, {5, 0x25}};
  for (auto const& c : cases) EXPECT_EQ(CLuxAdaptiveController::EstimateLog2(c.x), c.log2) << c.x;
}

TEST_F(LuxAdaptive, KnobFromTheTableAndItsBias) {
  WithController(this, [](CLuxAdaptiveController& c) {
    // Without this the levels would be stored as logarithms and would not match the table's 100 to
    // 400.
    c.SetLuxScale(kLuxScaleLinear);
    sLATable t = Table({{100, 10}, {200, 30}, {400, 40}});
    ASSERT_EQ(c.SetLATable(kLACNF, &t), 0);
    struct {
      u16 lux;
      // Between points the knob is interpolated and cut off, not rounded: 199 gives 10 + 20 * 99 /
      // 100 = 29.8, so 29. Outside the table the nearest end point holds.
      u8 knob;
    } const cases[] = {{0, 10}, {100, 10}, {150, 20}, {199, 29}, {200, 30}, {300, 35}, {400, 40}, {9000, 40}};
    for (auto const& k : cases) {
      c.SetLuxLevel(k.lux);
      EXPECT_EQ(c.CalculateKnobFromCurrentLux(kLACNF), k.knob) << k.lux;
    }

    // Level biases replace the stored level: added twice without a new level.
    sLATableBias add{1, 50, 0};
    ASSERT_EQ(c.SetLABias(kLACNF, &add), 0);
    c.SetLuxLevel(100);
    // The first call stores 100 + 50 = 150, knob 20; the second starts from there and reaches 200,
    // knob 30.
    EXPECT_EQ(c.CalculateKnobFromCurrentLux(kLACNF), 20);
    EXPECT_EQ(c.CalculateKnobFromCurrentLux(kLACNF), 30);
    u16 lux = 0;
    c.GetLuxLevel(lux);
    EXPECT_EQ(lux, 200);
    sLATableBias scale{2, 384, 0};  // x 1.5
    c.SetLABias(kLACNF, &scale);
    c.SetLuxLevel(200);
    // A table has one bias, so the scale has replaced the addition: 200 * 384 / 256 = 300 gives
    // 35.
    EXPECT_EQ(c.CalculateKnobFromCurrentLux(kLACNF), 35);

    // Knob biases: scaled (saturating at 255) and added (clamped at 0).
    sLATable flat = Table({{0, 127}});
    c.SetLATable(kLADRC, &flat);
    sLATableBias twice{4, 512, 0};
    c.SetLABias(kLADRC, &twice);
    // A single point answers 127 for whatever level is stored, which leaves only the knob bias to
    // show: 127 * 512 / 256 = 254.
    EXPECT_EQ(c.CalculateKnobFromCurrentLux(kLADRC), 254);
    flat.knobLevel[0] = 128;
    c.SetLATable(kLADRC, &flat);
    // The bias outlives the new table: 128 * 2 = 256 is held at 255.
    EXPECT_EQ(c.CalculateKnobFromCurrentLux(kLADRC), 255);
    sLATableBias down{3, -300, 0};
    c.SetLABias(kLADRC, &down);
    EXPECT_EQ(c.CalculateKnobFromCurrentLux(kLADRC), 0);
    sLATableBias up{3, 200, 0};
    c.SetLABias(kLADRC, &up);
    EXPECT_EQ(c.CalculateKnobFromCurrentLux(kLADRC), 255);
  });
}

TEST_F(LuxAdaptive, LevelsAreStoredAsLog2ByDefault) {
  WithController(this, [](CLuxAdaptiveController& c) {
    // Starts from the other value, so a getter that writes nothing is noticed.
    eLuxScale s = kLuxScaleLinear;
    c.GetLuxScale(&s);
    EXPECT_EQ(s, kLuxScaleLog2);
    c.SetLuxLevel(1000);
    u16 lux = 0;
    c.GetLuxLevel(lux);
    EXPECT_EQ(lux, 0x9F);
  });
}

TEST_F(LuxAdaptive, BadTablesIdsAndModesAreRefused) {
  WithController(this, [](CLuxAdaptiveController& c) {
    sLATable good = Table({{10, 1}, {20, 2}});
    ASSERT_EQ(c.SetLATable(kLASharpness, &good), 0);
    sLATable empty{};
    sLATable nine = good;
    nine.count = 9;
    EXPECT_EQ(c.SetLATable(kLASharpness, &empty), -1);
    EXPECT_EQ(c.SetLATable(kLASharpness, &nine), -1);
    // Reading the table back shows that the two refused ones left the stored points alone.
    sLATable back{};
    ASSERT_EQ(c.GetLATable(kLASharpness, &back), 0);
    EXPECT_EQ(std::memcmp(&back, &good, sizeof good), 0);

    sLATableBias bias{1, 5, 0};
    EXPECT_EQ(c.SetLATable(eLATableID(6), &good), -1);
    EXPECT_EQ(c.GetLATable(eLATableID(6), &back), -1);
    EXPECT_EQ(c.SetLABias(eLATableID(200), &bias), -1);
    EXPECT_EQ(c.GetLABias(eLATableID(6), &bias), -1);
    EXPECT_EQ(c.CalculateKnobFromCurrentLux(6), 0);
    EXPECT_EQ(c.SetMode(5, 1), -1);
    EXPECT_EQ(c.SetManualLevel(5, 1), -1);
    ASSERT_EQ(c.SetMode(4, 1), 0);
    EXPECT_EQ(c.modes[4].Mode, 1u);
    EXPECT_EQ(c.modes[0].ManualLevel, 128);

    // The default tables have no points: the first (zero) point answers.
    c.SetLuxScale(kLuxScaleLinear);
    c.SetLuxLevel(500);
    EXPECT_EQ(c.CalculateKnobFromCurrentLux(kLATable5), 0);
  });
}

std::string gInfo;
// Info takes a plain function that can carry no state, so the text gathers in a global. A piece
// over 255 characters would be cut.
int Collect(char const* format, ...) {
  char line[256];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  gInfo += line;
  return n;
}

TEST_F(LuxAdaptive, InfoPrintsModesBiasesAndPoints) {
  WithController(this, [](CLuxAdaptiveController& c) {
    sLATable t = Table({{100, 10}, {200, 30}});
    c.SetLATable(kLAColorSat, &t);
    c.SetMode(1, 1);
    gInfo.clear();
    c.Info(&Collect);
    // The text must match Info's output to the letter, spellings included. Table 0 shows the
    // default mode, table 1 the mode set above.
    EXPECT_NE(gInfo.find("  TABLES: ColorSat (0), Sharpness (1), DRC (3)\n m_luxLevel=0, LuxScale=Log2\n"
                         "  TABEL 0: \n      Mode=MANAUAL, ManualLevel=128\n      BiasType=0, value=0\n"
                         "      #0, lightLevel (100) => knobLevel (10)\n"
                         "      #1, lightLevel (200) => knobLevel (30)\n  TABEL 1: \n      Mode=AUTO"),
              std::string::npos)
        << gInfo;
    EXPECT_EQ(gInfo.find("TABEL 5"), std::string::npos);
    gInfo = std::string();
  });
}

}  // namespace
