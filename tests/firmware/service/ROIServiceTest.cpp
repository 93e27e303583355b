// The region-of-interest service: histories per kind and channel, and the
// overlay of regions, display rectangles and labels drawn into frame
// buffers the test reads back.
#include <cstring>
#include <vector>

#include "ServiceTestSupport.h"
#include <board/board_devices.h>
#include "lumo/CBuffer.h"
#include "service/CROIService.h"

namespace {

constexpr uint64_t kSecondTicks = 6000000;

struct Region {
  uint32_t number;
  float x, y, w, h;
  float labelX, labelY;
  uint32_t colour;
};

_sROIInfoNode Node(uint64_t t, uint32_t channel, std::vector<Region> const& regions, uint32_t byte4Channel = ~0u) {
  _sROIInfoNode n{};
  uint32_t count = uint32_t(regions.size());
  std::memcpy(n.bytes + 8, &t, 8);
  std::memcpy(n.bytes + 20, &count, 4);
  std::memcpy(n.bytes + 32, &channel, 4);
  uint32_t c4 = byte4Channel == ~0u ? channel : byte4Channel;
  std::memcpy(n.bytes + 4, &c4, 4);
  for (size_t k = 0; k < regions.size(); ++k) {
    uint8_t* r = n.bytes + 52 + 100 * k;
    Region const& g = regions[k];
    float v[6] = {g.x, g.y, g.w, g.h, g.labelX, g.labelY};
    std::memcpy(r, &g.number, 4);
    std::memcpy(r + 4, v, 16);
    std::memcpy(r + 36, v + 4, 8);
    float valid = 0;
    std::memcpy(r + 56, &valid, 4);
    std::memcpy(r + 88, &g.colour, 4);
  }
  return n;
}

// A frame in a larger block whose margins must stay untouched.
struct Frame {
  Frame(int w, int h, bool packed) : width(w), height(h) {
    lumaBytes = packed ? uint32_t(2 * w * h) : uint32_t(w * h);
    chromaBytes = packed ? 0 : uint32_t(w * h / 2);
    block.assign(kMargin * 2 + lumaBytes + chromaBytes, 0x11);
    void* addr[2] = {Luma(), packed ? nullptr : Chroma()};
    unsigned long size[2] = {lumaBytes, chromaBytes};
    unsigned long stride[2] = {static_cast<unsigned long>(packed ? 2 * w : w), static_cast<unsigned long>(w)};
    buffer = new CBuffer(nullptr, true);
    buffer->Assign(0, packed ? 1 : 2, addr, size, stride);
    buffer->PayloadSet(lumaBytes);
  }
  ~Frame() { delete buffer; }
  uint8_t* Luma() { return block.data() + kMargin; }
  uint8_t* Chroma() { return block.data() + kMargin + lumaBytes; }
  bool MarginsIntact() const {
    for (size_t i = 0; i < kMargin; ++i)
      if (block[i] != 0x11 || block[block.size() - 1 - i] != 0x11) return false;
    return true;
  }
  int Changed() const {
    int n = 0;
    for (size_t i = kMargin; i < block.size() - kMargin; ++i) n += block[i] != 0x11;
    return n;
  }
  static constexpr size_t kMargin = 4096;
  int width, height;
  uint32_t lumaBytes, chromaBytes;
  std::vector<uint8_t> block;
  CBuffer* buffer;
};

class ROI : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    roi = new CROIService("ServicesROI", nullptr, 35, 5);
    SetTimeCode(10 * kSecondTicks);
  }
  void TearDown() override { delete roi; }
  CROIService* roi = nullptr;
};

