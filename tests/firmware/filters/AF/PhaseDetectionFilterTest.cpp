// The phase-detection filter's configuration: each channel keeps the
// focus-pixel description it was configured with, and a description with a
// layout turns the channel's phase detection on. The regions and the
// focus-now request the host gives it are held as given and placed on the
// read-out; bad rectangles are refused with the ones in force kept.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filters/PDAF/CPDAF.h"
#include "fwtest/framework.h"

namespace {

TEST(PhaseDetectionFilter, ConfigureKeepsTheDescriptionAndTurnsTheChannelOnOrOff) {
  ASSERT_TRUE(fwtest::RunFirmware(
      [] {
        auto* f = new CPDAF("TESTPDAF", nullptr, 122, 4);
        PDAF::SensorUnit const unit{PDAF::FocusDistanceModel{3.3f, 0.0f, 1.2f, 0.0f}};
        PDAF::Sensor s{};
        s.descriptor = 0x1000;
        s.unit = u64(uintptr_t(&unit));
        s.originX = 24;
        s.binV = 2;
        s.photo = 1;
        for (unsigned long ch = 0; ch < 4; ++ch) EXPECT_FALSE(f->isEnabled(ch)) << ch;

        EXPECT_EQ(f->configure(2, &s), 0);
        EXPECT_TRUE(f->isEnabled(2));
        EXPECT_FALSE(f->isEnabled(1));
        PDAF::Sensor const* kept = f->SensorGet(2);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->originX, 24);
        EXPECT_EQ(kept->binV, 2);
        EXPECT_EQ(kept->photo, 1);
        EXPECT_EQ(&kept->FocusDistance(), &unit.focusDistance);
        s.originX = 99;  // the description was copied
        EXPECT_EQ(f->SensorGet(2)->originX, 24);

        // Refused, the channel unchanged: a channel beyond the filter's, no
        // description.
        EXPECT_EQ(f->configure(4, &s), -1);
        EXPECT_EQ(f->configure(2, nullptr), -1);
        EXPECT_TRUE(f->isEnabled(2));
        EXPECT_FALSE(f->isEnabled(4));
        EXPECT_EQ(f->SensorGet(4), nullptr);

        // A configuration without focus pixels turns it off.
        PDAF::Sensor const none{};
        EXPECT_EQ(f->configure(2, &none), 0);
        EXPECT_FALSE(f->isEnabled(2));
        EXPECT_EQ(f->SensorGet(2)->descriptor, 0u);
        delete f;
      },
      50));
}

std::vector<i32> Of(CPDAF::PixelRect const& r) { return {r.x, r.y, r.width, r.height}; }
std::vector<u16> Of(sCIspRectNormalized const& r) { return {r.x, r.y, r.width, r.height}; }

