// The lens-shading calibration in a host driver's session: the grid the
// host measured on the camera's lens reaches the channel's processing
// control as sent, its corners' gains undoing the lens's falloff per
// channel, as does the adaptive library made from the falloff at several
// lights; a grid beyond the format is refused and the channel keeps the one
// it had.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>

#include "CamerasTest.h"
#include "ShadingScene.h"
#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "drivers/Algorithm/LSC/CAdaptiveLS2.h"
#include "drivers/Algorithm/LSC/CLensShading.h"
#include "drivers/Algorithm/LSC/CLensShadingVano.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "hostdrv/shading.h"
#include "world.h"

namespace {

class ShadingCalibration : public fwtest::BoardTest {};

TEST_F(ShadingCalibration, MeasuredGridAndLibraryReachTheChannelAndAnOversizedGridIsRefused) {
  shading::Scene scene;
  BootToReady();
  fwtest::StreamSession s(*this, e2e::SmallStream());
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.FirstFailure();

  hostdrv::ShadingGrid const grid = hostdrv::MeasureShading(scene.lens, 5000, 1632, 1224);
  hostdrv::SendShadingCalibration(s, 0, grid);
  ASSERT_TRUE(s.FirstFailure().empty()) << s.FirstFailure();
  auto* ctl = static_cast<CAlgoControlVuno*>(CObject::GetByName("AlgoCtrl"));
  ASSERT_NE(ctl, nullptr);
  sCIspCmdNorrowChLSCConfigure const* cal = ctl->Descriptor(0)->lsFullParams;
  ASSERT_NE(cal, nullptr);
  EXPECT_EQ(cal->calibWidth, 1632);
  EXPECT_EQ(cal->planes[1].gridWidth, 17);
  // Steps count pixels of a colour plane: node c lies at c x 2 x step, the
  // last node at or just past the frame's edge.
  for (auto [step, nodes, size] : {std::tuple<uint32_t, uint32_t, uint32_t>{cal->planes[1].stepX, 17, 1632},
                                   {cal->planes[1].stepY, 13, 1224}}) {
    EXPECT_GE(2 * step * (nodes - 1), size);
    EXPECT_LT(2 * step * (nodes - 2), size - 1);
  }
  // Planes Gr, R, B, Gb: the corner's gain over the centre's undoes the
  // channel's falloff (1 / (1 - v) at the corner node).
  double const want[4] = {1 / 0.6, 1 / 0.5, 1 / 0.65, 1 / 0.6};
  for (int p = 0; p < 4; ++p) {
    sLSCPlaneDescr const& d = cal->planes[p];
    double const corner = cal->data[d.dataOffset], centre = cal->data[d.dataOffset + 6 * 17 + 8];
    EXPECT_NEAR(corner / centre, want[p], 0.03 * want[p]) << p;
    std::printf("plane %d: corner gain %.3f of the centre's\n", p, corner / centre);
  }

  // The adaptive lens-shading library made from the lens's falloff at six
  // lights reaches the channel's method-2 object whole.
  std::vector<double> const kelvins = {2500, 3000, 3500, 4000, 5000, 6500};
  hostdrv::SendAls2Profiles(s, 0, hostdrv::MakeAls2Library(scene.lens, 5000, kelvins, 1632, 1224));
  ASSERT_TRUE(s.FirstFailure().empty()) << s.FirstFailure();
  CLensShadingVano* ls = nullptr;
  CAdaptiveLS2* als = nullptr;
  ASSERT_TRUE(ctl->LensShadingObjects(0, &ls, &als));
  ASSERT_NE(als, nullptr);
  ASSERT_NE(als->Library(), nullptr);
  EXPECT_EQ(als->Library()->profileCount, 6);
  EXPECT_EQ(als->Library()->nodeCountX, 65);

  // 65 columns: refused, the channel keeps the grid it had.
  std::vector<uint8_t> bad = grid.Command();
  sLSCPlaneDescr d;
  std::memcpy(&d, bad.data() + offsetof(sCIspCmdNorrowChLSCConfigure, planes), sizeof d);
  d.gridWidth = 65;
  std::memcpy(bad.data() + offsetof(sCIspCmdNorrowChLSCConfigure, planes), &d, sizeof d);
  std::vector<uint8_t> answer = s.Send(CISP_CMD_NORROW_CH_COLOR_LSC_TABLE_SET, 0, uint32_t(bad.size()),
                                       [&](uint8_t* p) { std::memcpy(p + 12, bad.data() + 12, bad.size() - 12); });
  EXPECT_FALSE(s.FirstFailure().empty()) << "an oversized grid was taken";
  EXPECT_EQ(ctl->Descriptor(0)->lsFullParams->planes[1].gridWidth, 17);
}

}  // namespace