TEST_F(ROI, HistoriesByKindChannelAndTime) {
  for (uint64_t i = 1; i <= 36; ++i) {
    _sROIInfoNode n = Node(i * 1000, 2, {});
    ASSERT_EQ(roi->AddROI(1, &n), 0u);
  }
  _sROIInfoNode out{};
  for (uint64_t i = 0; i < 7; ++i) EXPECT_EQ(roi->GetByIndex(1, i, &out, 2, false), 0xFFFFFFFFu) << i;
  EXPECT_EQ(roi->GetByIndex(1, 7, &out, 2, false), 0u);
  EXPECT_EQ(roi->GetByIndex(0, 7, &out, 2, false), 0xFFFFFFFFu);  // another kind
  _sROIInfoNode late = Node(36000, 2, {});
  EXPECT_EQ(roi->AddROI(1, &late), 0xFFFFFFFFu);  // not later than the newest
  uint64_t lo = 0, up = 0;
  uint8_t hold = 0;
  ASSERT_EQ(roi->GetIndexByTs(1, 20500, &lo, &up, &hold, 2), 0u);
  EXPECT_EQ(lo, 19u);
  EXPECT_EQ(up, 20u);
  EXPECT_EQ(roi->GetIndexByTs(1, 37000, &lo, &up, &hold, 2), 0xFFFFFFFFu);
  // Out of range kinds and channels are refused.
  _sROIInfoNode bad = Node(50000, 4, {});
  EXPECT_EQ(roi->AddROI(1, &bad), 0xFFFFFFFFu);
  EXPECT_EQ(roi->AddROI(3, &late), 0xFFFFFFFFu);
  EXPECT_EQ(roi->GetByIndex(3, 10, &out, 2, false), 0xFFFFFFFFu);
  EXPECT_EQ(roi->GetIndexByTs(0, 1, &lo, &up, &hold, 9), 0xFFFFFFFFu);
  roi->ResetROIByChannel(2);
  EXPECT_EQ(roi->GetByIndex(1, 30, &out, 2, false), 0xFFFFFFFFu);
  // One entry: a later time with hold is held at it.
  _sROIInfoNode one = Node(500, 2, {});
  ASSERT_EQ(roi->AddROI(1, &one), 0u);
  hold = 1;
  ASSERT_EQ(roi->GetIndexByTs(1, 900, &lo, &up, &hold, 2), 0u);
  EXPECT_EQ(up, 0u);
  EXPECT_EQ(hold, 1);
}

TEST_F(ROI, RectangleEdgesInABiPlanarFrame) {
  Frame f(200, 100, false);
  roi->DisplayControlSet(1u << 1);  // kind 1
  _sROIInfoNode n = Node(10 * kSecondTicks - 6000, 0, {{3, 0.1f, 0.2f, 0.5f, 0.4f, 0.5f, 0.9f, 2}});
  ASSERT_EQ(roi->AddROI(1, &n), 0u);
  size_t ops = board::Core().lineOps.size();
  roi->DrawLatestRect(1, f.buffer, 200, 100, 0, 0, 0, 0, 0);
  EXPECT_GT(board::Core().lineOps.size(), ops);  // written back
  // Top edge at row 20, columns 20 .. 120; colour 2 = (240, 0, 0).
  uint8_t* y = f.Luma();
  EXPECT_EQ(y[20 * 200 + 20], 240);
  EXPECT_EQ(y[21 * 200 + 121], 240);
  EXPECT_EQ(y[20 * 200 + 122], 0x11);
  EXPECT_EQ(y[60 * 200 + 60], 240);         // bottom edge at row 20 + 40
  EXPECT_EQ(y[40 * 200 + 20], 240);         // left edge
  EXPECT_EQ(y[40 * 200 + 120], 240);        // right edge
  EXPECT_EQ(y[40 * 200 + 60], 0x11);        // inside stays
  EXPECT_EQ(f.Chroma()[10 * 200 + 20], 0);  // U of the top edge's chroma row
  EXPECT_TRUE(f.MarginsIntact());
}

