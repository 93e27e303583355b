// The face-detection engine model through its registers from the host side:
// TME finds a drawn face and reports it on line 80 (source 22) when its
// done bit is enabled; the faults (a TME that never finishes, a stuck busy
// bit, late NORM, refused DMA); NORM cuts unrotated and rotated patches;
// PRE averages a picture into the maps TME reads, played back or streamed
// from a back-end job.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <board/board.h>
#include <board/board_devices.h>
#include "fd_engine.h"
#include "isp_model.h"

namespace {

void Idle() {
  for (;;) board_wait_for_interrupt();
}

using M = isp::FdEngineModel;
constexpr uint64_t kA = M::kBaseA, kB = M::kBaseB;
constexpr unsigned kLine = 80;
constexpr uint32_t kW = 160, kH = 120;

// Paints a face of `size` at (x, y) into a kW-wide map: a square of `skin`
// with two eyes and a mouth of their levels.
void PaintFace(std::vector<uint8_t>& m, uint32_t x, uint32_t y, uint32_t size, uint8_t skin, uint8_t eyes,
               uint8_t mouth) {
  auto fill = [&](double x0, double y0, double x1, double y1, uint8_t v) {
    for (uint32_t r = uint32_t(y + y0 * size); r < uint32_t(y + y1 * size); ++r)
      for (uint32_t c = uint32_t(x + x0 * size); c < uint32_t(x + x1 * size); ++c) m[size_t(r) * kW + c] = v;
  };
  fill(0.05, 0.0, 0.95, 1.0, skin);
  fill(0.15, 0.28, 0.40, 0.42, eyes);
  fill(0.60, 0.28, 0.85, 0.42, eyes);
  fill(0.30, 0.74, 0.70, 0.84, mouth);
}

// A map of mid-grey texture with one face: a bright square of `size` at
// (x, y) with two dark eyes, a darker mouth and a bright nose bridge.
std::vector<uint8_t> FaceMap(uint32_t x, uint32_t y, uint32_t size) {
  std::vector<uint8_t> m(size_t(kW) * kH);
  uint32_t seed = 7;
  for (auto& p : m) p = uint8_t(90 + ((seed = seed * 1103515245u + 12345u) >> 16) % 20);
  PaintFace(m, x, y, size, 190, 50, 80);
  return m;
}

class FdEngine : public ::testing::Test {
 protected:
  void SetUp() override { board::CoreBoot(Idle); }
  void TearDown() override { board::Shutdown(); }
  static void Wr(uint64_t a, uint32_t v) { board::HostWrite(a, v, 4); }
  static uint32_t Rd(uint64_t a) { return uint32_t(board::HostRead(a, 4)); }
  static uint32_t Phys(uint64_t a) { return uint32_t(board::PhysicalBase() + a); }
  static uint8_t* At(uint64_t a) { return reinterpret_cast<uint8_t*>(uintptr_t(a)); }
  static constexpr uint64_t kMap = BOARD_SHARED_BASE + 0x100000, kOut = kMap + 0x10000, kDesc = kOut + 0x10000,
                            kNorm = kDesc + 0x1000;
  // TME on the map at kMap, its record at kOut; the done bits enabled.
  static void StartTME(std::vector<uint8_t> const& map) {
    std::memcpy(At(kMap), map.data(), map.size());
    Wr(kA + 0x000, Phys(kMap));
    Wr(kA + 0x008, kW);
    Wr(kA + 0x028, kW | kH << 16);
    Wr(kB + 0x200, Phys(kOut));
    Wr(kA + M::kEnable, M::kTMEDone | M::kNORMDone);
    Wr(kA + 0x01C, 0);
    Wr(kA + 0x124, 0);
    Wr(kA + 0x124, 1);
  }
};

TEST_F(FdEngine, TMEFindsTheFaceAndRaisesSource22OnLine80) {
  StartTME(FaceMap(50, 30, 48));
  ASSERT_TRUE(board::RunUntil([] { return board::LineRaised(kLine); }, board::kSecond));
  EXPECT_EQ(Rd(kA + M::kStatus), M::kTMEDone);
  uint32_t count;
  std::memcpy(&count, At(kOut), 4);
  ASSERT_GE(count, 1u);
  M::Candidate best;
  std::memcpy(&best, At(kOut + 8), sizeof best);
  std::printf("TME: %u candidates, best at (%u, %u) size %u score %u (face at (50, 30) size 48)\n", count, best.x,
              best.y, best.size, best.score);
  EXPECT_NEAR(best.x + best.size / 2.0, 74, 6);
  EXPECT_NEAR(best.y + best.size / 2.0, 54, 6);
  EXPECT_NEAR(best.size, 48, 16);
  uint32_t counters = 0;
  for (uint32_t i = 0; i < 6; ++i) counters += Rd(kA + 0x0F8 + 4 * i);
  EXPECT_EQ(counters, count) << "the six counters split the candidates by scale";
  Wr(kA + M::kClear, M::kNORMDone);  // another bit: the line stays up
  EXPECT_TRUE(board::LineRaised(kLine));
  Wr(kA + M::kClear, M::kTMEDone);
  EXPECT_FALSE(board::LineRaised(kLine));
  // Done but not enabled: the status stands, the line stays low.
  Wr(kA + M::kEnable, 0);
  Wr(kA + 0x124, 0);
  Wr(kA + 0x124, 1);
  board::RunFor(10 * board::kMillisecond);
  EXPECT_EQ(Rd(kA + M::kStatus), M::kTMEDone);
  EXPECT_FALSE(board::LineRaised(kLine));
}

// A face flush with the map's far edges is scanned where it lies: the last
// window of a row or column ends on the edge even where the scale's steps
// stop short of it (48 steps by 6: in 160 columns the last step is 108,
// the edge window 112; in 118 rows 66 and 70).
TEST_F(FdEngine, ScanReachesTheMapsFarEdges) {
  struct Case {
    char const* what;
    uint32_t h, x, y;  // map rows scanned, the face's corner
  } const kCases[] = {
      {"bottom right corner, both axes short", 118, kW - 48, 118 - 48},
      {"right edge, columns short", kH, kW - 48, 30},
      {"bottom edge, rows short", 118, 48, 118 - 48},
      {"bottom right corner, rows on a step", kH, kW - 48, kH - 48},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.what);
    uint32_t per[M::kScales];
    std::vector<M::Candidate> const f = M::Scan(FaceMap(c.x, c.y, 48).data(), kW, c.h, kW, 100, per);
    ASSERT_FALSE(f.empty());
    std::printf("%s: best at (%u, %u) size %u\n", c.what, f[0].x, f[0].y, f[0].size);
    EXPECT_EQ(f[0].x, c.x);
    EXPECT_EQ(f[0].y, c.y);
    EXPECT_EQ(f[0].size, 48u);
  }
}

