// Slave-camera colour matching: this camera's gains mapped to another
// module, placed in the other camera's chroma space, with its temperature,
// calibration and matrix.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AWBCoreFixture.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "drivers/Algorithm/3A/CAWBAFE/sCIspMetaDataSharedAWB.h"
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

// The core's own calibration gains come from the other camera of the pair:
// its per-channel calibration, through the model when both cameras' ideal
// calibration is known. Ideal 1.0 everywhere makes the model map unity
// gains to (3991, 4096, 4532).
TEST_F(AWBSlave, OwnCalibrationFromTheOtherCameraOfThePair) {
  u16 const unity[4] = {16384, 16384, 16384, 16384}, none[4] = {0, 0, 0, 0};
  struct Case {
    char const* what;
    u16 const *idealOwn, *idealOther;
    sCSensorCalGain want;
  } const cases[] = {
      {"no ideal calibration", none, none, {17895, 15790, 16777, 14913}},
      {"only this camera's", unity, none, {17895, 15790, 16777, 14913}},
      {"both cameras'", unity, unity, {18362, 14269, 17217, 13477}},
  };
  for (u32 ch : {0u, 1u}) {
    CAWBAFEVodo core("AWBCH", nullptr, ch);
    u32 const other = 1 - ch;
    ASSERT_EQ(core.SensorCalBiasChannelSet(other, 15000, 17000, 16000, 18000), 0);
    for (Case const& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " on channel " + std::to_string(ch));
      ASSERT_EQ(core.SensorCalIdealChannelSet(ch, c.idealOwn), 0);
      ASSERT_EQ(core.SensorCalIdealChannelSet(other, c.idealOther), 0);
      core.setSlaveCameraCSensorCalGain(u8(ch));
      sCSensorCalGain const& g = core.OwnCalibration();
      EXPECT_EQ(g.r2800, c.want.r2800);
      EXPECT_EQ(g.b2800, c.want.b2800);
      EXPECT_EQ(g.r5000, c.want.r5000);
      EXPECT_EQ(g.b5000, c.want.b5000);
    }
  }
  EXPECT_EQ(vodo->SensorCalBiasChannelSet(4, 16384, 16384, 16384, 16384), -1);
  EXPECT_EQ(vodo->SensorCalIdealChannelSet(4, unity), -1);
  EXPECT_EQ(vodo->MultiSensorColorCalAbsSet(4, unity), -1);
}

// A camera listed as a slave camera reports its own white balance in the
// matched form in the host section; the others leave those bytes alone.
TEST_F(AWBSlave, OwnRecordInTheHostSectionOfASlaveCamera) {
  ASSERT_EQ(vodo->SensorCalBiasChannelSet(1, 15000, 17000, 16000, 18000), 0);
  vodo->SetFlickerAWBEnable(true);
  int const chroma[2] = {0, 0};
  vodo->SetFlickerDetectionResult(3, chroma, 0);  // daylight: weight 4 / 256
  sAWBFrameInput f = Frame(300);
  vodo->Process(&f);
  for (u32 mask : {0u, 1u}) {
    SCOPED_TRACE(mask);
    CSystemConfigurator::slaveCameraChMask = mask;
    sCIspMetaDataSharedAWB h;
    std::memset(&h, 0xAB, sizeof h);
    sAWBMetaData md;
    vodo->GetMetaData(&md, &h);
    EXPECT_EQ(h.daylightWeight, u32(4 * 256));
    if (!mask) {
      EXPECT_EQ(h.own.cct, 0xABABABABu);
      continue;
    }
    sSlaveCameraAWBParam const& own = vodo->OwnRecord();
    EXPECT_EQ(h.own.cct, own.cct);
    EXPECT_GE(own.cct, 2500u);
    EXPECT_LE(own.cct, 6500u);
    // No ideal calibration: channel 1's words, at the record's CCT.
    u16 r, b;
    CAWBAFEVodo::GetNewCSensorCalGains(&r, &b, own.cct, {17895, 15790, 16777, 14913});
    EXPECT_EQ(h.own.calR, r);
    EXPECT_EQ(h.own.calB, b);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.own.gains[i], own.gains[i]);
    EXPECT_EQ(h.own.calGains[0], (own.gains[0] * r) >> 14);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(h.own.ccm[i], own.ccm[i]);
    for (int row = 0; row < 3; ++row)
      EXPECT_NEAR(own.ccm[row * 3] + own.ccm[row * 3 + 1] + own.ccm[row * 3 + 2], 4096, 3);
  }
}