TEST(PhaseDetectionFilter, RegionsAreHeldOnTheReadOutAndBadRectanglesRefused) {
  ASSERT_TRUE(fwtest::RunFirmware(
      [] {
        auto* f = new CPDAF("TESTPDAF", nullptr, 122, 4);
        PDAF::Sensor s{};
        s.descriptor = 0x1000;
        s.originX = 10, s.originY = 20, s.width = 2000, s.height = 1000;
        ASSERT_EQ(f->configure(1, &s), 0);
        CPDAF::Regions const& r = *f->RegionsGet(1);

        // The visible rectangle: held, placed on the read-out; the wait is
        // the caller's.
        sCIspRectNormalized const good = {250, 500, 500, 250};
        EXPECT_EQ(f->setVisibleRect(1, &good, true), 0);
        CPDAF::PixelRect p{};
        ASSERT_TRUE(f->SensorRect(1, r.visible, &p));
        EXPECT_EQ(Of(p), (std::vector<i32>{510, 520, 1000, 250}));
        EXPECT_TRUE(r.visibleWait);
        sCIspRectNormalized const corner = {999, 0, 1, 1000};
        EXPECT_EQ(f->setVisibleRect(1, &corner, false), 0) << "the frame's last thousandth";
        EXPECT_EQ(f->setVisibleRect(1, &good, false), 0);
        struct Bad {
          char const* what;
          unsigned long channel;
          sCIspRectNormalized rect;
        };
        for (Bad const& b : {Bad{"empty width", 1, {0, 0, 0, 10}}, Bad{"empty height", 1, {0, 0, 10, 0}},
                             Bad{"past the right edge", 1, {1, 0, 1000, 10}},
                             Bad{"past the bottom edge", 1, {0, 500, 10, 501}},
                             Bad{"wrapping u16 sizes", 1, {0xFFFF, 0, 2, 10}},
                             Bad{"channel without phase detection", 0, {0, 0, 10, 10}},
                             Bad{"channel beyond the filter's", 4, {0, 0, 10, 10}}}) {
          SCOPED_TRACE(b.what);
          EXPECT_EQ(f->setVisibleRect(b.channel, &b.rect, true), -1);
          EXPECT_EQ(Of(r.visible), Of(good));
          EXPECT_FALSE(r.visibleWait);
          EXPECT_EQ(r.visibleSets, 3u);
        }
        EXPECT_EQ(f->setVisibleRect(1, nullptr, true), -1);
        EXPECT_EQ(f->RegionsGet(0)->visibleSets, 0u);
        EXPECT_EQ(f->RegionsGet(4), nullptr);

        // The AF windows: an enabled empty window is held inactive, a
        // disabled one is held as given; an enabled window leaving the frame
        // refuses the set.
        sCIspRectNormalized windows[16] = {};
        u8 enables[16] = {};
        windows[0] = {100, 100, 200, 200}, enables[0] = 1;
        enables[1] = 5;
        windows[2] = {900, 900, 200, 200};
        EXPECT_EQ(f->setUserDefinedROI(1, windows, enables, true), 0);
        EXPECT_EQ(r.userSets, 1u);
        EXPECT_TRUE(r.userFlag);
        EXPECT_EQ((std::vector<bool>{r.userActive[0], r.userActive[1], r.userActive[2]}),
                  (std::vector<bool>{true, false, false}));
        EXPECT_EQ(r.userEnable[1], 5);
        EXPECT_EQ(Of(r.userWindow[2]), (std::vector<u16>{900, 900, 200, 200}));
        ASSERT_TRUE(f->SensorRect(1, r.userWindow[0], &p));
        EXPECT_EQ(Of(p), (std::vector<i32>{210, 120, 400, 200}));
        windows[0] = {0, 0, 50, 50};
        windows[3] = {900, 0, 200, 100}, enables[3] = 1;
        EXPECT_EQ(f->setUserDefinedROI(1, windows, enables, false), -1);
        EXPECT_EQ(Of(r.userWindow[0]), (std::vector<u16>{100, 100, 200, 200}));
        EXPECT_TRUE(r.userFlag);
        EXPECT_EQ(r.userSets, 1u);
        EXPECT_EQ(f->setUserDefinedROI(0, windows, enables, false), -1);
        EXPECT_EQ(f->setUserDefinedROI(1, nullptr, enables, false), -1);

        // A focus-now request is held, but nothing focuses by it.
        u8 request[CPDAF::kFocusNowBytes] = {};
        request[12] = 1;
        request[40] = 0x2A;
        EXPECT_EQ(f->focusNow(1, request), -1);
        EXPECT_EQ(r.focusNowRequests, 1u);
        EXPECT_EQ(std::memcmp(r.focusNowCommand, request, sizeof request), 0);
        EXPECT_EQ(f->focusNow(0, request), -1);
        EXPECT_EQ(f->RegionsGet(0)->focusNowRequests, 0u);
        delete f;
      },
      50));
  EXPECT_NE(fwtest::LogText().find("window 3 [900, 0, 200, 100] leaves the frame"), std::string::npos);
}

}  // namespace