// Flat maps give no candidate; a map of strong pixel noise may give some,
// every one scored below a drawn face.
TEST_F(FdEngine, ScanOfFacelessMapsFindsNothingOrLessThanAFace) {
  uint32_t per[M::kScales];
  std::vector<uint8_t> const face = FaceMap(50, 30, 48);
  std::vector<M::Candidate> const f = M::Scan(face.data(), kW, kH, kW, 100, per);
  ASSERT_FALSE(f.empty());
  {  // the model's wall time for a map of 320 x 240 (a figure, not a gate)
    std::vector<uint8_t> big(320 * 240, 100);
    auto const t0 = std::chrono::steady_clock::now();
    M::Scan(big.data(), 320, 240, 320, 3071, per);
    double const ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("TME scan of 320 x 240: %.2f ms wall\n", ms);
  }
  struct Case {
    char const* what;
    uint8_t base, spread;
    size_t most;
  };
  for (Case c : {Case{"flat black", 0, 1, 0}, Case{"flat white", 255, 1, 0}, Case{"noise", 60, 120, 100}}) {
    std::vector<uint8_t> m(size_t(kW) * kH);
    uint32_t seed = 3;
    for (auto& p : m) p = uint8_t(c.base + ((seed = seed * 1103515245u + 12345u) >> 16) % c.spread);
    std::vector<M::Candidate> const n = M::Scan(m.data(), kW, kH, kW, 100, per);
    std::printf("scan of %s: %zu candidates\n", c.what, n.size());
    EXPECT_LE(n.size(), c.most) << c.what;
    for (M::Candidate const& k : n) EXPECT_LT(k.score, f[0].score) << c.what;
  }
}

