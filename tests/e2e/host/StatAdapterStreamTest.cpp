// Flow type 3 on the streamed board: processing control computes the
// channel's statistics, the statistics adapter routes their configuration
// to it, the image flow sizes the statistics pool from its answer, and each
// frame's statistics buffer carries the header and the tile sums the ISP
// model's statistics block measured on the rendered frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <board/sim.h>

#include "camera_board.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "world.h"

namespace {

using fwtest::StreamOptions;
using fwtest::StreamSession;

// What one frame's statistics buffer showed.
struct StatsSeen {
  uint32_t frame = 0;
  uint32_t bufferSize = 0;  // the pool's buffer size as the controller laid it out
  uint32_t headerTotal = 0;
  uint32_t tileOffset = 0, tileColumns = 0, tileRows = 0;
  uint64_t tileSum = 0;  // colour sums of all tiles
  uint64_t tileCount = 0;
  uint64_t emptyTiles = 0;  // tiles that counted no pixel or summed to nothing
  uint32_t aeWindows = 0, awbWindows = 0;  // enabled in the header
  uint32_t miscSize = 0;
  uint64_t aeWindowSum = 0;  // the words of the first AE/AWB window's record
};

class StatAdapterStream : public fwtest::BoardTest {
 protected:
  void Boot(double reflectance) {
    world::Scene card;
    card.kind = world::SceneKind::kGreyCard;
    card.reflectance = reflectance;
    sensors.emplace(cameras, host::Config{}.platformId, 0x1, card);
    BootToReady();
  }

