// This generation's capture object in pieces: the host metadata directory
// and its checked section access, re-layout and migration of records of
// other layouts; the module record and module memory checks; the raw-frame
// completion bits in whatever order the hardware reports them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filters/IC/CImageCaptureVuno.h"
#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "drivers/NVMParser/CNVStorage.h"
#include "fwtest/framework.h"
#include "nvmimage.h"

namespace {

u32 DefaultLength() {
  u32 sum = kHostMetaFirstSection;
  for (u32 n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 29u, 47u}) sum += CHostMetaDirectory::kStartSize[n];
  return sum;
}

TEST(HostMetaDirectory, DefaultLayoutRoundingAndToggles) {
  CHostMetaDirectory d;
  d.Init({});
  EXPECT_EQ(d.Offset(0), 268u);
  EXPECT_EQ(d.Offset(1), 268u + 760u);
  EXPECT_EQ(d.Offset(29), d.Offset(10) + 4u);
  EXPECT_EQ(d.Offset(11), 0u);
  EXPECT_EQ(d.Length(), DefaultLength());
  // The check table (section 47) is in every record, after section 29.
  EXPECT_EQ(d.Offset(47), d.Offset(29) + 456u);
  EXPECT_EQ(d.Length(), 268u + 760 + 4280 + 5260 + 3652 + 876 + 24 + 24 + 396 + 772 + 188 + 4 + 456 + 248);

  // The statistics copy: its odd size is rounded up and stored back rounded.
  CHostMetaDirectory s;
  s.Init({1001, false, false});
  EXPECT_EQ(s.Size(11), 1004u);
  EXPECT_EQ(s.Offset(11), d.Offset(10) + 4u);
  EXPECT_EQ(s.Length(), d.Length() + 1004u);

  // A toggle places the section in order and moves what follows; a second
  // toggle restores the layout; numbers above 61 change nothing.
  d.Toggle(23);
  EXPECT_EQ(d.Offset(23), d.Offset(10) + 4u);
  EXPECT_EQ(d.Offset(29), d.Offset(23) + 644u);
  d.Toggle(23);
  EXPECT_EQ(d.Offset(23), 0u);
  EXPECT_EQ(d.Length(), DefaultLength());
  d.Toggle(62);
  EXPECT_EQ(d.Length(), DefaultLength());
}

// Host-supplied offsets: a section is handed out only when it lies wholly
// inside the record, past the header.
TEST(HostMetaDirectory, SectionAccessCheckedAgainstTheRecord) {
  constexpr u32 kSize = 4096;
  struct Case {
    char const* what;
    u32 count, offset, need;
    bool ok;
  } const cases[] = {
      {"inside", 62, 300, 100, true},
      {"ends at the last byte", 62, kSize - 100, 100, true},
      {"absent", 62, 0, 4, false},
      {"inside the header", 62, 100, 4, false},
      {"starts past the end", 62, kSize + 8, 4, false},
      {"runs past the end", 62, kSize - 50, 100, false},
      {"huge offset wraps", 62, 0xFFFFFFF0u, 0x20, false},
      {"beyond the record's count", 3, 300, 4, false},
  };
  std::vector<u8> record(kSize);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    auto* h = (sCIspMetaDataSharedHeader*)record.data();
    std::memset(h, 0, sizeof *h);
    h->sectionCount = c.count;
    h->offsets[5] = c.offset;
    u8* p = CHostMetaDirectory::SectionGet(record.data(), kSize, 5, c.need);
    EXPECT_EQ(p != nullptr, c.ok);
    if (c.ok) {
      EXPECT_EQ(p, record.data() + c.offset);
    }
  }
  EXPECT_EQ(CHostMetaDirectory::SectionGet(record.data(), 200, 0, 4), nullptr);  // shorter than a header
}

