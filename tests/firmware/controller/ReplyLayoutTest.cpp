// The pure parts of the configuration and generation commands: the query
// records as the host reads their fields, the 8.56 coefficients, the
// generation layer's routing of ids and the ISP engine's size by platform.
#include <gtest/gtest.h>

#include <math.h>

#include <cstring>

#include "common/controller/target/CIspRecordImage.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/eCIspCmdID.h"

namespace {

TEST(ReplyLayout, ConfigurationFieldsLandOnTheirAlignedPositions) {
  sCICConfigurationGet e;
  memset(&e, 0, sizeof e);
  e.lineLength = 0x1111;
  e.width = 0x2222;
  e.skipBinning[1] = 0x33;
  e.nativeFrameRate = 0x4444;
  e.contextConfiguration = 0x5555;
  e.pixelFormat = 0x66666666;
  e.hdr = 0x77;
  e.nonQuad = 0x78;
  e.minExposure = 0x88888888;
  e.maxExposure = 0x99999999;
  e.pixelClock2 = 0xAAAAAAAA;
  e.imageRegion2 = {0xB0, 0xB1, 0xB2, 0xB3};
  e.sifrBinned = 0xC1;
  e.streamPresent = 0xD0;
  e.stream[3] = 0xE3;
  CIspRecordImage m = CIspConfigurationImage(e);
  struct {
    uint32_t at, width, value;
  } fields[] = {
      {0, 2, 0x1111},        {12, 2, 0x2222},  {21, 1, 0x33},   {48, 2, 0x4444},  {58, 2, 0x5555},
      {64, 4, 0x66666666},   {72, 1, 0x77},    {73, 1, 0x78},   {76, 4, 0x88888888}, {80, 4, 0x99999999},
      {112, 4, 0xAAAAAAAA},  {136, 4, 0xB0},   {148, 4, 0xB3},  {153, 1, 0xC1},   {156, 1, 0xD0},
      {172, 4, 0xE3},
  };
  for (auto const& f : fields) {
    uint32_t v = f.width == 1 ? m.U8(f.at) : f.width == 2 ? m.U16(f.at) : m.U32(f.at);
    EXPECT_EQ(v, f.value) << f.at;
  }
  EXPECT_EQ(m.U8(117), 0);  // padding after the sensor flag
}

TEST(ReplyLayout, HardwareFieldsLandOnTheirAlignedPositions) {
  sCICHwInfo h;
  memset(&h, 0, sizeof h);
  h.sensorWords[0] = 0x1234;
  h.sensorIdentity = 0x229;
  h.focusCapabilities = 5;
  h.focusType = 3;
  h.strobeType = 2;
  h.sensorDesc4 = 1;
  h.mipiFrequencyCount = 6;
  h.moduleIdBytes[0] = 0xA0;
  memcpy(h.moduleSerial, "M", 1);
  h.moduleClass = 0xC1A55;
  h.streamWords[0] = 0x5E;
  CIspRecordImage m = CIspHwInfoImage(h);
  EXPECT_EQ(m.U16(2), 0x1234);
  EXPECT_EQ(m.U32(20), 0x229u);
  EXPECT_EQ(m.U32(68), 5u);
  EXPECT_EQ(m.U8(72), 3);
  EXPECT_EQ(m.U8(85), 2);
  EXPECT_EQ(m.U32(112), 1u);
  EXPECT_EQ(m.U32(156), 6u);
  EXPECT_EQ(m.U8(164), 0xA0);
  EXPECT_EQ(m.U8(174), 'M');
  EXPECT_EQ(m.U32(196), 0xC1A55u);
  EXPECT_EQ(m.U8(224), 0x5E);
  EXPECT_LE(m.used, (uint32_t)CIspRecordImage::kSize);
}

TEST(ReplyLayout, CoefficientsAreSigned856AndSaturate) {
  struct {
    double v;
    int64_t expected;
  } cases[] = {
      {0.5, 0x0080000000000000},
      {-1.0, -(int64_t(1) << 56)},
      {0.0, 0},
      {1e6, INT64_MAX},
      {-1e6, INT64_MIN},
      {NAN, 0},
  };
  for (auto const& c : cases) EXPECT_EQ(CIspFixed56(c.v), c.expected) << c.v;
}

TEST(GenerationLayers, RouteOfEachKindOfId) {
  struct {
    uint32_t id;
    eCIspVicoRoute route;
  } cases[] = {
      {CISP_CMD_CH_CAMERA_CONFIG_FLUSH, CISP_VICO_DONE},
      {CISP_CMD_NORROW_CH_DPC_LUX2KNOB_TABLE_SET, CISP_VICO_DONE},
      {CISP_CMD_NORROW_CH_TEMPORAL_FILTER_CONFIG_SET, CISP_VICO_REFUSED},
      {CISP_CMD_NORROW_CH_SNF_NOISE_MODEL_SET, CISP_VICO_REFUSED},
      {CISP_CMD_CH_CROP_SET, CISP_VICO_OUTPUT},          // the generation's own crop and output commands
      {CISP_CMD_CH_YCC_DMAOUT_CONFIG_SET, CISP_VICO_OUTPUT},
      {CISP_CMD_CH_PROJECTOR_USAGE_GET, CISP_VICO_PASS_DOWN},  // served by the base layer
      {CISP_CMD_CH_DATA_FILE_LOAD, CISP_VICO_TUNING},
      {CISP_CMD_CH_CAMERA_CONTROL_ROI_SET, CISP_VICO_TUNING},
      {CISP_CMD_CH_OUTPUT_CONFIG_SET, CISP_VICO_PASS_DOWN},  // base part first
      {CISP_CMD_CH_AE_MODE_SET, CISP_VICO_PASS_DOWN},
      {CISP_CMD_CH_INFO_GET, CISP_VICO_PASS_DOWN},
      {CISP_CMD_CH_START, CISP_VICO_PASS_DOWN},
      {0x7fff, CISP_VICO_PASS_DOWN},
  };
  for (auto const& c : cases) EXPECT_EQ(CDSControllerVico::ChannelCommandRouteGet(c.id), c.route) << std::hex << c.id;
}

TEST(GenerationLayers, IspEngineSizeByPlatform) {
  EXPECT_EQ(CDSControllerVuno::ISPEngineSourcesByPlatform(0xA0), 34);
  EXPECT_EQ(CDSControllerVuno::ISPEngineSourcesByPlatform(0xA1), 40);
  EXPECT_EQ(CDSControllerVuno::ISPEngineSourcesByPlatform(0xC3), 52);
}

}  // namespace
