// Slave-camera colour matching: this camera's gains mapped to another
// module, placed in the other camera's chroma space, with its temperature,
// calibration and matrix.
#include <cmath>
#include <cstring>

#include "AWBCoreFixture.h"
#include "drivers/Algorithm/3A/CAWBAFEVodo/CAWBAFEVodo.h"

namespace awbtest {
namespace {

class AWBSlave : public AWBCore {
 protected:
  void SetUp() override {
    AWBCore::SetUp();
    vodo = new CAWBAFEVodo("AWB00Dev", nullptr, 0);
    ASSERT_NE(vodo, nullptr);
  }
  void TearDown() override {
    delete vodo;
    AWBCore::TearDown();
  }
  static SensorConfigAWBParams Slave() {
    SensorConfigAWBParams p{};
    for (u16& v : p.bias) v = 16384;
    p.calGain = {16384, 16384, 16384, 16384};
    std::memcpy(&p.color, &slaveCameraColorConfigDefault, sizeof p.color);
    return p;
  }
  CAWBAFEVodo* vodo = nullptr;
};

TEST_F(AWBSlave, GainsThroughTheDefaultModel) {
  u32 const g[3] = {7611, 4096, 9183};
  float out[3];
  vodo->calculateSlaveCameraWBGain(g, out, 74049);
  EXPECT_EQ(out[0], 6993.0f);
  EXPECT_EQ(out[1], 4096.0f);
  EXPECT_EQ(out[2], 8581.0f);
  // A module no entry carries uses entry 0; the last matching entry wins.
  sCIspCmdNorrowChAWBSlaveCameraColorMatchingModelSetEntry m = slaveCameraColorMatchingModelDefault;
  m.entry[0].scaleR = 2 * 65536;
  m.entry[1].scaleB = 2 * 65536;
  ASSERT_EQ(vodo->SetSlaveCameraColorMatchingModel(&m), 0);
  vodo->calculateSlaveCameraWBGain(g, out, 12345);
  EXPECT_EQ(out[0], float((2 * 111881 + 8) >> 4));
  EXPECT_EQ(out[2], 8581.0f);
  vodo->calculateSlaveCameraWBGain(g, out, 74561);
  EXPECT_EQ(out[0], 6993.0f);
  EXPECT_EQ(out[2], float((2 * 137301 + 8) >> 4));
  m.count = 5;
  EXPECT_EQ(vodo->SetSlaveCameraColorMatchingModel(&m), -1);
}

TEST_F(AWBSlave, SlaveCalibrationWindow) {
  struct Case {
    u16 r, b;
    u16 wantR, wantB;
  } const cases[] = {
      {13108, 19660, u16(0x10000000u / 13108), u16(0x10000000u / 19660)},
      {13107, 16384, 16384, 16384},
      {16384, 19661, 16384, 16384},
  };
  for (Case const& c : cases) {
    SensorConfigAWBParams p = Slave();
    p.bias[0] = c.r, p.bias[1] = c.b;
    vodo->setSlaveCameraCSensorCalGain(&p);
    EXPECT_EQ(p.calGain.r2800, c.wantR) << c.r;
    EXPECT_EQ(p.calGain.b2800, c.wantB) << c.r;
    EXPECT_EQ(p.calGain.r5000, 16384);
  }
}

TEST_F(AWBSlave, MatchingEntryForASlave) {
  StatsBuffer stats;
  FromWorld(stats, {world::SceneKind::kColourChart}, {4000, 400});
  vodo->SetScheme(kAWBSchemeAuto);
  vodo->MinimalReset();
  sAWBFrameInput f = Frame();
  for (int i = 0; i < 18; ++i) {
    vodo->SetStats(stats.Record(), nullptr);
    vodo->Process(&f);
  }
  SensorConfigAWBParams p = Slave();
  sSlaveCameraAWBParam e{};
  vodo->ProcessMatchSlaveAWB(1, &p, &e);
  ASSERT_EQ(e.valid, 1);
  for (u32 g : e.gains) EXPECT_TRUE(g >= 2048 && g <= 65535);
  EXPECT_GE(e.cct, 2500u);
  EXPECT_LE(e.cct, 6500u);
  for (int r = 0; r < 3; ++r) EXPECT_NEAR(e.ccm[r * 3] + e.ccm[r * 3 + 1] + e.ccm[r * 3 + 2], 4096, 3);
  // The white point is where the slave's own mapping puts the matched gains.
  float x, y, s[3] = {float(e.gains[0]), float(e.gains[1]), float(e.gains[2])};
  ASSERT_TRUE(vodo->GetBinIndicesWithConfig(&x, &y, s, 0, p.color));
  EXPECT_NEAR(x, e.x, 0.01);
  EXPECT_NEAR(y, e.y, 0.01);
  EXPECT_EQ(e.calGains[0], (e.gains[0] * e.calR) >> 14);
  // The own record at reset: the default gains through the model.
  EXPECT_GE(vodo->OwnRecord().cct, 2500u);
}

TEST_F(AWBSlave, ConfigurationsThatWouldDivideByZero) {
  sSlaveCameraColorConfig c = slaveCameraColorConfigDefault;
  c.scaleX = 0;
  EXPECT_EQ(vodo->SetSlaveCameraColorConfig(&c), -1);
  c = slaveCameraColorConfigDefault;
  c.csc[3] = 100, c.csc[4] = -50, c.csc[5] = -50;
  EXPECT_EQ(vodo->SetSlaveCameraColorConfig(&c), -1);
  EXPECT_EQ(vodo->SetSlaveCameraColorConfig(&slaveCameraColorConfigDefault), 0);
  // A slave whose configuration has a zero scale gets no entry, not a NaN.
  SensorConfigAWBParams p = Slave();
  p.color.scaleY = 0;
  sSlaveCameraAWBParam e{};
  e.valid = 1;
  vodo->ProcessMatchSlaveAWB(1, &p, &e);
  EXPECT_EQ(e.valid, 0);
  float x = 7, y = 7, zero[3] = {0, 4096, 4096};
  EXPECT_FALSE(vodo->GetBinIndicesWithConfig(&x, &y, zero, 0, slaveCameraColorConfigDefault));
  EXPECT_EQ(x, 7);
  EXPECT_FALSE(vodo->GetBinIndicesWithConfig(&x, &y, zero, 5, slaveCameraColorConfigDefault));
}

}  // namespace
}  // namespace awbtest