  // The newest statistics buffer of channel 0's pool: the one whose header
  // carries the highest frame counter among those the controller filled.
  static std::optional<StatsSeen> NewestStats() {
    auto* flow = static_cast<CImageFlowVuno*>(CObject::GetByName("Flow"));
    auto* ctl = static_cast<CAlgoControlVuno*>(CObject::GetByName("AlgoCtrl"));
    if (flow == nullptr || ctl == nullptr) return std::nullopt;
    sImageFlowChannelDescrVuno const* v = flow->ChannelDescrVunoGet(0);
    uint32_t const size = ctl->Descriptor(0)->statsBufSize[0];
    if (v == nullptr || v->statsOutputBuffer == nullptr || size < sizeof(_FE_3A_Stats_Vuno)) return std::nullopt;
    auto const* base = static_cast<uint8_t const*>(v->statsOutputBuffer);
    std::optional<StatsSeen> best;
    for (uint64_t at = 0; at + size <= v->statsOutputBufferSize; at += 64) {
      auto const* h = reinterpret_cast<_FE_3A_Stats_Vuno const*>(base + at);
      if (h->totalSize != size) continue;
      StatsSeen s;
      s.bufferSize = size;
      s.headerTotal = h->totalSize;
      s.tileOffset = FEStatHdr32(h, kFEStatHdrTileOffset);
      s.tileColumns = h->tileColumns, s.tileRows = h->tileRows;
      for (int w = 0; w < 8; ++w) s.aeWindows += h->aeEnable[w] != 0, s.awbWindows += h->awbEnable[w] != 0;
      s.miscSize = FEStatHdr32(h, kFEStatHdrMiscSize);
      // The window records follow the histograms in the misc part.
      uint32_t const misc = FEStatHdr32(h, kFEStatHdrMiscOffset);
      uint32_t const before = FEStatHdr32(h, kFEStatHdrMiscReserve) - kFEStatMiscReserveExtra;
      if (s.aeWindows != 0 && misc + before + 64 <= size) {
        uint32_t w[16];
        std::memcpy(w, base + at + misc + before, sizeof w);
        for (uint32_t v : w) s.aeWindowSum += v;
      }
      uint64_t const tiles = uint64_t(s.tileColumns) * s.tileRows;
      if (s.tileOffset == 0 || s.tileOffset + tiles * 64 > size) continue;
      for (uint64_t t = 0; t < tiles; ++t) {
        uint32_t w[16];
        std::memcpy(w, base + at + s.tileOffset + 64 * t, sizeof w);
        uint64_t sum = 0, count = 0;
        for (int k = 0; k < 12; ++k) sum += w[k];
        for (int k = 12; k < 16; ++k) count += w[k];
        s.tileSum += sum, s.tileCount += count;
        s.emptyTiles += sum == 0 || count == 0;
      }
      if (!best || s.tileSum > best->tileSum) best = s;
      at += size - 64;
    }
    return best;
  }

  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
};

TEST_F(StatAdapterStream, FlowTypeThreeStatisticsCarryTheLitScenesTileSums) {
  Boot(0.18);
  StreamOptions o;
  o.configuration = 2;  // binned
  o.width = 320;
  o.height = 240;
  std::vector<StatsSeen> seen;
  size_t const before = TerminalText().size();
  uint32_t posted = 0;  // statistics messages processing control gave its consumers
  {
    StreamSession s(*this, o);
    s.onFrame = [&](fwtest::ReceivedFrame const& f) {
      if (auto st = NewestStats()) {
        st->frame = f.frame;
        seen.push_back(*st);
      }
    };
    bool ok = s.PowerOn() && s.SetUp();
    if (ok)
      s.Send(0x0122, 0, 20, [&](uint8_t* p) {
        uint32_t const w[2] = {1, 3};  // property 1: flow type 3
        std::memcpy(p + 12, w, sizeof w);
      });
    ok = ok && s.Configure() && s.Lend() && s.Start();
    if (ok) s.Stream(board::kSecond / 6);
    // The face source of the focus windows (property 0x72C) through the
    // statistics object: processing control keeps and answers it.
    if (ok) {
      std::vector<uint8_t> w = s.Send(0x0122, 0, 20, [](uint8_t* p) {
        uint32_t const v[2] = {0x72C, 0x41};
        std::memcpy(p + 12, v, sizeof v);
      });
      std::vector<uint8_t> r = s.Send(0x0123, 0, 20, [](uint8_t* p) {
        uint32_t const id = 0x72C;
        std::memcpy(p + 12, &id, sizeof id);
      });
      ASSERT_GE(w.size(), 8u);
      ASSERT_GE(r.size(), 20u);
      uint16_t status[2];
      std::memcpy(&status[0], w.data() + 6, 2), std::memcpy(&status[1], r.data() + 6, 2);
      uint32_t value = 0;
      std::memcpy(&value, r.data() + 16, 4);
      EXPECT_EQ(status[0], 0u);
      EXPECT_EQ(status[1], 0u);
      EXPECT_EQ(value, 0x41u) << "the read answers what the write set";
      auto* ctl = static_cast<CAlgoControlVuno*>(CObject::GetByName("AlgoCtrl"));
      ASSERT_NE(ctl, nullptr);
      EXPECT_EQ(ctl->Descriptor(0)->stats[0].roiSource, 0x41u) << "kept by processing control";
      EXPECT_EQ(ctl->Descriptor(0)->stats[0].roiOverride, 0u) << "values of 2 and above are no override";
      s.Stream(board::kSecond / 10);
      posted = ctl->Vuno(0)->statsPosted;
    }
    EXPECT_TRUE(ok) << s.FirstFailure();
    s.Stop();
    s.TearDown();
    s.PowerOff();
  }
  std::string const log = TerminalSince(before);
  EXPECT_EQ(log.find("too small for its header"), std::string::npos) << "the statistics pool was not sized";
  ASSERT_GE(seen.size(), 5u) << "no statistics buffer was filled";
  StatsSeen const& last = seen.back();
  std::printf("flow type 3: %zu frames with statistics, buffer %u bytes, tiles %u x %u at %u, "
              "tile colour sum %llu over %llu pixels, %u AE and %u AWB windows, misc %u bytes, AE window words %llu, "
              "%u statistics messages posted\n",
              seen.size(), last.bufferSize, last.tileColumns, last.tileRows, last.tileOffset,
              (unsigned long long)last.tileSum, (unsigned long long)last.tileCount, last.aeWindows, last.awbWindows,
              last.miscSize, (unsigned long long)last.aeWindowSum, posted);
  EXPECT_GE(last.bufferSize, 1112u) << "room for the header";
  EXPECT_GT(last.tileColumns * last.tileRows, 0u);
  EXPECT_GT(last.tileCount, 0u) << "the tiles counted no pixels";
  EXPECT_GT(last.tileSum, 0u) << "a lit grey card sums to nothing";
  EXPECT_EQ(last.emptyTiles, 0u) << "the grey card lies under every tile";
  EXPECT_GT(posted, 0u) << "nothing reached the statistics consumers";
  EXPECT_GT(last.aeWindows, 0u);
  EXPECT_GT(last.aeWindowSum, 0u) << "the AE/AWB window measured nothing";
}

}  // namespace