// A record of an older layout: its sections move to the directory's places,
// sections it carries become enabled, and offsets outside it are dropped.
TEST(HostMetaDirectory, OffsetAdjustMovesTheSectionsOfAnOlderLayout) {
  CHostMetaDirectory d;
  d.Init({});
  u32 const size = DefaultLength() + 1024;
  std::vector<u8> record(size, 0), scratch(size);
  auto* h = (sCIspMetaDataSharedHeader*)record.data();
  h->version = 0x0200;
  h->sectionCount = 62;
  h->offsets[2] = 268;         // the exposure section first, 300 bytes long
  h->offsets[18] = 268 + 300;  // the stabilisation section, disabled here
  h->offsets[40] = size + 64;  // outside the record
  for (u32 i = 0; i < 300; ++i) record[268 + i] = u8(i * 7 + 1);
  for (u32 i = 0; i < 64; ++i) record[568 + i] = u8(0xA0 + i);
  ASSERT_EQ(d.OffsetAdjust(record.data(), size, scratch.data()), 0);
  EXPECT_TRUE(d.Enabled(18));
  EXPECT_FALSE(d.Enabled(40));
  EXPECT_EQ(h->sectionCount, 62u);
  for (u32 n = 0; n < 62; ++n) EXPECT_EQ(h->offsets[n], d.Offset(n)) << n;
  // Copied up to the old next section, not the directory's 5260 bytes.
  for (u32 i = 0; i < 300; ++i) ASSERT_EQ(record[d.Offset(2) + i], u8(i * 7 + 1)) << i;
  for (u32 i = 0; i < 64; ++i) ASSERT_EQ(record[d.Offset(18) + i], u8(0xA0 + i)) << i;

  // A record too small for the layout it would need is refused whole.
  CHostMetaDirectory e;
  e.Init({});
  std::vector<u8> small(2000, 0), s2(2000);
  auto* sh = (sCIspMetaDataSharedHeader*)small.data();
  sh->version = 0x0200;
  sh->sectionCount = 62;
  sh->offsets[3] = 268;
  EXPECT_EQ(e.OffsetAdjust(small.data(), 2000, s2.data()), -1);
  EXPECT_EQ(e.Length(), DefaultLength());
  EXPECT_EQ(sh->offsets[3], 268u);
}

TEST(HostMetaDirectory, MigrationOfAnOldRecord) {
  CHostMetaDirectory d;
  d.Init({});
  std::vector<u8> record(d.Length(), 0);
  auto* h = (sCIspMetaDataSharedHeader*)record.data();
  d.OffsetsWrite(h);
  h->version = 0x0100;
  auto u16at = [&](u32 s, u32 off) -> u16& { return *(u16*)(record.data() + d.Offset(s) + off); };
  auto u32at = [&](u32 s, u32 off) -> u32& { return *(u32*)(record.data() + d.Offset(s) + off); };
  u16at(0, 0x18) = 640;
  u16at(0, 0x1A) = 480;
  u16at(2, 4) = 0x180;
  u16at(2, 8) = 0x120;
  u32at(0, 0x178) = 64;  // black level at 10 bits
  record[d.Offset(0) + 0x2D] = 10;
  u16at(0, 0x194) = 30;
  u16at(0, 0x1FC) = 10;
  CHostMetaDirectory::Migrate(record.data(), (u32)record.size());
  EXPECT_EQ(u16at(0, 0x190), 5);
  EXPECT_EQ(u16at(0, 0x198), 640);
  EXPECT_EQ(u16at(0, 0x19E), 480);
  EXPECT_EQ(u32at(7, 0x94), 0x100u);
  EXPECT_EQ(u16at(7, 0x98), 0x180);
  EXPECT_EQ(u16at(7, 0x9A), 0x120);
  EXPECT_EQ(u16at(9, 0xA0), 0x100);
  EXPECT_EQ(u16at(1, 0x102A), 0x101);
  EXPECT_EQ(u16at(7, 0xD8), (u16)(0xDEFF00 / (0xFFFF - (64 << 6))));
  // Step 2 cleared the crop origin before step 12 took the pre-crop off it.
  EXPECT_EQ((i16)u16at(0, 0x194), -10);

  // Offsets pointing outside the record: nothing is written there.
  std::vector<u8> bad(400, 0);
  auto* bh = (sCIspMetaDataSharedHeader*)bad.data();
  bh->version = 0x0100;
  bh->sectionCount = 62;
  bh->offsets[0] = 390;  // section 0 runs past the end
  bh->offsets[7] = 0x7FFFFFFF;
  CHostMetaDirectory::Migrate(bad.data(), (u32)bad.size());
  for (u32 i = 268; i < 400; ++i) EXPECT_EQ(bad[i], 0) << i;
}

// ---- module record and module memory ----

u64 Shared(u64 offset) { return board_shared_window().base + 0x200000 + offset; }