TEST_F(AWBSlave, HostSectionHoldsThreeMatchingEntries) {
  sCIspMetaDataSharedAWB h;
  std::memset(&h, 0, sizeof h);
  SensorConfigAWBParams p = Slave();
  sSlaveCameraAWBParam e[4];
  for (u8 k = 0; k < 4; ++k) {
    std::memset(&e[k], 0, sizeof e[k]);
    vodo->ProcessMatchSlaveAWB(u8(k + 2), &p, &e[k], &h);
    EXPECT_EQ(e[k].valid, 1);
  }
  EXPECT_EQ(h.matchCount, 3);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(h.matchChannel[j], j + 2);
    EXPECT_EQ(h.match[j].cct, e[j].cct);
    EXPECT_EQ(h.match[j].calR, e[j].calR);
    EXPECT_EQ(h.match[j].gains[2], e[j].gains[2]);
    EXPECT_EQ(h.match[j].calGains[0], e[j].calGains[0]);
    EXPECT_EQ(h.match[j].ccm[8], e[j].ccm[8]);
  }
  EXPECT_EQ(h.pad32C[0], 0);  // the fourth stays out
  // An entry that could not be made is not listed.
  h.matchCount = 0;
  p.color.scaleX = 0;
  vodo->ProcessMatchSlaveAWB(1, &p, &e[0], &h);
  EXPECT_EQ(h.matchCount, 0);
}

// Channel 1's LED calibration is in the other module's terms: mapped back
// through the model, a channel-1 core given the other module's ratios
// projects the flash as a channel-0 core given its own.
TEST_F(AWBSlave, ChannelOneFlashCalibrationThroughTheModel) {
  auto const& m = slaveCameraColorMatchingModelDefault.m;
  auto forward = [&](float ratio, int i) {  // gain' = m0 + m1 gR + m2 gB (m / 65536)
    float gR = 1 / ratio, gB = 1 / ratio;
    return i == 0 ? 1 / ((m[0] + m[1] * gR + m[2] * gB) / 65536.0f) : 1 / ((m[3] + m[4] * gR + m[5] * gB) / 65536.0f);
  };
  sPerModuleLEDCalibData own{};
  own.valid = 1, own.led1RG = 0.62f, own.led1BG = 0.62f, own.led2RG = 0.55f, own.led2BG = 0.55f;
  sPerModuleLEDCalibData other = own;
  other.led1RG = forward(own.led1RG, 0), other.led1BG = forward(own.led1BG, 1);
  other.led2RG = forward(own.led2RG, 0), other.led2BG = forward(own.led2BG, 1);
  sPerModuleLEDCalibData mapped = other;
  ASSERT_TRUE(vodo->MapLEDCalibrationThroughModel(&mapped));
  EXPECT_NEAR(mapped.led1RG, own.led1RG, 1e-4);
  EXPECT_NEAR(mapped.led1BG, own.led1BG, 1e-4);
  EXPECT_NEAR(mapped.led2BG, own.led2BG, 1e-4);

  CAWBAFEVodo one("AWB01Dev", nullptr, 1);
  sPerModuleLEDCalibData const otherCopy = other;
  for (CAWBAFEVodo* c : {vodo, &one}) c->SetFlashStateForHistAWB(1, 50, 50, 50);
  vodo->ProjectFlashWP(1, 0.3f, kFlashLEDClassic, &own);
  one.ProjectFlashWP(1, 0.3f, kFlashLEDClassic, &other);
  EXPECT_EQ(std::memcmp(&other, &otherCopy, sizeof other), 0);  // the frame's record is left as it came
  u16 g0[3], g1[3];
  float w0, w1;
  vodo->GetFlashGains(g0, &w0);
  one.GetFlashGains(g1, &w1);
  EXPECT_NEAR(g1[0], g0[0], 2);
  EXPECT_NEAR(g1[2], g0[2], 2);
  // A channel-0 core takes the other module's ratios as they are.
  vodo->ProjectFlashWP(1, 0.3f, kFlashLEDClassic, &other);
  vodo->GetFlashGains(g1, &w1);
  EXPECT_GT(std::abs(int(g1[0]) - int(g0[0])) + std::abs(int(g1[2]) - int(g0[2])), 20);

  // A model without an inverse maps nothing.
  sCIspCmdNorrowChAWBSlaveCameraColorMatchingModelSetEntry singular = slaveCameraColorMatchingModelDefault;
  singular.m[1] = singular.m[2] = singular.m[4] = singular.m[5] = 0;
  ASSERT_EQ(vodo->SetSlaveCameraColorMatchingModel(&singular), 0);
  mapped = other;
  EXPECT_FALSE(vodo->MapLEDCalibrationThroughModel(&mapped));
  EXPECT_EQ(std::memcmp(&mapped, &other, sizeof other), 0);
}

}  // namespace
}  // namespace awbtest