// A face in shadow before a bright background (a backlit face): skin of 40
// levels on 200, eyes 16 and mouth 10 levels darker than the skin; TME
// judges the template's steps against the cheeks' level and finds it where
// it lies, as it finds a lit face.
TEST_F(FdEngine, ScanFindsAFaceInShadowBeforeABrightBackground) {
  std::vector<uint8_t> m(size_t(kW) * kH);
  uint32_t seed = 11;
  for (auto& p : m) p = uint8_t(198 + ((seed = seed * 1103515245u + 12345u) >> 16) % 5);
  uint32_t const x = 60, y = 40, size = 48;
  PaintFace(m, x, y, size, 40, 24, 30);
  uint32_t per[M::kScales];
  std::vector<M::Candidate> const f = M::Scan(m.data(), kW, kH, kW, 100, per);
  ASSERT_FALSE(f.empty()) << "no candidate for the face in shadow";
  std::printf("face in shadow: %zu candidates, best at (%u, %u) size %u score %u\n", f.size(), f[0].x, f[0].y,
              f[0].size, f[0].score);
  EXPECT_NEAR(f[0].x + f[0].size / 2.0, x + size / 2.0, 6);
  EXPECT_NEAR(f[0].y + f[0].size / 2.0, y + size / 2.0, 6);
  EXPECT_NEAR(f[0].size, size, 16);
}

TEST_F(FdEngine, FaultsStallBusyAndDMA) {
  // A TME that never finishes; 1 at 0x01C cancels it.
  isp::FdEngine().tmeStall = true;
  StartTME(FaceMap(50, 30, 48));
  EXPECT_FALSE(board::RunUntil([] { return board::LineRaised(kLine); }, 100 * board::kMillisecond));
  Wr(kA + 0x01C, 1);
  isp::FdEngine().tmeStall = false;
  // A reset reads back idle, unless the busy fault holds the bit.
  Wr(kA + 0x124, 2);
  EXPECT_EQ(Rd(kA + 0x124) & 2, 0u);
  isp::FdEngine().busyStuck = true;
  Wr(kA + 0x16070, 2);
  EXPECT_EQ(Rd(kA + 0x16070) & 2, 2u);
  isp::FdEngine().busyStuck = false;
  Wr(kA + 0x16070, 2);
  EXPECT_EQ(Rd(kA + 0x16070) & 2, 0u);
  // Refused DMA: the error bits, and the stage still finishes.
  isp::FdEngine().dmaFault = true;
  StartTME(FaceMap(50, 30, 48));
  ASSERT_TRUE(board::RunUntil([] { return board::LineRaised(kLine); }, board::kSecond));
  EXPECT_EQ(Rd(kA + M::kError) & 3, 3u);
  EXPECT_EQ(Rd(kA + 0x0F8), 0u);
}