TEST(ModuleRecord, LengthCheckedAgainstItsBufferAndTheWindow) {
  fwtest::FrameworkStart start;
  ASSERT_TRUE(fwtest::RunFramework(
      start,
      [] {
        auto* h = (sHostModuleRecordHeader*)(uintptr_t)Shared(0);
        std::memset(h, 0, sizeof *h);
        h->length = 100;
        sSensorModuleDeviceData const* r = CImageCaptureVuno::ModuleRecordCheck(Shared(0), 136);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->size, 100u);
        EXPECT_EQ((u64)(uintptr_t)r->data, Shared(36));
        EXPECT_NE(CImageCaptureVuno::ModuleRecordCheck(Shared(0), 0), nullptr);  // the window alone bounds it
        // Longer than its buffer.
        EXPECT_EQ(CImageCaptureVuno::ModuleRecordCheck(Shared(0), 120), nullptr);
        // Running past the window's end.
        board_region w = board_shared_window();
        u64 last = w.base + w.size - 64;
        auto* t = (sHostModuleRecordHeader*)(uintptr_t)last;
        t->length = 1000;
        EXPECT_EQ(CImageCaptureVuno::ModuleRecordCheck(last, 0), nullptr);
        h->length = 0xFFFFFFF0u;
        EXPECT_EQ(CImageCaptureVuno::ModuleRecordCheck(Shared(0), 0), nullptr);
        // Not in the window at all.
        static sHostModuleRecordHeader local = {};
        EXPECT_EQ(CImageCaptureVuno::ModuleRecordCheck((u64)(uintptr_t)&local, 0), nullptr);
      },
      10 * board::kSecond));
}

nvmgen::Json Described(int format) {
  nvmgen::Json d = {{"layout", "eeprom"},
                    {"format", format},
                    {"banks", 4},
                    {"colorCal", {{"mode", 1}, {"rgA", 0x1234}, {"bgA", 0x0567}, {"rgD50", 0x0ABC}, {"bgD50", 0x0DEF}}},
                    {"lscCal", {{"seed", 7}}},
                    {"dpc", {{"listFormat", 2}, {"count", 3}, {"entries", {1, 2, 3, 4, 5, 6, 7, 8, 9}}}}};
  nvmgen::Json sn = {{"config", {0xA1, 0xB2, 3, 4, 5, 6, 0xC7, 0xD8, 0xE9}}};
  if (format == 1) {
    sn["year"] = 2023;
    sn["moduleId"] = 0xABCDEF;
  } else {
    sn["serial"] = "F3D9KX72ZQ0A1B2C3";
  }
  d["serialNumber"] = sn;
  return d;
}

struct Image {
  std::vector<u8> bytes;
  size_t readable;  // reads past this fail, as a short part's do
};
u32 ReadImage(void* context, int offset, u8* buffer, u32 length) {
  Image const* im = (Image const*)context;
  if (offset < 0 || size_t(offset) + length > im->readable) return 0;
  for (u32 i = 0; i < length; ++i) buffer[i] = size_t(offset) + i < im->bytes.size() ? im->bytes[offset + i] : 0xFF;
  return 1;
}

TEST(ModuleMemory, ParsedFromTheFirstGoodCopyOrRefused) {
  fwtest::FrameworkStart start;
  ASSERT_TRUE(fwtest::RunFramework(
      start,
      [] {
        std::string error;
        std::vector<u8> good2 = nvmgen::Build(Described(2), &error);
        ASSERT_EQ(error, "");
        std::vector<u8> good4 = nvmgen::Build(Described(4), &error);
        ASSERT_EQ(error, "");
        // Every copy's serial number damaged: that section alone is invalid.
        std::vector<u8> badSerial = good2;
        for (u32 b = 0; b < 4; ++b) badSerial[b * 1024 + 5] ^= 0x5A;
        // The first copy's colour block damaged: the second copy serves it.
        std::vector<u8> firstBad = good2;
        firstBad[31 + 3] ^= 0xFF;
        struct Case {
          char const* what;
          std::vector<u8> bytes;
          size_t readable;
          u32 format;
          bool sections, valid[4];
        } const cases[] = {
            {"format 2", good2, 4096, 2, true, {true, true, true, true}},
            {"format 4, defect table at +654", good4, 4096, 4, true, {true, true, true, true}},
            {"blank", std::vector<u8>(4096, 0xFF), 4096, 0, false, {}},
            {"unreadable", good2, 0, 255, false, {}},
            {"short: only the header reads", good2, 64, 2, true, {false, false, false, false}},
            {"bad check value", badSerial, 4096, 2, true, {false, true, true, true}},
            {"first copy bad", firstBad, 4096, 2, true, {true, true, true, true}},
        };
        for (auto const& c : cases) {
          SCOPED_TRACE(c.what);
          Image im{c.bytes, c.readable};
          sModuleMemory m;
          std::vector<u8> scratch(1024);
          CImageCaptureVuno::ModuleMemoryParse(&ReadImage, &im, &m, scratch.data());
          EXPECT_EQ(m.format, c.format);
          EXPECT_EQ(m.serial != nullptr, c.sections);
          for (int i = 0; i < 4; ++i) EXPECT_EQ(m.valid[i], c.valid[i]) << "section " << i;
          if (c.format == 4 && m.dpc != nullptr) {
            EXPECT_EQ(m.dpc->GetSize(), 369u);
          }
          delete m.serial;
          delete m.colour;
          delete m.lsc;
          delete m.dpc;
        }
      },
      10 * board::kSecond));
}

