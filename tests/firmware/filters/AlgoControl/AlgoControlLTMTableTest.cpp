// The LTM tone curve reaches the channel's own shadow register
// configuration: LUT 91, all 257 entries, read back as written.
#include <gtest/gtest.h>

#include <vector>

#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspEngineServerVuno.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "fwtest/board_test.h"
#include "lumo/CObject.h"

namespace {

using LTMTable = fwtest::BoardTest;

TEST_F(LTMTable, ToneCurveIntoTheChannelsConfiguration) {
  static std::vector<u16> back;
  static int wrote = 0, unbound = 0;
  ASSERT_TRUE(RunInTask(
      [] {
        ASSERT_EQ(CIspHWRegConfigVuno::Init(4, 10), 0);
        ASSERT_EQ(CIspFDRegConfigVuno::Init(8), 0);
        new CIspEngineServerVuno("IspEngServerVuno", CRoot::Instance(), 46, 20, 2, 4, 10);
        auto* client = new CIspEngineClientVuno("C", nullptr, 1);
        auto* a = new CAlgoControlVuno("AlgoCtrl", nullptr, 25, 16, 2);
        u16 curve[257];
        for (u32 i = 0; i < 257; ++i) curve[i] = u16(i * 255);
        unbound = a->LtmToneTableWrite(1, curve);  // no configuration bound yet
        auto* cfg = static_cast<CIspHWRegConfigVuno*>(client->RegConfigGet());
        a->RegConfigSet(1, cfg, nullptr);
        wrote = a->LtmToneTableWrite(1, curve);
        back.assign(257, 0);
        cfg->AccessTable(91, back.data(), 257, 0, 0, false);
        EXPECT_EQ(a->LtmToneTableWrite(7, curve), -1);  // a channel beyond the controller's
      },
      {}, 20 * board::kSecond));
  EXPECT_EQ(unbound, -1);
  EXPECT_EQ(wrote, 0);
  ASSERT_EQ(back.size(), 257u);
  for (u32 i = 0; i < 257; ++i) EXPECT_EQ(back[i], u16(i * 255)) << i;
}

}  // namespace