// NORM on a frame whose pixel is x + 2 y: an unrotated patch of scale 1 is
// the frame's crop; a patch turned by an eighth turn steps along the
// diagonal; late NORM finishes only after its delay.
TEST_F(FdEngine, NORMCutsUnrotatedAndRotatedPatches) {
  constexpr uint32_t fw = 128, fh = 96, s = 16;
  std::vector<uint8_t> f(size_t(fw) * fh);
  for (uint32_t y = 0; y < fh; ++y)
    for (uint32_t x = 0; x < fw; ++x) f[y * fw + x] = uint8_t((x + 2 * y) & 0xFF);
  std::memcpy(At(kMap), f.data(), f.size());
  struct Case {
    char const* what;
    double angle;  // radians
    board::Time delay;
  };
  for (Case c : {Case{"unrotated", 0.0, 0}, Case{"eighth turn", M_PI / 4, 0}, Case{"late", 0.0, 50 * board::kMillisecond}}) {
    std::memset(At(kNorm), 0, 4096);
    // One descriptor at (40, 30), a pixel step of 1: steps (cos, sin) in
    // 1/4096 pixel.
    int32_t const C = int32_t(std::lround(4096 * std::cos(c.angle))), S = int32_t(std::lround(4096 * std::sin(c.angle)));
    uint32_t d[8] = {Phys(kMap + 40 + 30 * fw), 1u << 16, uint32_t(uint16_t(C)) | uint32_t(uint16_t(S)) << 16,
                     16384, 40 | s << 24, 30, 0, 0};
    std::memcpy(At(kDesc), d, sizeof d);
    for (uint32_t i = 0; i < 64; ++i) Wr(kA + 0x16100 + 4 * i, 0);  // table: all 0
    Wr(kA + 0x16004, Phys(kDesc));
    Wr(kA + 0x16008, Phys(kMap));
    Wr(kA + 0x1600C, Phys(kMap + fw * fh - 1));
    Wr(kA + 0x16010, fw | fw << 16);
    Wr(kA + 0x16048, Phys(kNorm));
    Wr(kA + 0x1604C, 1024);  // the table map
    Wr(kA + 0x16064, 2048);  // the statistics
    Wr(kA + M::kEnable, M::kNORMDone);
    Wr(kA + M::kClear, 0xFFFFFFFF);
    Wr(kA + 0x16070, 1);
    isp::FdEngine().normDelay = c.delay;
    board::Time const t0 = board::Now();
    Wr(kA + 0x16000, 1u << 16 | 2u << 1 | 1u << 4 | 1);
    ASSERT_TRUE(board::RunUntil([] { return board::LineRaised(kLine); }, board::kSecond)) << c.what;
    EXPECT_GE(board::Now() - t0, c.delay) << c.what;
    uint8_t const* p = At(kNorm);
    for (uint32_t v = 0; v < s; v += 5)
      for (uint32_t u = 0; u < s; u += 5) {
        double const x = 40 + u * std::cos(c.angle) - v * std::sin(c.angle);
        double const y = 30 + u * std::sin(c.angle) + v * std::cos(c.angle);
        EXPECT_NEAR(p[v * s + u], std::lround(x) + 2 * std::lround(y), 3) << c.what << " u " << u << " v " << v;
      }
    EXPECT_EQ(At(kNorm + 1024)[0], 0) << "the table map is the patch through the table";
    uint32_t mean;
    std::memcpy(&mean, At(kNorm + 2048), 4);
    EXPECT_GT(mean, 0u);
    Wr(kA + 0x16070, 0);
  }
}

}  // namespace

