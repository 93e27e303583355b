// The statistics filter's frame programming: the statistics buffer
// directory on tables of enabled components, the per-frame gain arithmetic,
// the metadata-driven block settings read back from a shadow configuration,
// frames programmed into the block with every DMA inside its destination,
// and a frame programmed ahead on the other register bank.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "drivers/isp/CDMADrvVuno.h"
#include "filters/AWB/AWBFrameMeta.h"
#include "filters/FESTAT/CFEStatVano.h"
#include "filters/Flow/CFlowBase.h"
#include "fwtest/board_test.h"
#include "isp_fe_stats.h"
#include "isp_model.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

namespace {

using FEStatFrame = fwtest::BoardTest;

// The statistics share of the frame metadata and the white-balance share
// lie apart.
static_assert(kFEStatFrameMetaOffset + sizeof(sFEStatFrameMeta) <= kAWBFrameMetaOffset);
// Together with the assertion above this fixes the order: statistics share, white-balance share,
// then the master linearisation table. A share that grows into its neighbour stops the build
// instead of corrupting metadata at run time.
static_assert(kAWBFrameMetaOffset + sizeof(sAWBFrameMeta) <= kFEStatSlinMasterOffset);

// ---- the directory ----

struct Layout {
  // The expected rows are brace lists in exactly this order, so adding or moving a field changes
  // the meaning of every row. Room and use of the misc block are separate fields: miscReserve
  // moves the blocks behind it, miscSize is only what the enabled results take.
  u32 tileOff, tileSize, miscOff, miscReserve, miscSize, thumbOff, thumbSize, localOff, localSize, fpnsOff, total;
  // The defaulted comparison covers all eleven fields, so one EXPECT_EQ checks the whole
  // directory.
  bool operator==(Layout const&) const = default;
};
// The list is positional and has to follow the member order of Layout. The total comes from the
// header's own field, so the caller can compare it with the value that FEStatLayoutFill returns.
Layout Read(_FE_3A_Stats_Vuno const& h) {
  return {FEStatHdr32(&h, kFEStatHdrTileOffset), FEStatHdr32(&h, kFEStatHdrTileSize),
          FEStatHdr32(&h, kFEStatHdrMiscOffset), FEStatHdr32(&h, kFEStatHdrMiscReserve),
          FEStatHdr32(&h, kFEStatHdrMiscSize),   FEStatHdr32(&h, kFEStatHdrThumbOffset),
          FEStatHdr32(&h, kFEStatHdrThumbSize),  FEStatHdr32(&h, kFEStatHdrLocalOffset),
          FEStatHdr32(&h, kFEStatHdrLocalSize),  FEStatHdr32(&h, kFEStatHdrFPNSOffset),
          h.totalSize};
}
// Lets a failing comparison print both directories as offset+size pairs instead of raw bytes.
std::ostream& operator<<(std::ostream& o, Layout const& l) {
  return o << "tiles " << l.tileOff << "+" << l.tileSize << " misc " << l.miscOff << "+" << l.miscSize << " (reserve "
           << l.miscReserve << ") thumbs " << l.thumbOff << "+" << l.thumbSize << " local " << l.localOff << "+"
           << l.localSize << " fpns " << l.fpnsOff << " total " << l.total;
}

TEST(FEStatBufferLayout, DirectoryOfTheEnabledComponents) {
  using Setup = void (*)(_FE_3A_Stats_Vuno&);
  // Each setup writes only the fields it needs into a zeroed header, so whatever a row doesn't set
  // counts as disabled or zero.
  struct Case {
    char const* what;
    Setup setup;
    Layout want;
  } const cases[] = {
      {"nothing enabled", [](_FE_3A_Stats_Vuno&) {},
       {1152, 0, 1152, 5248, 0, 11264, 0, 11264, 0, 11264, 11264}},
      {"4 x 2 tiles, colour histogram and 100 row-sum bytes",
       [](_FE_3A_Stats_Vuno& h) {
         // Eight tiles take 512 bytes, 64 each, which moves the misc block from 1,152 to 1,664.
         // The reserve grows by the misc size: 5,248 + 16,484 = 21,732. The sum 1,664 + 21,732 +
         // 4,927 is 28,323, and down to a multiple of 64 that gives 28,288.
         h.tileColumns = 4;
         h.tileRows = 2;
         h.colorHistEnable = 1;
         h.lumaRowSumEnable = 1;
         h.lumaRowSumHeight = 100;
       },
       // misc = 1152 + 512; base 16,484; thumbnails at (1664 + 21,732 + 4,927) down to 64
       {1152, 512, 1664, 21732, 16484, 28288, 0, 28288, 0, 28288, 28288}},
      {"an odd tile block rounds the misc block up to 64",
       [](_FE_3A_Stats_Vuno& h) {
         h.tileColumns = 3;
         h.tileRows = 1;  // 192 bytes: 1,344
         h.histEnable = 1;
         h.hist1Enable = 1;
         FEStatHdr16Set(&h, kFEStatHdrComp14Enable, 1);
         FEStatHdr16Set(&h, kFEStatHdrColSumEnable, 1);
         // The width adds its own byte count to the misc size, so 10,280 is 10,240 + 40. The
         // reserve is again 5,248 more, 15,528, and 1,344 + 15,528 + 4,927 = 21,799 goes down to
         // 21,760 for the thumbnails.
         FEStatHdr16Set(&h, kFEStatHdrColSumWidth, 40);
       },
       {1152, 192, 1344, 15528, 10280, 21760, 0, 21760, 0, 21760, 21760}},
      {"two thumbnails of 64 x 48 down by 4 and a 128 x 96 local histogram of 16 x 16 blocks",
       [](_FE_3A_Stats_Vuno& h) {
         FEStatHdr32Set(&h, kFEStatHdrThumbCount, 2);
         // Regions are packed with the width in the upper 16 bits and the height in the lower 16.
         FEStatHdr32Set(&h, kFEStatHdrThumbRegion, 64 << 16 | 48);
         FEStatHdr16Set(&h, kFEStatHdrThumbFactorX, 4);
         // The vertical factor is the 16-bit field right behind the horizontal one. 64 / 4 by 48 /
         // 4 gives 16 x 12 samples of two bytes, 384 bytes for each thumbnail.
         FEStatHdr16Set(&h, kFEStatHdrThumbFactorX + 2, 4);
         FEStatHdr16Set(&h, kFEStatHdrLocalEnable, 1);
         FEStatHdr32Set(&h, kFEStatHdrLocalRegion, 128 << 16 | 96);
         FEStatHdr16Set(&h, kFEStatHdrLocalBlockW, 16);
         FEStatHdr16Set(&h, kFEStatHdrLocalBlockH, 16);
         // With nothing else enabled the thumbnails start at 11,264. Their 768 bytes put the local
         // histogram at 12,032, and its 3,072 bytes end the layout at 15,104.
         FEStatHdr16Set(&h, kFEStatHdrLocalBins, 32);
       },
       // thumbnails 2 x 16 x 12 x 2 = 768; local histogram 8 x 6 x 32 x 2 = 3,072
       {1152, 0, 1152, 5248, 0, 11264, 768, 12032, 3072, 15104, 15104}},
      {"a thumbnail factor of 0 and a local block of 0 take no room",
       [](_FE_3A_Stats_Vuno& h) {
         // The count and the enable are set while the downsample factors and block sizes stay 0.
         // These are divisors in the size calculation, so the row pins that a zero yields size 0
         // rather than a division by zero.
         FEStatHdr32Set(&h, kFEStatHdrThumbCount, 1);
         FEStatHdr32Set(&h, kFEStatHdrThumbRegion, 64 << 16 | 48);
         FEStatHdr16Set(&h, kFEStatHdrLocalEnable, 1);
         FEStatHdr32Set(&h, kFEStatHdrLocalRegion, 128 << 16 | 96);
       },
       {1152, 0, 1152, 5248, 0, 11264, 0, 11264, 0, 11264, 11264}},
      {"window results: AE 0 extended (96), AWB 1 (64), AF 3 with all three groups (256), AF 5 plain (128)",
       [](_FE_3A_Stats_Vuno& h) {
         h.aeEnable[0] = 1;
         h.aeAwbExtMask = 1;
         h.awbEnable[1] = 1;
         h.afEnable[3] = h.afEnable[5] = 1;
         // Bit 3 selects window 3 in all three masks. Window 5 has no bit set and keeps the plain
         // 128 bytes, so the windows add up to 96 + 64 + 256 + 128 = 544. The reserve stays at
         // 5,248, as with nothing enabled: window results don't move the thumbnails.
         h.afSumMask = h.afSum2Mask = h.afCountMask = 1 << 3;
         h.aeAwbExtMask |= 1 << 4;  // a mask bit of a window that is off counts nothing
       },
       {1152, 0, 1152, 5248, 544, 11264, 0, 11264, 0, 11264, 11264}},
  };
  for (auto const& c : cases) {
    // A fresh zeroed header for each row keeps one row's enables from leaking into the next.
    _FE_3A_Stats_Vuno h{};
    c.setup(h);
    u32 const total = FEStatLayoutFill(&h);
    Layout const got = Read(h);
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_EQ(total, got.total) << c.what;
    // The offsets, the local histogram size and the total have to be multiples of 64. The misc
    // size is left out on purpose, because values such as 16,484 are legitimate there.
    for (u32 v : {got.tileOff, got.miscOff, got.thumbOff, got.localOff, got.localSize, got.total})
      EXPECT_EQ(v % 64, 0u) << c.what << ": " << v;
  }
}

// ---- gains ----

TEST(FEStatGains, PreGainOverflowAndTheClampOfTheLargestGain) {
  // In the unity row a pre-gain of 256 becomes 4,096, a factor of 16. 4,096 x 16 = 65,536 just
  // misses 16 bits and is clamped to 65,535 with the factor still 256. 8,192 x 16 is twice the
  // range, so the factor becomes 512 and the colour gains carry the excess.
  struct Case {
    char const* what;
    u16 pre;
    u32 d;
    u16 mult;
    u32 r, b;
    sFEStatGains want;
  } const cases[] = {
      {"unity", 256, 0x2000, 256, 0x4000, 0x4000, {4096, 256, 0x4000, 0x4000, 0x4000}},
      {"pre-gain 4,096: clamped, factor still 256", 4096, 0x2000, 256, 0x4000, 0x4000,
       {65535, 256, 0x4000, 0x4000, 0x4000}},
      {"pre-gain 8,192: factor 512 doubles every gain", 8192, 0x2000, 256, 0x4000, 0x4000,
       {65535, 512, 0x8000, 0x8000, 0x8000}},
      {"the multiplier scales the digital gain", 256, 0x2000, 512, 0x4000, 0x2000, {4096, 256, 0x8000, 0x8000, 0x4000}},
      {"largest exactly 0x1FFFC: unscaled", 256, 0xFFFE, 256, 0x4000, 0x4000, {4096, 256, 0x1FFFC, 0x1FFFC, 0x1FFFC}},
      // red 0xFFFF x 2.0 = 0x1FFFE: k = 0x1FFFC00 / 0x1FFFE = 255 scales all three
      {"largest above 0x1FFFC: all scaled by 255/256", 256, 0x4000, 256, 0xFFFF, 0x4000,
       {4096, 256, 32640, 130558, 32640}},
  };
  // Green is twice the digital gain at unity, and red and blue scale it by their gain over 0x4000.
  // In the last row green is 0x8000 and red 0x1FFFE; times 255 / 256, rounded down, they become
  // 32,640 and 130,558. Scaling all three together keeps the colour ratio.
  for (auto const& c : cases) {
    sFEStatGains const g = FEStatGainsCompute(c.pre, c.d, c.mult, c.r, c.b);
    // Comparing vectors prints all five values when one differs, which shows whether the clamp or
    // the scaling went wrong.
    EXPECT_EQ(std::vector<u32>({g.iblcGain, g.overflow, g.green, g.red, g.blue}),
              std::vector<u32>({c.want.iblcGain, c.want.overflow, c.want.green, c.want.red, c.want.blue}))
        << c.what;
  }
}

TEST(FEStatGains, LumaWeightsFromTheColumnSums) {
  struct Case {
    // The matrix is row by row, so column 0 is elements 0, 3 and 6. Each weight is the column's
    // share of the positive sum times 2,048, rounded down: 3,000 of 4,000 gives 1,536, and three
    // equal columns give 682 each, 2,046 in total. With no positive column there is no sum to
    // divide by.
    i16 m[9];
    i16 w[3];
  } const cases[] = {
      {{4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, {682, 682, 682}},
      {{-100, 2000, 0, 0, 0, 0, -100, 0, 0}, {0, 2048, 0}},  // a negative column counts 0
      {{-1, -1, -1, 0, 0, 0, 0, 0, 0}, {0, 0, 0}},             // nothing positive: all 0
      {{3000, 1000, 0, 0, 0, 0, 0, 0, 0}, {1536, 512, 0}},
  };
  for (auto const& c : cases) {
    i16 w[3];
    FEStatLTMWeights(c.m, w);
    EXPECT_EQ(std::vector<i16>(w, w + 3), std::vector<i16>(c.w, c.w + 3)) << c.m[0] << " " << c.m[1];
  }
}

TEST(FEStatFrameTables, FormatsBanksAndTheBuiltinCurve) {
  struct Pix {
    // Sources 0, 4 and 8 come out at a quarter of 640 x 480 in each direction, 5 and 6 at half and
    // 9 at full size. Source 9 shares format 0x25 with source 5, so the format alone doesn't tell
    // the size.
    u32 k, format, width, height;
  } const pix[] = {{0, 0x20, 160, 120}, {4, 0x24, 160, 120}, {5, 0x25, 320, 240},
                   {6, 0x26, 320, 240}, {8, 0x28, 160, 120}, {9, 0x25, 640, 480}};
  for (auto const& p : pix) {
    sFEStatPixelOut const o = FEStatPixelOutFormat(p.k, 640, 480);
    EXPECT_EQ(std::vector<u32>({o.format, o.width, o.height}), std::vector<u32>({p.format, p.width, p.height}))
        << "source " << p.k;
  }
  // 0xFFFFFFFF marks a raw format index without an input format. Index 5 is a gap inside the range
  // and 16 lies just past 15, the highest index tested that has one.
  EXPECT_EQ(FEStatRawInputFormat(4), 9u);
  EXPECT_EQ(FEStatRawInputFormat(5), 0xFFFFFFFFu);
  EXPECT_EQ(FEStatRawInputFormat(15), 4u);
  EXPECT_EQ(FEStatRawInputFormat(16), 0xFFFFFFFFu);
  // The arguments are the channel and the register bank. Channel 2 gives 1 on bank 0 here, and the
  // bank mode test expects 0 for the same channel on bank 1.
  EXPECT_EQ(FEStatDestinationBank(2, 0), 1u);
  EXPECT_EQ(FEStatDestinationBank(0, 0), 0u);
  EXPECT_EQ(FEStatDestinationBank(3, 1), 1u);
  EXPECT_EQ(FEStatDestinationBank(1, 1), 0u);
  u32 const* s = FEStatBuiltinSlin();
  EXPECT_EQ(std::vector<u32>(s, s + 5), (std::vector<u32>{0, 256, 512, 768, 1012}));
  EXPECT_EQ(s[kFEStatSlinEntries - 1], 65535u);
  // The values are unsigned, so the larger is always the minuend; a plain difference would wrap
  // for entries below the straight line. Entry 4 is 1,012 against 1,024, a distance of 12. The
  // closing 65,535 can pass this bound only at index 256, one below 65,536.
  for (u32 i = 0; i < kFEStatSlinEntries; ++i) EXPECT_LE(s[i] > 256 * i ? s[i] - 256 * i : 256 * i - s[i], 30u);
}

// ---- the filter on a shadow block ----

class RecordingDrv : public CISPFEStatsDrvVuno {
 public:
  using CISPFEStatsDrvVuno::CISPFEStatsDrvVuno;
  // The selection is recorded and not passed on to the base class. The bank mode test reads the
  // order of the switches from this list.
  void RegisterBankSelect(u32 b) override { banks.push_back(b); }
  std::vector<u32> banks;
};

// A DMA stage that records how it was programmed.
class RecordingDMA : public CDMADrv {
 public:
  RecordingDMA() : CDMADrv("DMA", nullptr, nullptr, nullptr) {}
  // The fifth argument is dropped. A config that is still empty means the stage was never
  // configured, which the pixel output test uses as its sign for no output.
  int Config(u32 w, u32 h, u32 f, u32 p, u32) override {
    config = {w, h, f, p};
    return 0;
  }
  void DMAConfig(u64 a, u32 s, u32, u32) override {
    address = a;
    stride = s;
  }
  void Enable(bool on) override { enabled = on; }
  // The remaining overrides are deliberately empty, so a call to them changes neither the shadow
  // registers nor the recorded values.
  void ConfigFormat(u32, u32, u32) override {}
  void CmpEnable(bool) override {}
  void RTTraffic(bool) override {}
  void DMACmpConfig(u64, u32, u32) override {}
  void DMACmpConfig(u64, u32, u32, u32) override {}
  void DMAConfigBaseStride(u64, u32) override {}
  void PixelScaleOffsetConfig(u32, u32, bool) override {}
  void RegionSet(u32, u32, u32, u32) override {}
  int DMAConfigInfoGet(u32, void*) override { return -1; }
  void CompandSet(bool, bool) override {}
  void SrcSizeSet(u32, u32) override {}
  void OffsetSet(u32, u32) override {}
  std::vector<u32> config;
  u64 address = 0;
  u32 stride = 0;
  bool enabled = false;
};

// Replaces the filter's outside dependencies: which channel is master, the two DMA stages, and the
// choice of interrupts. Everything else that runs is the filter's own code.
class Stat : public CFEStatVano {
 public:
  explicit Stat(u32 ch) : CFEStatVano("FEStat02", nullptr, 30, 96, ch) {}
  u32 MasterChannel() const override { return master; }
  CDMADrv* RawInputDMA() override { return &raw; }
  CDMADrv* PixelOutputDMA() override { return &pixel; }
  RecordingDMA raw, pixel;
  // The test decides which events belong to a frame. The default is the AE event alone; the local
  // histogram tests add FESTAT_CTRL_ALL before Start so that the copy at that event takes place.
  void StatInterruptSelect() override { control = expect; }
  u32 expect = FESTAT_CTRL_AE;
  // Rig creates the filter on channel 2, so by default it is its own master. Setting another
  // value, as the tests do with 0, takes it through the path of a non-master channel.
  u32 master = 2;
};

unsigned long const kMetaSize[1] = {sizeof(sMetaData)};
unsigned long const kHostSize[1] = {32768};
// Large enough for the 14,848-byte layout of Components, while kSmallSize isn't. The refusal test
// depends on that difference.
unsigned long const kStatsSize[1] = {16384};
unsigned long const kSmallSize[1] = {8192};
// The 40 bytes at the end are the grid record, which lies behind 73,840 bytes of table data.
unsigned long const kLscSize[1] = {73840 + 40};

// Member order matters. The driver takes the address of the shadow, and the filter is bound to the
// driver, the pipe and the statistics pool. Members are destroyed in reverse, so the filter,
// declared last, goes before all it points to.
struct Rig {
  CIspHWRegConfigVuno shadow{"S", nullptr, 0, 0};
  RecordingDrv drv{"FEStatsProcDrv02", nullptr, &shadow, 0x3000};
  CBufferPoolStatic meta{"Meta", nullptr, 3, 1, kMetaSize, nullptr, nullptr};
  CBufferPoolStatic host{"Host", nullptr, 3, 1, kHostSize, nullptr, nullptr};
  CBufferPoolStatic stats;
  CBufferPoolStatic lscPool{"Lsc", nullptr, 1, 1, kLscSize, nullptr, nullptr};
  CPipe in{"IC2Stat", nullptr, 8};
  Stat stat{2};
  explicit Rig(unsigned long const* statsSize = kStatsSize) : stats("FEStatsAll", nullptr, 4, 1, statsSize, nullptr, nullptr) {
    Init();
  }
  // Statistics buffers in `memory` (the shared window, where the block's DMAs reach).
  Rig(void* memory, unsigned long bytes) : stats("FEStatsAll", nullptr, memory, bytes, 4, 1, kStatsSize, nullptr, nullptr) {
    Init();
  }
  // The two matrices have to be in the driver before Initialization. The metadata test later
  // overwrites the block's copies with 7 and still expects coefficients derived from 100, 4,096
  // and 1,000, so the filter works from values it took earlier.
  void Init() {
    i16 const ccm[9] = {4096, 100, 0, 0, 4096, 0, 0, 0, 4096};
    i16 const csc2[9] = {1000, 0, 0, 0, 1000, 0, 0, 0, 1000};
    drv.CCMCoefficientsSet(ccm);
    drv.csc2CoefficientsSet(csc2);
    EXPECT_EQ(stat.Initialization(&drv), 0);
    stat.DbgLevelSet(20);  // its warnings and errors are printed
    stat.BindInput(0, &in);
    stat.BindBufferPool(0, &stats);
  }
  // A started filter is stopped while the driver, pipe and pools still exist. Tests that leave
  // early through an ASSERT pass through here as well.
  ~Rig() {
    if (stat.IsStarted()) stat.Stop();
  }
  // Offsets are in bytes from the driver's base 0x3000, while the image is an array of 32-bit
  // words. Reg(0x410) therefore reads word 0x3410 / 4 = 0xD04.
  u32 Reg(u32 r) const { return shadow.Image()[(0x3000 + r) / 4]; }
  // Only what a test enables: the block's defaults switch histograms on.
  void Plain() {
    drv.LumaRowSumEnable(false);
    drv.HistogramEnable(false);
    drv.Histogram1Enable(false);
    drv.ColorHistogramEnable(false);
    drv.TileRegisonSet(0, 0, 0, 0);
    for (u32 w = 0; w < 16; ++w) drv.AFCongfig(w, false);
  }
  // Tiles of 4 x 2, histogram 0 and AE window 0: a 14,848-byte layout.
  void Components() {
    Plain();
    // A region of 256 x 128 at intervals of 64 x 64 makes 4 x 2 tiles, 512 bytes. The misc block
    // starts at 1,664 and reserves 5,248 + 3,072 for histogram 0, and 1,664 + 8,320 + 4,927 =
    // 14,911 goes down to 14,848.
    drv.TileRegisonSet(0, 0, 256, 128);
    drv.TileIntervalSet(64, 64);
    drv.HistogramEnable(true);
    drv.AWBAEWindowCongfig(0, 0, 0, 64, 64);
    drv.AWBAECongfig(0, true);
    // Has to come last: it derives the header's layout from what the driver holds now, and changes
    // made afterwards wouldn't be in the directory.
    stat.StatHdrBufferFill();
  }
};

// The buffers of one frame, as image capture lends them.
struct Frame {
  // The index is the buffer's role: 0 raw input, 1 metadata, 2 host metadata, 4 lens shading, 5
  // the special frame's output, 6 pixel output. Entries that stay null are sent as null. Each
  // buffer set here carries one reference that this object owns.
  CBuffer* b[7] = {};
  sEntry entry{};
  sProcessingFrameDescr d{};
  sFrameExtraInfo x{};
  Frame(Rig& r, bool withHost) {
    b[1] = r.meta.Get(0);
    std::memset(b[1]->address[0], 0, sizeof(sMetaData));
    if (withHost) {
      b[2] = r.host.Get(0);
      std::memset(b[2]->address[0], 0, kHostSize[0]);
      // The host metadata has its section count at byte 16 and the table of 32-bit section offsets
      // from byte 20. All offsets start at 0, which stands for an absent section.
      Host32(16, 62);  // section count
    }
    // These are the unity values of the gain table above, so a test that changes one field sees
    // the effect of that field alone.
    Meta()->statsPreGain = 256;
    Meta()->digitalGain = 0x2000;
    Meta()->digitalGainMultiplier = 256;
    Meta()->statsGainR = Meta()->statsGainB = 0x4000;
    for (size_t i = 0; i < sizeof Meta()->awbGain / sizeof Meta()->awbGain[0]; ++i) Meta()->awbGain[i] = 0x1000;
    x.width = 640;
    x.height = 480;
    entry.type = CLIST_MSG_BUFFREF;
    Update();
  }
  // Takes a snapshot of the buffer pointers and of x, so it has to be called again after either
  // changes. Metadata is edited in place and needs no new call. The descriptor points at the entry
  // inside this object, so a Frame must not be copied or moved once this has run.
  void Update() {
    entry.buffRef.count = 7;
    for (int i = 0; i < 7; ++i) entry.buffRef.buffers[i] = b[i];
    entry.buffRef.extraSize = sizeof x;
    std::memcpy(entry.buffRef.extra, &x, sizeof x);
    d.input = &entry;
  }
  ~Frame() {
    for (CBuffer* p : b)
      if (p != nullptr) p->Release();
    // When a test calls InputProcessCommon directly, no completion event follows to give back what
    // the filter acquired for the descriptor. The destructor does so here, otherwise the pool
    // counts of later cases would be wrong.
    if (d.stats != nullptr) d.stats->Release();
    if (d.pixelOut != nullptr) d.pixelOut->Release();
  }
  sMetaData* M() { return static_cast<sMetaData*>(b[1]->address[0]); }
  sFEStatFrameMeta* Meta() { return FEStatFrameMeta(M()); }
  u8* H() { return static_cast<u8*>(b[2]->address[0]); }
  // Copied bytewise, so the offset needs no alignment.
  void Host32(u32 at, u32 v) { std::memcpy(H() + at, &v, 4); }
  u32 HostSection(u32 s) {
    u32 v;
    std::memcpy(&v, H() + 20 + 4 * s, 4);
    return v;
  }
  // Offsets count from the start of the host buffer. A section ends where the next one begins, so
  // a test that needs a certain size also sets the entry of the following section.
  void Section(u32 s, u32 off) { Host32(20 + 4 * s, off); }
};

// Sends a frame on the filter's input as image capture does.
void Post(Rig& r, Frame& f) {
  // The message is built from b and x directly and doesn't use entry, so Update isn't needed
  // before a Post.
  lumoMsgBuffRef m;
  std::memset(&m, 0, sizeof m);
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_PAYLOAD_MAX);
  m.count = 7;
  for (int i = 0; i < 7; ++i) m.buffers[i] = f.b[i];
  std::memcpy(m.extra, &f.x, sizeof f.x);
  // An ASSERT in a helper leaves only the helper; the calling test goes on.
  ASSERT_EQ(r.in.Post(reinterpret_cast<lumoMsg*>(&m), 0), 0);
  // Gives the filter's task time to take the message. The callers inspect the filter's state right
  // after this returns.
  KS_delay(0, 1);
}

// The register configuration is initialised inside the task before the body builds a Rig. An
// ASSERT that fails in the body ends only the body, so checks placed after OnBoard still run. The
// run is limited to 20 seconds of board time.
template <typename F>
void OnBoard(fwtest::BoardTest* t, F body) {
  ASSERT_TRUE(t->RunInTask(
      [&] {
        ASSERT_EQ(CIspHWRegConfigVuno::Init(4, 6), 0);
        body();
      },
      {}, 20 * board::kSecond));
}

// The address form expected in the DMA registers: bits 6 to 30 of the pointer with bit 31 set, so
// 0x0CE40000 becomes 0x8CE40000. The low six bits are dropped, and the tests mask them out of the
// register as well before comparing.
u32 Phys(u64 a) { return (u32)(0x80000000u + (a & 0x7FFFFFC0u)); }
// Coefficients are signed 16-bit values in the low half of a word; the cast restores the sign.
i16 Coef(Rig& r, u32 reg) { return (i16)(r.Reg(reg) & 0xFFFF); }

// What MetaDataProcess leaves in the block for a table of frame metadata.
TEST_F(FEStatFrame, MetadataProgramsGainsMatricesFiltersAndLinearisation) {
  // A 7 in a coefficient field, or 0xAAAA in the clip, is the sentinel written before the call and
  // means the filter must leave that register alone.
  struct Want {
    u32 iblc;
    i16 ccm01, ccm11, csc2;  // CCM column 1 of rows 0 and 1; csc2 coefficient 0
    i16 afRow0, bayerY0;     // AF horizontal row 0 word 3; Bayer-Y weight 0
    bool slinOn, lscOn;
    u32 clip;                // AF horizontal clip
    // The metadata starts with 100, and the overflow factor scales it: at a pre-gain of 8,192 the
    // factor is 512 / 256, which gives 200.
    u16 scaledPreGain;
  };
  using Setup = void (*)(Frame&, Stat&);
  struct Case {
    char const* what;
    Setup setup;
    Want want;
  } const cases[] = {
      {"unity gains on the master", [](Frame&, Stat&) {},
       {4096, 100, 4096, 1000, 6757, 2449, false, true, 0xAAAA, 100}},
      {"pre-gain 8,192 doubles every colour gain", [](Frame& f, Stat&) { f.Meta()->statsPreGain = 8192; },
       {65535, 200, 8192, 2000, 13514, 4899, false, true, 0xAAAA, 200}},
      {"a bypass frame ignores the gains and turns lens shading off",
       [](Frame& f, Stat&) {
         // Only the descriptor carries the input type here, as MetaDataProcess is called directly.
         // The digital gain of 0x4000 would double the coefficients if it were applied, so the
         // unchanged 100 and 1,000 show that it was ignored.
         f.d.inputType = 5;
         f.Section(kFEStatHostFrameInfo, 1024);
         f.H()[1024] = 1;
         f.Meta()->digitalGain = 0x4000;
         f.Meta()->slinPresent[0] = 1;  // not loaded on a bypass frame
       },
       {4096, 100, 4096, 1000, 6757, 2449, false, false, 0xAAAA, 100}},
      {"the built-in linearisation on the master",
       [](Frame& f, Stat&) {
         f.Meta()->builtinSlin = 1;
         f.Meta()->builtinSlinWord = 7;
       },
       {4096, 100, 4096, 1000, 6757, 2449, true, true, 0xAAAA, 100}},
      {"another channel without own settings programs its linearisation only",
       [](Frame& f, Stat& s) {
         // The filter sits on channel 2, so master 0 makes it a non-master. The pre-gain still
         // reaches the iblc registers (65,535) and the scaled value (200), while the matrices and
         // AF filters keep their sentinels.
         s.master = 0;
         f.Meta()->slinPresent[1] = 1;
         f.Meta()->statsPreGain = 8192;
       },
       {65535, 7, 7, 7, 7, 7, true, true, 0xAAAA, 200}},
      {"another channel with own settings clips the AF filters by the pre-gain",
       [](Frame& f, Stat& s) {
         s.master = 0;
         f.Meta()->ownSettings = 1;
       },
       {4096, 100, 4096, 1000, 6757, 2449, false, true, 62000, 100}},
      {"an AF override leaves the AF filters alone",
       [](Frame& f, Stat&) { f.Meta()->afOverride[1] = 1; },
       {4096, 100, 4096, 1000, 7, 7, false, true, 0xAAAA, 100}},
  };
  OnBoard(this, [&] {
    for (auto const& c : cases) {
      // A new rig for each case, since registers written by an earlier case would hide a missing
      // write in a later one.
      Rig rig;
      Frame f(rig, true);
      f.Meta()->statsPreGainScaled = 100;
      for (int i = 0; i < 9; ++i) f.Meta()->ccm[i] = i % 4 == 0 ? 4096 : 0;
      // Sentinels where nothing is to be written.
      i16 const seven[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
      i16 const sevens[4][4] = {{7, 7, 7, 7}, {7, 7, 7, 7}, {7, 7, 7, 7}, {7, 7, 7, 7}};
      rig.drv.CCMCoefficientsSet(seven);
      rig.drv.csc2CoefficientsSet(seven);
      rig.drv.AFHorzFiltCoefSet(sevens);
      rig.drv.AFbayerYCSCCoeffSet(seven);
      rig.drv.AFHorzClipThresSet(0xAAAA, 0xAAAA, 0xAAAA);
      // Both switches start in the opposite state to the change under test: lens shading on, so
      // that turning it off shows, and linearisation off, so that turning it on shows.
      rig.drv.LSCDrvGet()->Enable(true);
      rig.drv.SlinEnable(false);
      // Runs after the defaults and sentinels so that a case can override them, and before Update
      // so that its changes to the frame are included.
      c.setup(f, rig.stat);
      f.Update();
      u32 table[kFEStatSlinEntries];
      for (u32 i = 0; i < kFEStatSlinEntries; ++i) table[i] = 3 * i;
      std::memcpy(f.Meta()->slinSecondary, table, sizeof table);
      rig.stat.MetaDataProcess(&f.d);
      Want const& w = c.want;
      EXPECT_EQ(rig.Reg(0x410 + 20) & 0xFFFF, w.iblc) << c.what;
      EXPECT_EQ(rig.Reg(0x410 + 20 + 12) & 0xFFFF, w.iblc) << c.what;
      // The matrix lies row by row with one coefficient to a 32-bit word: element 1 is at +4 and
      // element 4 at +16.
      EXPECT_EQ(Coef(rig, 0x4A0 + 4), w.ccm01) << c.what;
      EXPECT_EQ(Coef(rig, 0x4A0 + 16), w.ccm11) << c.what;
      EXPECT_EQ(Coef(rig, 0x578), w.csc2) << c.what;
      EXPECT_EQ(Coef(rig, 0x9B4 + 12), w.afRow0) << c.what;
      EXPECT_EQ(Coef(rig, 0xA3C), w.bayerY0) << c.what;
      // The bit has inverse sense: 0 means that linearisation is on.
      EXPECT_EQ((rig.Reg(0x030) & 1) == 0, w.slinOn) << c.what;
      EXPECT_EQ(rig.drv.LSCDrvGet()->IsEnabled(), w.lscOn) << c.what;
      EXPECT_EQ(rig.Reg(0xC00), w.clip) << c.what;
      EXPECT_EQ(f.Meta()->statsPreGainScaled, w.scaledPreGain) << c.what;
    }
  });
}

TEST_F(FEStatFrame, LinearisationTablesAndKernelsReachTheBlock) {
  OnBoard(this, [] {
    Rig rig;
    Frame f(rig, false);
    f.Meta()->builtinSlin = 1;
    f.Meta()->builtinSlinWord = 1;
    // Selects the 3 x 3 kernel that is read back below; the frame itself carries no coefficients
    // for it.
    f.Meta()->afKernelMode = 2;
    for (int i = 0; i < 9; ++i) f.Meta()->ccm[i] = i % 4 == 0 ? 4096 : 0;
    rig.stat.MetaDataProcess(&f.d);
    u32 t[kFEStatSlinEntries] = {};
    ASSERT_EQ(rig.shadow.AccessTable(rig.drv.TableSlin(), t, kFEStatSlinEntries, 0, 1, false), 0);
    EXPECT_EQ(std::vector<u32>(t, t + kFEStatSlinEntries),
              std::vector<u32>(FEStatBuiltinSlin(), FEStatBuiltinSlin() + kFEStatSlinEntries));
    i16 k[9];
    rig.drv.GetAF2DFilterCoef(1, 0, k);
    EXPECT_EQ(std::vector<i16>(k, k + 9), (std::vector<i16>{-16384, 16384, 0, -16384, 16384, 0, 0, 0, 0}));
    // The LTM weights of an identity matrix.
    EXPECT_EQ(rig.Reg(0x24F0), 682u);

    // A follower channel loads the frame's secondary table.
    rig.stat.master = 0;
    // The built-in curve is still requested by this frame and still in the table. At entry 100 it
    // lies within 30 of 25,600, so reading 500 shows that the secondary table replaced it.
    for (u32 i = 0; i < kFEStatSlinEntries; ++i) f.Meta()->slinSecondary[i] = 5 * i;
    f.Meta()->slinPresent[0] = 1;
    rig.stat.MetaDataProcess(&f.d);
    ASSERT_EQ(rig.shadow.AccessTable(rig.drv.TableSlin(), t, kFEStatSlinEntries, 0, 1, false), 0);
    EXPECT_EQ(t[100], 500u);
  });
}

// A frame programmed through InputProcessCommon: where its statistics go
// and where every DMA of the block points.
TEST_F(FEStatFrame, DestinationAndDMAAddressesStayInsideTheStatisticsBuffer) {
  OnBoard(this, [&] {
    Rig rig;
    rig.Components();
    ASSERT_EQ(rig.stat.StatsBufferSize(), 14848u);
    _FE_3A_Stats_Vuno const& h = *rig.stat.Header();
    u32 const misc = FEStatHdr32(&h, kFEStatHdrMiscOffset);
    ASSERT_EQ(misc, 1664u);

    struct Case {
      char const* what;
      bool section;
      // The section's end is set to the aligned start + 14,848 + slack, so -64 leaves 14,784
      // bytes, the figure in the message checked at the end of the test.
      i32 slack;  // bytes the section has beyond the layout, from its aligned start
      bool inHost;
    } const cases[] = {
        {"no statistics section: a pool buffer", false, 0, false},
        {"a section that just holds the layout, moved to 64 bytes", true, 0, true},
        {"a section 64 bytes short of the layout: refused, a pool buffer", true, -64, false},
    };
    SEMA const programmed = CSemaphorePool::instance->ObjectAcquire();
    for (auto const& c : cases) {
      Frame f(rig, true);
      // The semaphore travels in x, so it is copied into the entry only by the Update below.
      f.x.programmedSignal = (u32)programmed;
      f.Section(kFEStatHostFrameInfo, 16384);
      f.Update();
      u64 const base = reinterpret_cast<uintptr_t>(f.H());
      // Start of the section after rounding the address up to 64 bytes, expressed again as an
      // offset. With a buffer on a 64-byte boundary, 300 becomes 320. The rounding is done on the
      // address because that is what the DMA needs aligned.
      u32 const aligned = (u32)(((base + 300 + 63) & ~63ull) - base);
      if (c.section) {
        f.Section(kFEStatHostStats, 300);
        f.Section(kFEStatHostStats + 1, aligned + 14848 + c.slack);
      }
      long const free = rig.stats.BufferInPoolGet();
      ASSERT_EQ(KS_inqsema(programmed), SEMA_PENDING);
      rig.stat.InputProcessCommon(&f.d);
      EXPECT_EQ(KS_inqsema(programmed), SEMA_DONE) << c.what;
      // The semaphore is already done, so this doesn't block; it consumes the signal. The next
      // case asserts that it is pending and would fail without this.
      KS_wait(programmed);
      sFEStatHostFrameInfo info;
      std::memcpy(&info, f.H() + 16384, sizeof info);
      EXPECT_EQ(info.scaleX, 0x10000u) << c.what;
      EXPECT_EQ(info.shiftY, 0u) << c.what;
      u64 const dest = f.d.statsDest;
      ASSERT_NE(dest, 0u) << c.what;
      if (c.inHost) {
        EXPECT_EQ(dest, base + aligned) << c.what;
        // The filter writes the aligned offset back into the section table, so a reader of the
        // host metadata finds the statistics where they really start.
        EXPECT_EQ(f.HostSection(kFEStatHostStats), aligned) << c.what;
        EXPECT_EQ(f.d.stats, nullptr) << c.what;
        EXPECT_EQ(rig.stats.BufferInPoolGet(), free) << c.what;
      } else {
        ASSERT_NE(f.d.stats, nullptr) << c.what;
        EXPECT_EQ(dest, reinterpret_cast<uintptr_t>(f.d.stats->address[0])) << c.what;
        // Exactly one pool buffer is taken, also after a section was refused. The frame's
        // destructor returns it before the next case counts again.
        EXPECT_EQ(rig.stats.BufferInPoolGet(), free - 1) << c.what;
      }
      EXPECT_EQ(rig.Reg(0x2900) & ~0x3Fu, Phys(dest + 1152)) << c.what;
      // The size register counts 32-bit words: 512 bytes of tiles are 128.
      EXPECT_EQ(rig.Reg(0x2904), 512u / 4) << c.what;
      EXPECT_EQ(rig.Reg(0x28E8) & ~0x3Fu, Phys(dest + misc)) << c.what;
      u32 const miscSize = FEStatHdr32(&h, kFEStatHdrMiscSize);
      // 3,072 bytes for histogram 0 and 64 for the plain AE window.
      EXPECT_EQ(miscSize, 3072u + 64) << c.what;
      EXPECT_LE(misc + miscSize, FEStatHdr32(&h, kFEStatHdrThumbOffset)) << c.what;
      EXPECT_LE(h.totalSize, f.d.destRoom) << c.what;
      EXPECT_EQ(f.d.destBank, 1u) << c.what;  // channel 2, register bank 0
    }
  });
  EXPECT_TRUE(Has("FEStat02: host stats section 14784 < 14848 bytes"));
}

TEST_F(FEStatFrame, AStatisticsBufferSmallerThanTheLayoutIsRefused) {
  OnBoard(this, [&] {
    Rig rig(kSmallSize);
    rig.Components();
    Frame f(rig, false);
    SEMA const none = CSemaphorePool::instance->ObjectAcquire();
    // Signalled in place of the programmed semaphore path when no destination is found, so whoever
    // waits for the statistics isn't left hanging.
    f.x.noDestSignal = (u32)none;
    f.Update();
    long const free = rig.stats.BufferInPoolGet();
    rig.stat.InputProcessCommon(&f.d);
    EXPECT_EQ(KS_inqsema(none), SEMA_DONE);  // the frame is told it has no statistics
    EXPECT_EQ(f.d.statsDest, 0u);
    EXPECT_EQ(f.d.stats, nullptr);
    EXPECT_EQ(rig.stats.BufferInPoolGet(), free);  // given back at once
    EXPECT_EQ(rig.Reg(0x28E8) & ~0x3Fu, 0u);       // no DMA programmed
    // The frame geometry is programmed even though the frame has no destination.
    EXPECT_EQ(rig.drv.Width(), 640u);
    EXPECT_EQ(rig.drv.Height(), 480u);
  });
  EXPECT_TRUE(Has("FEStat02: stats buffer 8192 < 14848 bytes"));
}

TEST_F(FEStatFrame, ALocalHistogramBeyondItsSectionIsNotWritten) {
  OnBoard(this, [&] {
    Rig rig;
    rig.Plain();
    // A local histogram whose block would run into the FPNS block of a
    // layout computed before the block size grew.
    rig.drv.LocalHistRegionSet(0, 0, 128, 96);
    rig.stat.Windows()->LocalHistogramSet(16, 16, 0);
    // No driver call used here sets this enable, so it is written straight into the header. It has
    // to precede StatHdrBufferFill, which reserves no room for a disabled component.
    FEStatHdr16Set(const_cast<_FE_3A_Stats_Vuno*>(rig.stat.Header()), kFEStatHdrLocalEnable, 1);
    rig.stat.StatHdrBufferFill();
    _FE_3A_Stats_Vuno* h = const_cast<_FE_3A_Stats_Vuno*>(rig.stat.Header());
    u32 const local = FEStatHdr32(h, kFEStatHdrLocalOffset);
    ASSERT_EQ(FEStatHdr32(h, kFEStatHdrLocalSize), 3072u);
    Frame f(rig, false);
    rig.stat.InputProcessCommon(&f.d);
    ASSERT_NE(f.d.statsDest, 0u);
    EXPECT_EQ(rig.Reg(0x2978) & ~0x3Fu, Phys(f.d.statsDest + local));
    // This size register counts 16-bit bins: 8 x 6 blocks of 32 bins are 1,536.
    EXPECT_EQ(rig.Reg(0x297C), 3072u / 2);

    // Only the size changes; the offsets stay as computed. The histogram now needs 3,136 bytes
    // where 3,072 lie between its offset and the FPNS block.
    FEStatHdr32Set(h, kFEStatHdrLocalSize, 3072 + 64);  // past the FPNS offset
    Frame g(rig, false);
    rig.stat.InputProcessCommon(&g.d);
    ASSERT_NE(g.d.statsDest, 0u);
    // The register held the first frame's address, so 0 shows that the refused DMA was cleared and
    // doesn't go on writing into an older buffer.
    EXPECT_EQ(rig.Reg(0x2978) & ~0x3Fu, 0u);
  });
  EXPECT_TRUE(Has("FEStat02: local-histogram DMA 3136 > 3072 bytes at 11264"));
}

TEST_F(FEStatFrame, AFrameWithoutALensShadingBufferBypassesTheGrid) {
  OnBoard(this, [&] {
    Rig rig;
    rig.Components();
    rig.drv.LSCDrvGet()->Enable(true);
    Frame f(rig, false);
    rig.stat.InputProcessCommon(&f.d);
    EXPECT_FALSE(rig.drv.LSCDrvGet()->IsEnabled());

    // With a grid record behind the table data: a 64 x 32 grid at full scale.
    Frame g(rig, false);
    g.b[4] = rig.lscPool.Get(0);
    // The grid record starts behind the table data, and its six 16-bit values begin at byte 4 of
    // the record.
    u8* rec = static_cast<u8*>(g.b[4]->address[0]) + 73840;
    std::memset(rec, 0, 40);
    u16 const grid[6] = {64, 32, 0, 0, 1, 1};
    std::memcpy(rec + 4, grid, sizeof grid);
    g.Update();
    // Switched on again because the frame before turned it off. The check below is then about
    // whether this frame keeps it on.
    rig.drv.LSCDrvGet()->Enable(true);
    rig.stat.InputProcessCommon(&g.d);
    EXPECT_TRUE(rig.drv.LSCDrvGet()->IsEnabled());
    EXPECT_EQ(rig.Reg(0x368 + 24), 64u);  // the shadow stage stores the interval as given

    // The same grid by command, outside a frame.
    sCLSCConfig cfg{};
    cfg.gridWidth = 128;
    cfg.gridHeight = 64;
    cfg.spacingX = 2;
    cfg.spacingY = 1;
    ASSERT_EQ(rig.stat.LSCConfig(&cfg, true), 0);
    EXPECT_EQ(rig.Reg(0x368 + 24), 128u);
    EXPECT_EQ(rig.Reg(0x368 + 28), 64u);
    // Both spacings share one word, horizontal in the low half and vertical in the high half.
    EXPECT_EQ(rig.Reg(0x368 + 32), 2u | 1u << 16);
  });
  EXPECT_TRUE(Has("lscBuffer is null, bypass LSC in stats pipe"));
}

// Bank mode 1: a second frame is programmed while the first collects, on
// its own register bank, into its own statistics buffer; the bank of the
// frame in flight is selected again afterwards.
TEST_F(FEStatFrame, AFrameProgrammedAheadInBankModeOne) {
  OnBoard(this, [&] {
    Rig rig;
    rig.Components();
    ASSERT_EQ(rig.stat.RegisterBankOpModeSet(1), 0);
    ASSERT_EQ(rig.stat.Start(), 0);
    // The Frame is destroyed when the lambda ends, while the filter is still using its buffers.
    // This works only because the filter holds references of its own, and it exercises exactly
    // that.
    auto post = [&](u32 bank) {
      Frame f(rig, true);
      f.x.registerBank = bank;
      Post(rig, f);
    };
    post(0);
    ASSERT_EQ(rig.stat.State(), FEStatCollecting);
    // Drops the selections made by Start and the first frame, so the list below belongs to the
    // second frame alone.
    rig.drv.banks.clear();
    post(1);
    EXPECT_EQ(rig.stat.State(), FEStatCollectingNext);
    // The closing 0 is the important one: the frame in flight sits on bank 0, and later register
    // accesses have to reach its bank again.
    EXPECT_EQ(rig.drv.banks, (std::vector<u32>{1, 1, 0}));
    sProcessingFrameDescr const* cur = rig.stat.Current();
    sProcessingFrameDescr const* next = rig.stat.Next();
    ASSERT_NE(cur->stats, nullptr);
    ASSERT_NE(next->stats, nullptr);
    EXPECT_NE(cur->statsDest, next->statsDest);
    u32 recorded;  // the header at the start of each frame's buffer
    // The filter puts a copy of the header at the start of the buffer, and its first word is the
    // total size.
    std::memcpy(&recorded, cur->stats->address[0], 4);
    EXPECT_EQ(recorded, 14848u);
    EXPECT_EQ(cur->destBank, 1u);   // channel 2, bank 0
    EXPECT_EQ(next->destBank, 0u);  // channel 2, bank 1
    // Two of four buffers are out, one for each frame. After the first frame completes, one comes
    // back and the count is 3.
    EXPECT_EQ(rig.stats.BufferInPoolGet(), 2);
    // The block's DMA now points into the frame programmed last.
    EXPECT_EQ(rig.Reg(0x2900) & ~0x3Fu, Phys(next->statsDest + 1152));
    // The first frame completes; the one programmed ahead becomes current.
    KS_signal(rig.stat.Signal(2));
    KS_delay(0, 1);
    EXPECT_EQ(rig.stat.State(), FEStatCollecting);
    EXPECT_EQ(rig.stats.BufferInPoolGet(), 3);
  });
}

// A special frame sends its thumbnails to the host's buffer 5: at its start
// on the master channel, behind the master's share on another; a buffer too
// small for that share gets no thumbnail DMA at all.
TEST_F(FEStatFrame, ASpecialFrameRedirectsItsThumbnailsIntoItsOwnBuffer) {
  unsigned long const small[1] = {500};
  OnBoard(this, [&] {
    // Declared before the rig, so it outlives the filter that may hold one of its buffers.
    CBufferPoolStatic smallPool("Small", nullptr, 1, 1, small, nullptr, nullptr);
    Rig rig;
    rig.Plain();
    rig.drv.ThumbnailRegionSet(0, 0, 64, 48);
    ASSERT_EQ(rig.stat.Windows()->ThumbnailConfigSet(0, true, 0, 0), 0);
    rig.stat.Windows()->ThumbnailDownsampleSet(4, 4);
    rig.stat.StatHdrBufferFill();
    // One thumbnail of 16 x 12 two-byte samples. A non-master channel starts behind the master's
    // 384 bytes and so needs 768 in all, more than the 500 of the small pool.
    ASSERT_EQ(FEStatHdr32(rig.stat.Header(), kFEStatHdrThumbSize), 384u);  // 16 x 12 x 2
    struct Case {
      char const* what;
      u32 master;
      bool small;
      u32 at;  // 0xFFFFFFFF: no DMA
    } const cases[] = {
        {"master channel", 2, false, 0},
        {"another channel", 0, false, 384},
        {"another channel, buffer of 500 bytes", 0, true, 0xFFFFFFFF},
    };
    for (auto const& c : cases) {
      rig.stat.master = c.master;
      Frame f(rig, true);
      f.Meta()->inputType = 5;
      f.Section(kFEStatHostSpecial, 2048);
      f.Host32(2048, 1);
      // With 1 in the section's first word, 14 in the second sends the thumbnails to buffer 5. The
      // local histogram test uses 15 there to redirect its histogram.
      f.Host32(2052, 14);
      f.b[5] = c.small ? smallPool.Get(0) : rig.host.Get(0);
      ASSERT_NE(f.b[5], nullptr);
      f.Update();
      rig.stat.InputProcessCommon(&f.d);
      ASSERT_NE(f.d.statsDest, 0u) << c.what;
      u64 const b5 = reinterpret_cast<uintptr_t>(f.b[5]->address[0]);
      u32 const want = c.at == 0xFFFFFFFF ? 0 : Phys(b5 + c.at);
      EXPECT_EQ(rig.Reg(0x2960) & ~0x3Fu, want) << c.what;
      EXPECT_EQ(f.d.pixelOut, nullptr) << c.what;
    }
  });
  EXPECT_TRUE(Has("FEStat02: special output 500 < 384 + 384 bytes"));
}

// The thumbnails a special frame sends to the host's buffer 5 are the
// block's: the frame's programming copied into the block's bank and a frame
// computed there, each sample the mean of its box.
TEST_F(FEStatFrame, RedirectedThumbnailsCarryTheBlocksMeans) {
  // Decimated 2 x 2, a thumbnail box of 4 x 4 is 8 x 8 frame pixels: here
  // of one 10-bit level each, 5 (tx + 16 ty) + 3.
  std::vector<uint16_t> px(640 * 480);
  // The largest level is 5 x (15 + 176) + 3 = 958, which still fits 10 bits. Every box has a level
  // of its own, so a swapped or shifted box can't go unnoticed.
  auto level = [](u32 tx, u32 ty) { return u32(5 * (tx + 16 * ty) + 3); };
  for (u32 y = 0; y < 480; ++y)
    for (u32 x = 0; x < 640; ++x) px[y * 640 + x] = uint16_t(level(x / 8 % 16, y / 8 % 12));
  // One sample more than the 16 x 12 thumbnail, as a guard for writes past its end.
  std::vector<u16> got(16 * 12 + 1);
  unsigned long const size[1] = {4096};
  OnBoard(this, [&] {
    CBufferPoolStatic shared("Shared", nullptr, reinterpret_cast<void*>(uintptr_t(0x0CE40000u)), 0x4000, 1, 1, size,
                             nullptr, nullptr);  // in the shared window, where the block's DMAs reach
    Rig rig;
    rig.Plain();
    rig.drv.ThumbnailRegionSet(0, 0, 64, 48);
    ASSERT_EQ(rig.stat.Windows()->ThumbnailConfigSet(0, true, 0, 0), 0);
    rig.stat.Windows()->ThumbnailDownsampleSet(4, 4);
    rig.stat.StatHdrBufferFill();
    rig.stat.master = 2;
    Frame f(rig, true);
    f.Meta()->inputType = 5;
    f.Section(kFEStatHostSpecial, 2048);
    f.Host32(2048, 1);
    f.Host32(2052, 14);
    f.b[5] = shared.Get(0);
    ASSERT_NE(f.b[5], nullptr);
    // A pattern the block wouldn't leave behind by chance; the guard sample must still hold it
    // afterwards.
    std::memset(f.b[5]->address[0], 0xEE, 4096);
    f.Update();
    rig.stat.InputProcessCommon(&f.d);
    ASSERT_NE(f.d.statsDest, 0u);
    rig.shadow.UpdatePartVer(18);
    // The filter programs only the shadow. The block model computes from its own bank, so the
    // section has to be copied there before the frame ends.
    ASSERT_EQ(CIspHWRegConfig::pHWBank[0]->CopySectionFrom(&rig.shadow, 18, true, true, true), 0);
    uint64_t const before = isp::FEStats().Frames();
    ASSERT_TRUE(isp::FEStats().FrameEnd(0, 0, isp::RawFrame{px.data(), 640, 480, 1280, 10}));
    // The frame is computed asynchronously, so the test waits for the frame counter, for at most
    // 50 delays. The counter is compared with its earlier value because other tests may have
    // advanced it.
    for (int i = 0; i < 50 && isp::FEStats().Frames() == before; ++i) KS_delay(0, 1);
    ASSERT_EQ(isp::FEStats().Frames(), before + 1);
    std::memcpy(got.data(), f.b[5]->address[0], got.size() * 2);
  });
  // The block delivers 10-bit levels in the upper bits of 16: the first box is 3 << 6 = 192, the
  // last 958 << 6 = 61,312.
  std::vector<u16> want;
  for (u32 ty = 0; ty < 12; ++ty)
    for (u32 tx = 0; tx < 16; ++tx) want.push_back(u16(level(tx, ty) << 6));
  want.push_back(0xEEEE);  // the DMA stops at the thumbnails' 384 bytes
  EXPECT_EQ(got, want);
  std::printf("redirected thumbnail: first %u, last %u (model %u, %u)\n", got[0], got[191], want[0], want[191]);
}

// At the all-statistics event the local histogram goes into its host
// section behind a 12-byte description, when the switch asks for it.
TEST_F(FEStatFrame, TheLocalHistogramIsCopiedIntoTheHostMetadata) {
  OnBoard(this, [&] {
    Rig rig;
    rig.Plain();
    rig.drv.LocalHistRegionSet(0, 0, 128, 96);
    rig.stat.Windows()->LocalHistogramSet(16, 16, 0);
    // The histogram must be enabled as a component and its copy switched on separately; both
    // happen before Start.
    ASSERT_EQ(rig.stat.ComponentEnable(CFESTAT_COMP_LOCALHIST, 1, true), 0);
    ASSERT_EQ(rig.stat.LocalHistMetaDataEnable(1), 0);
    rig.stat.expect = FESTAT_CTRL_AE | FESTAT_CTRL_ALL;
    ASSERT_EQ(rig.stat.Start(), 0);
    Frame f(rig, true);
    f.Section(kFEStatHostLocalHist, 4096);
    // Covers the 12-byte description, the histogram and 16 bytes behind it, so a copy that is too
    // long shows.
    std::memset(f.H() + 4096, 0xEE, 12 + 3072 + 16);
    Post(rig, f);
    sProcessingFrameDescr const* cur = rig.stat.Current();
    ASSERT_NE(cur->statsDest, 0u);
    _FE_3A_Stats_Vuno const* h = rig.stat.Header();
    ASSERT_EQ(FEStatHdr32(h, kFEStatHdrLocalSize), 3072u);
    // What the block's DMA would have written.
    u8* block = reinterpret_cast<u8*>(static_cast<uintptr_t>(cur->statsDest + FEStatHdr32(h, kFEStatHdrLocalOffset)));
    for (u32 i = 0; i < 3072; ++i) block[i] = (u8)(i * 7);
    // Signal 7 raises the all-statistics event that triggers the copy. The frame stays current
    // until signal 2, so the statistics buffer is still held when it is compared.
    KS_signal(rig.stat.Signal(7));
    KS_delay(0, 1);
    u16 head[6];
    std::memcpy(head, f.H() + 4096, sizeof head);
    // After the leading 1 come 32 bins, the block size 16 x 16 and the block counts 128 / 16 = 8
    // and 96 / 16 = 6.
    EXPECT_EQ(std::vector<u16>(head, head + 6), (std::vector<u16>{1, 32, 16, 16, 8, 6}));
    EXPECT_EQ(std::memcmp(f.H() + 4096 + 12, block, 3072), 0);
    EXPECT_EQ(f.H()[4096 + 12 + 3072], 0xEE);  // nothing beyond the block
    KS_signal(rig.stat.Signal(2));
    KS_delay(0, 1);
    ASSERT_EQ(rig.stat.State(), FEStatReady);

    // A special frame whose local histogram goes to its own buffer leaves
    // nothing of it in the statistics buffer: no copy.
    Frame g(rig, true);
    g.Meta()->inputType = 5;
    g.Section(kFEStatHostLocalHist, 4096);
    g.Section(kFEStatHostSpecial, 2048);
    g.Host32(2048, 1);
    g.Host32(2052, 15);
    g.b[5] = rig.host.Get(0);
    std::memset(g.H() + 4096, 0xEE, 16);
    Post(rig, g);
    ASSERT_NE(rig.stat.Current()->statsDest, 0u);
    // The redirected histogram starts at the very beginning of buffer 5.
    EXPECT_EQ(rig.Reg(0x2978) & ~0x3Fu, Phys(reinterpret_cast<uintptr_t>(g.b[5]->address[0])));
    KS_signal(rig.stat.Signal(7));
    KS_delay(0, 1);
    EXPECT_EQ(g.H()[4096], 0xEE);
  });
}

// The block's own local histogram reaches the host copy: the frame's
// programming copied into the block's bank, a frame computed there, and the
// host section holds what the block wrote, its counts those of the frame.
TEST_F(FEStatFrame, TheHostCopyOfTheLocalHistogramCarriesTheBlocksCounts) {
  // The filter decimates the 640 x 480 frame 2 x 2: each histogram block of
  // 16 x 16 is 32 x 32 frame pixels, here of one 10-bit level, 20 (bx + 8 by) + 8.
  std::vector<uint16_t> px(640 * 480);
  // The largest level is 20 x (7 + 40) + 8 = 948, within 10 bits.
  auto level = [](u32 bx, u32 by) { return u32(20 * (bx + 8 * by) + 8); };
  for (u32 y = 0; y < 480; ++y)
    for (u32 x = 0; x < 640; ++x) px[y * 640 + x] = uint16_t(level(x / 32 % 8, y / 32 % 6));
  std::vector<u16> copy;
  u16 head[6] = {};
  OnBoard(this, [&] {
    // The block model writes these statistics itself, so the pool has to lie in memory its DMAs
    // reach. Four buffers of 16,384 bytes take half of the 0x20000 given.
    Rig rig(reinterpret_cast<void*>(uintptr_t(0x0CE00000u)), 0x20000);  // a quiet part of the shared window
    rig.Plain();
    rig.drv.LocalHistRegionSet(0, 0, 128, 96);
    rig.stat.Windows()->LocalHistogramSet(16, 16, 1);
    ASSERT_EQ(rig.stat.ComponentEnable(CFESTAT_COMP_LOCALHIST, 1, true), 0);
    ASSERT_EQ(rig.stat.LocalHistMetaDataEnable(1), 0);
    rig.stat.expect = FESTAT_CTRL_AE | FESTAT_CTRL_ALL;
    ASSERT_EQ(rig.stat.Start(), 0);
    Frame f(rig, true);
    f.Section(kFEStatHostLocalHist, 4096);
    Post(rig, f);
    ASSERT_NE(rig.stat.Current()->statsDest, 0u);
    ASSERT_EQ(FEStatHdr32(rig.stat.Header(), kFEStatHdrLocalSize), 3072u);
    rig.shadow.UpdatePartVer(18);
    ASSERT_EQ(CIspHWRegConfig::pHWBank[0]->CopySectionFrom(&rig.shadow, 18, true, true, true), 0);
    uint64_t const before = isp::FEStats().Frames();
    ASSERT_TRUE(isp::FEStats().FrameEnd(0, 0, isp::RawFrame{px.data(), 640, 480, 1280, 10}));
    for (int i = 0; i < 50 && isp::FEStats().Frames() == before; ++i) KS_delay(0, 1);
    ASSERT_EQ(isp::FEStats().Frames(), before + 1);
    // Checked before the contents, so a rejected address shows up as such and not merely as wrong
    // counts.
    EXPECT_EQ(isp::Model().DmaRefusals(), 0u);
    u32 const* bank = isp::Model().BankWords(0);
    EXPECT_EQ(bank[(0x3000 + 0x180) / 4], 6u);  // the filter's geometry: decimated 2 x 2 from (0, 0)
    KS_signal(rig.stat.Signal(7));
    KS_delay(0, 1);
    std::memcpy(head, f.H() + 4096, sizeof head);
    copy.resize(48 * 32);
    std::memcpy(copy.data(), f.H() + 4096 + 12, copy.size() * 2);
    KS_signal(rig.stat.Signal(2));
    KS_delay(0, 1);
  });
  EXPECT_EQ(std::vector<u16>(head, head + 6), (std::vector<u16>{1, 32, 16, 16, 8, 6}));
  // Each block's 64 cells in the bin of its level: (level << 6) x 32 >> 16.
  std::vector<u16> want(48 * 32, 0);
  // Shifting up by 6 and down by 11 amounts to level / 32. Block 0 with level 8 falls into bin 0
  // and block 47 with level 948 into bin 29; the other bins of each block must stay 0.
  for (u32 by = 0; by < 6; ++by)
    for (u32 bx = 0; bx < 8; ++bx) want[(by * 8 + bx) * 32 + ((level(bx, by) << 6) >> 11)] = 64;
  EXPECT_EQ(copy, want);
  std::printf("host copy, block 0 bin %u: %u cells, block 47 bin %u: %u cells\n", (level(0, 0) << 6) >> 11,
              copy[(level(0, 0) << 6) >> 11], (level(7, 5) << 6) >> 11, copy[47 * 32 + ((level(7, 5) << 6) >> 11)]);
}

// Pixel output into the frame's buffer 6 in the format of the commanded
// source, refused when the buffer cannot hold the image; raw input read
// from memory in the format of its raw format index.
TEST_F(FEStatFrame, PixelOutputAndRawInputDMAs) {
  unsigned long const pixSize[1] = {640 * 480}, pixStride[1] = {640};
  unsigned long const tinySize[1] = {640 * 100};
  OnBoard(this, [&] {
    CBufferPoolStatic pix("Pix", nullptr, 2, 1, pixSize, nullptr, pixStride);
    CBufferPoolStatic tiny("Tiny", nullptr, 1, 1, tinySize, nullptr, pixStride);
    Rig rig;
    rig.Components();
    struct Case {
      char const* what;
      u32 source;
      bool small;
      // Width, height, format and, last, the pack type, which the frame's metadata sets to 3.
      std::vector<u32> config;  // empty: no pixel output
    } const cases[] = {
        {"source 9: full size", 9, false, {640, 480, 0x25, 3}},
        {"source 5: half size", 5, false, {320, 240, 0x25, 3}},
        {"a buffer of 100 lines for 480", 9, true, {}},
        {"no source", 0xFFFFFFFF, false, {}},
    };
    for (auto const& c : cases) {
      ASSERT_EQ(rig.stat.StatPixelOutputConfig(0, c.source), 0);
      // A fresh recorder for each case, otherwise a refused output would still show the
      // configuration of the case before.
      rig.stat.pixel = RecordingDMA{};
      Frame f(rig, false);
      f.Meta()->packType = 3;
      f.b[6] = c.small ? tiny.Get(0) : pix.Get(0);
      f.Update();
      rig.stat.InputProcessCommon(&f.d);
      EXPECT_EQ(rig.stat.pixel.config, c.config) << c.what;
      EXPECT_EQ(rig.stat.pixel.enabled, !c.config.empty()) << c.what;
      if (!c.config.empty()) {
        EXPECT_EQ(f.d.pixelOut, f.b[6]) << c.what;
        EXPECT_EQ(rig.stat.pixel.address, reinterpret_cast<uintptr_t>(f.b[6]->address[0])) << c.what;
      } else {
        EXPECT_EQ(f.d.pixelOut, nullptr) << c.what;
        // Only the frame's own reference remains, so a refused buffer isn't leaked.
        EXPECT_EQ(f.b[6]->GetRetain(), 1) << c.what;  // not kept for the frame
      }
    }

    struct Raw {
      u8 format;
      u32 want;
    } const raws[] = {{4, 9}, {5, 0xFFFFFFFF}, {14, 10}};
    for (auto const& r : raws) {
      Frame f(rig, false);
      f.Meta()->inputType = 1;
      f.Meta()->rawFormat = r.format;
      f.b[0] = pix.Get(0);
      f.Update();
      rig.stat.InputProcessCommon(&f.d);
      ASSERT_EQ(rig.stat.raw.config.size(), 4u);
      EXPECT_EQ(rig.stat.raw.config[2], r.want) << "raw format " << (int)r.format;
      EXPECT_EQ(rig.stat.raw.address, reinterpret_cast<uintptr_t>(f.b[0]->address[0]));
      // The filter records its data source in the frame's metadata, 18 for input read from memory.
      EXPECT_EQ(f.Meta()->dataSource, 18u);
    }
  });
  EXPECT_TRUE(Has("FEStat02: pixel output 64000 bytes < 480 lines"));
}

}  // namespace