TEST_F(ROI, PackedFramesClipTheBottomEdgeAndLabelsAboveTheTop) {
  Frame f(100, 100, true);
  roi->DisplayControlSet(1u << 0);
  // The rectangle reaches down to the last rows; the label stands at the top
  // of the frame, so its glyph rows would lie above row 0.
  _sROIInfoNode n = Node(10 * kSecondTicks - 6000, 1, {{77, 0.2f, 0.5f, 0.3f, 0.49f, 0.1f, 0.0f, 1}});
  ASSERT_EQ(roi->AddROI(0, &n), 0u);
  roi->DrawLatestRect(0, f.buffer, 100, 100, 1, 0, 0, 0, 0);
  EXPECT_TRUE(f.MarginsIntact());
  uint8_t* p = f.Luma();
  EXPECT_EQ(p[99 * 200 + 2 * 20], 240);      // the bottom edge reaches the last row
  EXPECT_EQ(p[50 * 200 + 2 * 20 + 1], 240);  // U of the top edge's first pair (colour 1)
  EXPECT_GT(f.Changed(), 0);
}

TEST_F(ROI, LabelsAndRectanglesNearTheRightEdgeAreNotDrawn) {
  Frame f(100, 60, false);
  roi->DisplayControlSet(1u << 1);
  _sROIInfoNode n = Node(10 * kSecondTicks - 6000, 0, {{5, 0.99f, 0.5f, 0.005f, 0.2f, 0.99f, 0.5f, 4}});
  ASSERT_EQ(roi->AddROI(1, &n), 0u);
  roi->DrawLatestRect(1, f.buffer, 100, 60, 0, 0, 0, 0, 0);
  EXPECT_EQ(f.Changed(), 0);
}

TEST_F(ROI, OldNodesOtherChannelsAndGatingDrawNothing) {
  Frame f(200, 100, false);
  roi->DisplayControlSet(1u << 1 | 3u << 20 | 2u << 28);  // channel filter 3, stream filter 2
  _sROIInfoNode old = Node(10 * kSecondTicks - kSecondTicks * 12 / 10, 0, {{1, 0.1f, 0.1f, 0.3f, 0.3f, 0.1f, 0.5f, 2}});
  ASSERT_EQ(roi->AddROI(1, &old), 0u);
  roi->DrawLatestRect(1, f.buffer, 200, 100, 0, 0, 0, 0, 2);  // 1.2 s old
  EXPECT_EQ(f.Changed(), 0);
  // Stored under channel 0 (byte 32) but naming channel 1 at byte 4: drawn,
  // while the channel-checked read refuses it.
  _sROIInfoNode other = Node(10 * kSecondTicks - 600, 0, {{1, 0.1f, 0.1f, 0.3f, 0.3f, 0.1f, 0.5f, 2}}, 1);
  ASSERT_EQ(roi->AddROI(1, &other), 0u);
  _sROIInfoNode out{};
  EXPECT_EQ(roi->GetByIndex(1, 1, &out, 0, true), 0xFFFFFFFFu);
  EXPECT_EQ(roi->GetByIndex(1, 1, &out, 0, false), 0u);
  roi->DrawLatestRect(1, f.buffer, 200, 100, 0, 0, 0, 0, 1);  // wrong stream
  roi->DrawLatestRect(1, f.buffer, 200, 100, 0, 2, 0, 0, 2);  // wrong filter
  roi->DrawLatestRect(1, nullptr, 200, 100, 0, 0, 0, 0, 2);
  EXPECT_EQ(f.Changed(), 0);
  roi->DrawLatestRect(1, f.buffer, 200, 100, 0, 3, 0, 0, 2);
  EXPECT_GT(f.Changed(), 0);
  EXPECT_TRUE(f.MarginsIntact());
}

TEST_F(ROI, ACountBeyondSixteenRecordsDrawsSixteen) {
  Frame f(400, 300, false);
  roi->DisplayControlSet(1u << 2);
  std::vector<Region> regions;
  for (int k = 0; k < 16; ++k) regions.push_back({uint32_t(k), 0.02f + 0.06f * k, 0.1f, 0.03f, 0.03f, 0.9f, 0.9f, 1});
  _sROIInfoNode n = Node(10 * kSecondTicks - 6000, 3, regions);
  uint32_t count = 100000;
  std::memcpy(n.bytes + 20, &count, 4);
  ASSERT_EQ(roi->AddROI(2, &n), 0u);
  roi->DrawLatestRect(2, f.buffer, 400, 300, 3, 0, 0, 0, 0);
  EXPECT_EQ(f.Luma()[30 * 400 + int(400 * (0.02f + 0.06f * 15))], 240);  // the 16th is drawn
  EXPECT_TRUE(f.MarginsIntact());
}