namespace {

// PRE on a picture that is the face map at twice its size: output 1 of the
// whole picture is the face map again, output 2 at the picture's size the
// picture, in either register bank; a crop of the right half gives that
// half of the face map; TME then finds the face on PRE's map 0. A refused
// read sets its error bit and PRE still finishes. The run takes the
// registers as they are at the go; its done raises source 22 when enabled.
TEST_F(FdEngine, PREAveragesTheCropIntoItsMapsForTME) {
  constexpr uint32_t pw = 2 * kW, ph = 2 * kH;
  std::vector<uint8_t> const face = FaceMap(50, 30, 48);
  std::vector<uint8_t> picture(size_t(pw) * ph);
  for (uint32_t y = 0; y < ph; ++y)
    for (uint32_t x = 0; x < pw; ++x) picture[size_t(y) * pw + x] = face[size_t(y / 2) * kW + x / 2];
  constexpr uint64_t kPicture = kNorm + 0x10000, kMap0 = kPicture + 0x20000, kMap3 = kMap0 + 0x10000;
  std::memcpy(At(kPicture), picture.data(), picture.size());
  struct Case {
    char const* what;
    uint32_t bank, x0, x1, w1, w2;
  } const cases[] = {
      {"right half, no output 2", 0, pw / 2, pw - 1, kW / 2, 0},
      {"whole picture, bank 1", 1, 0, pw - 1, kW, pw},
      {"whole picture, bank 0", 0, 0, pw - 1, kW, pw},
  };
  for (Case const& c : cases) {
    std::memset(At(kMap0), 0, 0x20000);
    uint64_t const a = kA + 0x1E000 + 0x1000 * c.bank, b = kB + 0x100 * c.bank;
    Wr(kA + 0x17030, c.bank ? 2 : 0);
    Wr(kA + 0x17014, Phys(kPicture));
    Wr(kA + 0x17008, pw << 16);
    Wr(a + 0x104, pw | ph << 16);
    Wr(a + 0x000, c.x0 | c.x1 << 16);
    Wr(a + 0x004, 0 | (ph - 1) << 16);
    Wr(a + 0x040, c.w1 | kH << 16);
    Wr(a + 0x018, c.w2 | (c.w2 ? ph : 0) << 16);
    Wr(b + 0x300, Phys(kMap0));
    Wr(b + 0x30C, kW);
    Wr(b + 0x324, Phys(kMap3));
    Wr(kA + M::kClear, 0xFFFFFFFF);
    Wr(kA + M::kEnable, M::kPREDone);
    Wr(kA + 0x1703C, 1);
    Wr(kA + 0x17034, 1);
    EXPECT_EQ(Rd(kA + 0x17034) & 1, 0u) << c.what;
    // Registers written after the go (a streamed job's image) leave the run as it was.
    Wr(kA + 0x17014, 0);
    Wr(a + 0x104, 0);
    Wr(b + 0x300, 0);
    EXPECT_FALSE(board::LineRaised(kLine)) << c.what << ": done only after the run's time";
    ASSERT_TRUE(board::RunUntil([] { return (Rd(kA + M::kStatus) & M::kPREDone) != 0; }, board::kSecond)) << c.what;
    EXPECT_TRUE(board::LineRaised(kLine)) << c.what << ": an enabled PRE-done raises source 22";
    Wr(kA + M::kEnable, 0);
    EXPECT_EQ(Rd(kA + M::kError), 0u) << c.what;
    bool same = true;
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < c.w1; ++x) same = same && At(kMap0)[y * kW + x] == face[y * kW + c.x0 / 2 + x];
    EXPECT_TRUE(same) << c.what << ": map 0";
    bool const map3 = std::memcmp(At(kMap3), picture.data(), picture.size()) == 0;
    EXPECT_EQ(map3, c.w2 != 0) << c.what << ": map 3 written only with an output 2";
    EXPECT_GT(Rd(kA + 0x17020), 100u) << c.what << ": the statistic of a textured map";
  }
  // TME on PRE's map 0 of the whole picture (the last case).
  std::vector<uint8_t> map0(At(kMap0), At(kMap0) + face.size());
  ASSERT_EQ(map0, face);
  StartTME(map0);
  ASSERT_TRUE(board::RunUntil([] { return board::LineRaised(kLine); }, board::kSecond));
  uint32_t count;
  std::memcpy(&count, At(kOut), 4);
  EXPECT_GE(count, 1u);

  {  // PRE's wall time for a picture of 1280 x 960 into 320 x 240 and 640 x 480 (a figure, not a gate)
    std::vector<uint8_t> big(1280 * 960, 100), m1(320 * 240), m2(640 * 480);
    auto const t0 = std::chrono::steady_clock::now();
    M::Average(big.data(), 1280, 0, 0, 1280, 960, m1.data(), 320, 320, 240);
    M::Average(big.data(), 1280, 0, 0, 1280, 960, m2.data(), 640, 640, 480);
    double const ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("PRE of 1280 x 960: %.2f ms wall\n", ms);
  }

  isp::FdEngine().dmaFault = true;
  Wr(kA + M::kClear, 0xFFFFFFFF);
  Wr(kA + 0x17034, 1);
  ASSERT_TRUE(board::RunUntil([] { return (Rd(kA + M::kStatus) & M::kPREDone) != 0; }, board::kSecond));
  EXPECT_EQ(Rd(kA + M::kError) & 0x10, 0x10u);
  EXPECT_EQ(Rd(kA + 0x17020), 0u);
  EXPECT_EQ(isp::FdEngine().PRERuns(), 4u);
}

}  // namespace