// ---- raw-frame completion ----

// The capture object with its interrupt handlers reachable.
class Probe : public CImageCaptureVuno {
 public:
  Probe() : CImageCaptureVuno(nullptr, "Probe", 60, 0, false) {}
  void Expect(u32 bits) {
    intCollectDMA = bits;
    intCollectedDMA = 0;
  }
  void DmaDone() { SensorInterfaceISR(this, 0x10, 74); }
  void MipiFrameEnd() { MIPIInterruptCallback(this, 0, 1u << 13); }
};

// The frame's raw image counts as written once the DMA done has come,
// whether or not the receiver's frame end came first; never without a raw
// buffer armed.
TEST(CaptureCompletion, DmaDoneCompletesTheFrameInEitherOrder) {
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  ASSERT_TRUE(fwtest::RunFramework(
      start,
      [] {
        struct Case {
          char const* what;
          u32 expect;
          char const* events;  // d DMA done, m receiver frame end
          u32 done;
        } const cases[] = {
            {"DMA done alone", 1, "d", 1},  {"frame end first", 1, "md", 1}, {"frame end after", 1, "dm", 1},
            {"frame end alone", 1, "m", 0}, {"no raw buffer", 0, "md", 0},
        };
        Probe p;
        for (auto const& c : cases) {
          SCOPED_TRACE(c.what);
          u32 before = p.RawDoneCount();
          p.Expect(c.expect);
          for (char const* e = c.events; *e; ++e) *e == 'd' ? p.DmaDone() : p.MipiFrameEnd();
          EXPECT_EQ(p.RawDoneCount() - before, c.done);
          EXPECT_EQ(p.CollectExpected(), c.done ? 0u : c.expect);
        }
      },
      10 * board::kSecond));
}

// ---- receiver source go and un-arm ----

// The configuration driver with its source go and route calls recorded in
// place of the register writes.
class RecordingConfigDrv : public CConfigDrvVuno {
 public:
  struct sCall {
    char kind;  // g go, d route
    u32 source, value, bank;
  };
  RecordingConfigDrv() : CConfigDrvVuno("RecordingConfigDrv", nullptr) {}
  int SourceGo(u32 source, u32 bank, u32 secondBank) override {
    calls.push_back({'g', source, secondBank, bank});
    return 0;
  }
  int DataDestinationConfig(u32 source, u32 destination, u32 bank) override {
    calls.push_back({'d', source, destination, bank});
    return 0;
  }
  std::vector<sCall> calls;
};

class SourceProbe : public CImageCaptureVuno {
 public:
  explicit SourceProbe(unsigned long ch) : CImageCaptureVuno(nullptr, "SourceProbe", 60, ch, false) {}
};

// The un-arm clears the source's route and latches it with a go on the bank
// the source's own go used: channels 0 and 3 run on bank 0, 1 and 2 on
// bank 1. A go on another bank would leave the armed route live.
TEST(CaptureSourceGo, UnArmGoesOnTheBankOfTheGo) {
  fwtest::FrameworkStart start;
  ASSERT_TRUE(fwtest::RunFramework(
      start,
      [] {
        struct Case {
          unsigned long channel;
          u32 bank;
        } const cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 0}};
        CConfigDrv* saved = CConfigDrv::instance;
        auto* rec = new RecordingConfigDrv;
        CConfigDrv::instance = rec;
        for (auto const& c : cases) {
          SCOPED_TRACE(c.channel);
          SourceProbe p(c.channel);
          rec->calls.clear();
          EXPECT_EQ(p.SensorInterfaceGo(0), 0);
          EXPECT_EQ(p.SensorInterfaceUnArm(), 0);
          ASSERT_EQ(rec->calls.size(), 3u);
          u32 source = 14 + (u32)c.channel;
          auto const& go = rec->calls[0];
          auto const& route = rec->calls[1];
          auto const& unArm = rec->calls[2];
          EXPECT_EQ(go.kind, 'g');
          EXPECT_EQ(go.source, source);
          EXPECT_EQ(go.bank, c.bank);
          EXPECT_EQ(route.kind, 'd');
          EXPECT_EQ(route.source, source);
          EXPECT_EQ(route.value, 0u);  // route cleared before the go latches it
          EXPECT_EQ(unArm.kind, 'g');
          EXPECT_EQ(unArm.source, source);
          EXPECT_EQ(unArm.bank, go.bank);
          EXPECT_EQ(unArm.value, 255u);
        }
        CConfigDrv::instance = saved;
        delete rec;
      },
      10 * board::kSecond));
}

}  // namespace