TEST_F(ROI, LabelCellsScaleWithTheFrameHeight) {
  // "1" with a 5 by 5 cell (a 1080-line frame): every lit cell is 25 pixels.
  int lit = 0;
  for (sROIGlyph const& g : gROIGlyphs)
    if (g.character == '1')
      for (int r = 0; r < g.height; ++r)
        for (int k = 0; k < g.width; ++k) lit += g.rows[r][k] != ' ';
  ASSERT_GT(lit, 0);
  Frame f(1920, 1080, false);
  sROIFrame frame;
  ASSERT_TRUE(CROIService::FrameOf(f.buffer, 1920, 1080, &frame));
  CROIService::DrawText(frame, "1", 100, 500, (1080 + 120) / 240, 1);
  int changed = 0;
  for (uint32_t i = 0; i < f.lumaBytes; ++i) changed += f.Luma()[i] != 0x11;
  EXPECT_EQ(changed, lit * 25);
  EXPECT_EQ((240 + 120) >= 480 ? (240 + 120) / 240 : 1, 1);
  // Lower-case letters other than x are drawn in upper case; unknown characters advance.
  Frame g(200, 40, false);
  ASSERT_TRUE(CROIService::FrameOf(g.buffer, 200, 40, &frame));
  CROIService::DrawText(frame, "f", 10, 20, 1, 1);
  int lower = g.Changed();
  Frame h(200, 40, false);
  ASSERT_TRUE(CROIService::FrameOf(h.buffer, 200, 40, &frame));
  CROIService::DrawText(frame, "F", 10, 20, 1, 1);
  EXPECT_EQ(lower, h.Changed());
  EXPECT_EQ(std::memcmp(g.block.data(), h.block.data(), g.block.size()), 0);
}

TEST_F(ROI, DisplayNodesByAgeAndEnable) {
  Frame f(200, 100, false);
  sROIDisplayNode node{};
  uint64_t t = 10 * kSecondTicks - 6000;
  uint32_t count = 1;
  float r[4] = {0.25f, 0.25f, 0.5f, 0.5f};
  int32_t colour = 3;
  std::memcpy(node.bytes, &t, 8);
  std::memcpy(node.bytes + 16, &count, 4);
  std::memcpy(node.bytes + 24, r, 16);
  std::memcpy(node.bytes + 40, &colour, 4);
  roi->DisplaySetNode(1, 2, &node);
  size_t ops = board::Core().lineOps.size();
  roi->DisplayAll(1, f.buffer, 200, 100, 0, 0, 0, 0);  // nothing enabled
  EXPECT_EQ(f.Changed(), 0);
  EXPECT_EQ(board::Core().lineOps.size(), ops);  // and not written back
  roi->DisplayEnable(2, true);
  roi->DisplayAll(1, f.buffer, 200, 100, 0, 0, 0, 0);
  EXPECT_GT(f.Changed(), 0);
  EXPECT_EQ(f.Luma()[25 * 200 + 50], 240);
  // Too old, in the future, or never set: not drawn.
  Frame g(200, 100, false);
  for (uint64_t when : {10 * kSecondTicks - 7 * kSecondTicks, 11 * kSecondTicks, uint64_t(0)}) {
    std::memcpy(node.bytes, &when, 8);
    roi->DisplaySetNode(1, 2, &node);
    roi->DisplayAll(1, g.buffer, 200, 100, 0, 0, 0, 0);
  }
  EXPECT_EQ(g.Changed(), 0);
  roi->DisplaySetNode(7, 2, &node);  // out of range: ignored
  roi->DisplayEnable(9, true);
}

}  // namespace