namespace {

// PRE streamed from a back-end job: a job of source 20 reads a raw frame
// whose every RGGB cell holds one value of the doubled face map (so the
// frame's luma is that picture), its go routed to the back-end interface
// (destination 555). The PRE registers are written where the engine
// server's register image lands them (the bank at 0x1E000 and window B's
// map addresses when the job is loaded, the input mode and the bank select
// at its start), the interface's source size in the job's ISP bank. PRE's
// done and statistic are there when the job's source-done is.
class FdStreaming : public FdEngine {
 protected:
  static constexpr uint32_t kSource = 20, kRawDma = 0xE38, kToBeif = 1u << 24, kPW = 2 * kW, kPH = 2 * kH;
  static constexpr uint64_t kRaw = kNorm + 0x10000, kMap0 = kRaw + 0x50000, kMap3 = kMap0 + 0x10000;
  struct Setup {
    uint32_t bank = 0, x0 = 0, x1 = kPW - 1, w1 = kW, beif = kPW | kPH << 16, input = kPW | kPH << 16;
    uint32_t mode = 2, enables = 7u << 27, route = kToBeif;
  };
  void SetUp() override {
    FdEngine::SetUp();
    face_ = FaceMap(50, 30, 48);
    picture_.resize(size_t(kPW) * kPH);
    for (uint32_t y = 0; y < kPH; ++y)
      for (uint32_t x = 0; x < kPW; ++x) picture_[size_t(y) * kPW + x] = face_[size_t(y / 2) * kW + x / 2];
    for (uint32_t y = 0; y < 2 * kPH; ++y)
      for (uint32_t x = 0; x < 2 * kPW; ++x) At(kRaw)[size_t(y) * 2 * kPW + x] = picture_[size_t(y / 2) * kPW + x / 2];
  }
  static void Isp(uint32_t bank, uint32_t offset, uint32_t v) {
    Wr(isp::kIspBase + isp::kBankOffset * bank + offset, v);
  }
  // Loads the job as the engine server does and runs it to its end.
  static void RunJob(Setup const& c) {
    std::memset(At(kMap0), 0xEE, 0x30000);
    uint64_t const a = kA + 0x1E000 + 0x1000 * c.bank, b = kB + 0x100 * c.bank;
    Wr(a + 0x000, c.x0 | c.x1 << 16);
    Wr(a + 0x004, 0 | (kPH - 1) << 16);
    Wr(a + 0x018, kPW | kPH << 16);  // output 2 (map 3) at the input's size
    Wr(a + 0x040, c.w1 | kH << 16);  // output 1 (map 0)
    Wr(a + 0x050, 0x10 | c.enables);
    Wr(a + 0x104, c.input);
    Wr(b + 0x300, Phys(kMap0));
    Wr(b + 0x30C, kW);
    Wr(b + 0x324, Phys(kMap3));
    Isp(c.bank, 0x14670, c.beif);
    Isp(c.bank, kRawDma, 1);
    Isp(c.bank, kRawDma + 12, 0);  // 8-bit samples
    Isp(c.bank, kRawDma + 16, Phys(kRaw));
    Isp(c.bank, kRawDma + 20, 2 * kPW);
    Isp(c.bank, kRawDma + 28, 2 * kPW | 2 * kPH << 16);
    Wr(kA + M::kClear, 0xFFFFFFFF);
    Wr(kA + 0x17034, c.mode);
    Wr(kA + 0x17030, c.bank ? 2 : 0);
    Isp(0, 0x44 + 4 * kSource, 1 | c.bank << 1 | c.route);
    board::RunFor(isp::Model().JobOf(kSource).due - board::Now() - 1);
    ASSERT_TRUE(isp::Model().JobOf(kSource).running);
    ASSERT_EQ(Rd(kA + M::kStatus) & M::kPREDone, 0u) << "PRE finishes with the job, not before";
    board::RunFor(2);
    ASSERT_FALSE(isp::Model().JobOf(kSource).running);
  }
  bool Map0IsFace(uint32_t x0, uint32_t w1) const {
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < w1; ++x)
        if (At(kMap0)[y * kW + x] != face_[y * kW + x0 / 2 + x]) return false;
    return true;
  }
  std::vector<uint8_t> face_, picture_;
};

