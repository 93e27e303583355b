// Host records of a streaming camera read back as the host reads them: each
// delivered frame's record through its own header offsets, with the
// sections this generation's capture fills from the frame's devices enabled.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "CaptureStreamRig.h"
#include "bases/CStatusLEDDriver.h"
#include "fwtest/board_test.h"

namespace {

using CaptureHostRecords = fwtest::BoardTest;
using namespace capturerig;

class Led : public CStatusLEDDriver {
 public:
  Led() : CStatusLEDDriver("TestLed", nullptr) {}
  int FrameWordSet(u32 w) override {
    words.push_back(w);
    return 0;
  }
  int StateUpdate() override { return ++updates, 0; }
  std::vector<u32> words;
  int updates = 0;
};

struct Seen {
  u32 frame, hostFrame, bytes, sectionCount;
  bool inside;             // every section offset lies inside the buffer
  u16 lens, recordLens;    // section 3's position and the frame's
  u32 pdOne;               // section 59
  u64 focal;               // section 48
  u32 logCount, logFirst;  // section 43
};

template <class T>
T const* At(u8 const* rec, u32 n) {
  u32 off = ((sCIspMetaDataSharedHeader const*)rec)->offsets[n];
  return off == 0 ? nullptr : (T const*)(rec + off);
}

TEST_F(CaptureHostRecords, EveryDeliveredFrameCarriesItsSectionsAtTheHeadersOffsets) {
  static World w;
  static std::vector<Seen> seen;
  static std::vector<u32> ledWords;
  static int ledUpdates = 0;
  static u32 length = 0;
  ASSERT_TRUE(RunInTask(
      [] {
        static Led led;
        Rig rig([](CImageCaptureVuno* c) {
          for (u32 n : {3u, 43u, 48u, 54u, 59u, 18u}) {
            if (!c->HostDirectory().Enabled(n)) c->HostDirectory().Toggle(n);
          }
        });
        length = rig.cap->HostDirectory().Length();
        rig.cap->IndicatorLEDSet(&led);
        rig.cap->IntrinsicsSet(u64(1400) << 16, u64(816) << 16, u64(462) << 16);
        for (u32 i = 0; i < 3; ++i) {
          u8 e[CImageCaptureVuno::kSyncLogEntryBytes] = {};
          std::memcpy(e + 56, &i, 4);
          rig.cap->SyncLogAdd(e);
        }
        rig.onFrame = [](CBuffer*, sMetaData const* r, CBuffer* h) {
          if (h == nullptr) return;
          u8 const* rec = (u8 const*)h->address[0];
          auto const* hd = (sCIspMetaDataSharedHeader const*)rec;
          Seen s = {};
          s.frame = r->frameNumber;
          s.hostFrame = hd->frameNumber;
          s.bytes = (u32)h->size[0];
          s.sectionCount = hd->sectionCount;
          s.inside = true;
          for (u32 n = 0; n < kHostMetaSections; ++n)
            if (hd->offsets[n] != 0 && (hd->offsets[n] < kHostMetaFirstSection || hd->offsets[n] >= s.bytes))
              s.inside = false;
          if (!s.inside) return seen.push_back(s);
          if (auto const* af = At<sCIspMetaDataSharedAF>(rec, 3)) s.lens = af->lensPosition;
          s.recordLens = r->focusPosition;
          if (auto const* pd = At<sCIspMetaDataSharedSplitPD>(rec, 59)) s.pdOne = pd->one;
          if (auto const* in = At<sCIspMetaDataSharedIntrinsics>(rec, 48)) s.focal = in->focalLength;
          if (auto const* lg = At<sCIspMetaDataSharedSyncLog>(rec, 43)) {
            s.logCount = lg->count;
            std::memcpy(&s.logFirst, lg->entries[0] + 56, 4);
          }
          seen.push_back(s);
        };
        rig.Up();
        rig.StreamOn();
        rig.WaitMessages(30, 3000);
        EXPECT_EQ(rig.StreamOff(), 0);
        rig.Idle(100);
        ledWords = led.words;
        // The host's section property: read, toggle, the start layout again;
        // a property not served answers 0, reads 0 and changes nothing.
        unsigned long const ch = (unsigned long)rig.cap->FirstChannel();
        u32 v = 43;
        EXPECT_EQ(rig.cap->PropertyRead(ch, CImageCaptureVuno::kPropHostMetaSection, &v), 0);
        EXPECT_EQ(v, 1u);
        EXPECT_EQ(rig.cap->PropertyWrite(ch, CImageCaptureVuno::kPropHostMetaSection, 43), 0);
        v = 43;
        rig.cap->PropertyRead(ch, CImageCaptureVuno::kPropHostMetaSection, &v);
        EXPECT_EQ(v, 0u);
        EXPECT_EQ(rig.cap->HostDirectory().Length(), length - 3848);
        EXPECT_EQ(rig.cap->PropertyWrite(ch, CImageCaptureVuno::kPropHostMetaSection, 62), 0);  // ignored
        EXPECT_EQ(rig.cap->HostDirectory().Length(), length - 3848);
        EXPECT_EQ(rig.cap->PropertyWrite(ch, CImageCaptureVuno::kPropHostMetaInit, 0), 0);
        v = 59;
        rig.cap->PropertyRead(ch, CImageCaptureVuno::kPropHostMetaSection, &v);
        EXPECT_EQ(v, 0u);
        v = 3;
        rig.cap->PropertyRead(ch, CImageCaptureVuno::kPropHostMetaSection, &v);
        EXPECT_EQ(v, 1u);
        u32 const before = rig.cap->HostDirectory().Length();
        EXPECT_EQ(rig.cap->PropertyWrite(ch, 0x999, 1), 0);
        v = 7;
        EXPECT_EQ(rig.cap->PropertyRead(ch, 0x999, &v), 0);
        EXPECT_EQ(v, 0u);
        EXPECT_EQ(rig.cap->HostDirectory().Length(), before);
        ledUpdates = led.updates;
      },
      {}, 20 * board::kSecond));
  std::string log = TerminalText();
  Shutdown();
  if (seen.size() < 30) std::printf("%s\n", log.c_str());
  ASSERT_GE(seen.size(), 30u);
  for (size_t i = 0; i + 1 < seen.size(); ++i) {  // the frame in flight at the stop is sent as it stands
    Seen const& s = seen[i];
    SCOPED_TRACE(testing::Message() << "frame " << s.frame);
    ASSERT_TRUE(s.inside);
    EXPECT_GE(s.bytes, length);
    EXPECT_EQ(s.sectionCount, kHostMetaSections);
    EXPECT_EQ(s.hostFrame, s.frame);
    EXPECT_EQ(s.lens, s.recordLens);
    EXPECT_EQ(s.pdOne, 1u);
    EXPECT_EQ(s.focal, u64(1400) << 16);
    EXPECT_EQ(s.logCount, 3u);
    EXPECT_EQ(s.logFirst, 0u);
  }
  // The LED heard every frame start, with the frame's number.
  EXPECT_GE(ledWords.size(), seen.size());
  EXPECT_EQ((size_t)ledUpdates, ledWords.size());
  for (size_t i = 1; i < ledWords.size(); ++i) EXPECT_EQ(ledWords[i], ledWords[i - 1] + 1) << i;
}

}  // namespace