TEST_F(FdStreaming, ABackEndJobHandsPREItsPictureAtTheInterfacesSize) {
  struct Case {
    char const* what;
    Setup s;
    bool done;
    uint32_t error;
  };
  Setup right, bank1, fallback, unarmed, playback, unrouted, small;
  right.x0 = kPW / 2, right.w1 = kW / 2;
  bank1.bank = 1;
  fallback.beif = 0;
  unarmed.enables = 0;
  playback.mode = 0;
  unrouted.route = 0;
  small.beif = kPW / 2 | kPH << 16;
  Case const cases[] = {
      {"whole picture, bank 0", {}, true, 0},
      {"right half", right, true, 0},
      {"whole picture, bank 1", bank1, true, 0},
      {"interface size 0: the input size", fallback, true, 0},
      {"no map enabled", unarmed, false, 0},
      {"not streaming", playback, false, 0},
      {"job not routed to the interface", unrouted, false, 0},
      {"input wider than the interface's picture", small, true, 0x10},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t const runs = isp::FdEngine().PRERuns();
    RunJob(c.s);
    EXPECT_EQ((Rd(kA + M::kStatus) & M::kPREDone) != 0, c.done);
    EXPECT_EQ(isp::FdEngine().PRERuns() - runs, c.done ? 1u : 0u);
    EXPECT_EQ(Rd(kA + M::kError), c.error);
    bool const maps = c.done && c.error == 0;
    EXPECT_EQ(Map0IsFace(c.s.x0, c.s.w1), maps) << "map 0";
    EXPECT_EQ(std::memcmp(At(kMap3), picture_.data(), picture_.size()) == 0, maps && c.s.x0 == 0) << "map 3";
    if (maps) {
      EXPECT_GT(Rd(kA + 0x17020), 100u) << "the statistic of a textured map";
    } else if (c.done) {
      EXPECT_EQ(Rd(kA + 0x17020), 0u);
    }
  }
  // TME finds the face on the streamed map 0.
  RunJob({});
  std::vector<uint8_t> const map0(At(kMap0), At(kMap0) + face_.size());
  StartTME(map0);
  ASSERT_TRUE(board::RunUntil([] { return board::LineRaised(kLine); }, board::kSecond));
  uint32_t count;
  std::memcpy(&count, At(kOut), 4);
  EXPECT_GE(count, 1u);
}

// Faults: a PRE that never finishes, refused map writes, a PRE reset while
// the job runs (its picture is dropped).
TEST_F(FdStreaming, FaultsStallRefusedWritesAndAResetMeanwhile) {
  isp::FdEngine().preStall = true;
  RunJob({});
  EXPECT_EQ(Rd(kA + M::kStatus) & M::kPREDone, 0u);
  EXPECT_FALSE(Map0IsFace(0, kW));
  isp::FdEngine().preStall = false;

  isp::FdEngine().dmaFault = true;
  RunJob({});
  EXPECT_EQ(Rd(kA + M::kStatus) & M::kPREDone, M::kPREDone);
  EXPECT_EQ(Rd(kA + M::kError) & 0x20, 0x20u);
  EXPECT_EQ(At(kMap0)[0], 0xEE);
  isp::FdEngine().dmaFault = false;

  Wr(kA + M::kError, 0);
  Wr(kA + M::kClear, 0xFFFFFFFF);
  Setup s;
  Wr(kA + 0x17034, s.mode);
  Isp(0, 0x44 + 4 * kSource, 1 | s.route);
  Wr(kA + 0x1703C, 2);  // stage reset
  board::RunFor(isp::Model().JobOf(kSource).due - board::Now() + 1);
  ASSERT_FALSE(isp::Model().JobOf(kSource).running);
  EXPECT_EQ(Rd(kA + M::kStatus) & M::kPREDone, 0u);
}

}  // namespace
